#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "net/exchangelimits.h"
#include "net/streamdecoder.h"
#include "store/chatsession.h"

class ChatScreenState;
class QNetworkAccessManager;
class QNetworkReply;

// One attempt at an exchange with the chat server: sends the request for the
// chat that is current when it starts, reads the reply as an event stream or
// as one JSON body, and grows the reply record in that chat as text arrives.
// It reports once, with the reply's position or with the failure's display
// text, and deletes itself afterwards.
class ChatExchange : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        bool ok = false;
        int replyIndex = -1;
        QString error; // the failure's display text
    };
    using Callback = std::function<void(const Outcome &)>;

    // Sends `text` with the messages of the chat `chatId` (the current chat
    // when empty) as context; the reply goes into that chat.
    static void start(ChatScreenState &state, const QString &text, bool stream,
                      const QString &chatId, Callback done);

private:
    ChatExchange(ChatScreenState &state, bool stream, Callback done);

    void send(const QString &text, const QString &chatId);
    void onHead();
    void onReadyRead();
    void drain();
    void readStream();
    void onFinished();
    bool takePiece(const QString &piece);
    void finishStream();
    void finishWholeBody();
    void fail(const QString &error);
    void succeed();
    void finish(const Outcome &outcome);
    bool truncated() const;

    QPointer<ChatScreenState> _state;
    bool _stream;
    Callback _done;
    QString _chatId;
    ChatSessionPtr _chat;
    int _replyIndex = -1;
    ExchangeLimits _limits;
    QNetworkAccessManager *_client = nullptr;
    QNetworkReply *_reply = nullptr;
    StreamDecoder _decoder;
    QByteArray _body;
    QByteArray _queue;   // stream bytes read from the reply, not yet taken in
    qsizetype _queueAt = 0;
    qint64 _received = 0;
    bool _headSeen = false;
    bool _over = false;
    bool _paused = false;        // a slice ended with bytes left: the event loop goes on
    bool _finishPending = false; // the reply finished while paused
    bool _replyJustMade = false; // the first piece made the reply's message
    QTimer _headTimer;
    QTimer _bodyTimer;
    QTimer _resume; // goes on with a read that a slice left
};

// The display text of a failure raised by the program itself.
inline QString httpExceptionText(const QString &message)
{
    return QStringLiteral("HttpException: ") + message;
}
