#pragma once

#include <functional>

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "net/exchangelimits.h"
#include "net/networkclient.h"
#include "net/streamdecoder.h"
#include "store/chatsession.h"

class HistoryModel;

// One attempt at an exchange with the chat server: sends the request for a
// chat, reads the reply as an event stream or as one JSON body, and grows the
// reply record in that chat through the history model as text arrives. It
// reports once, with the reply's position or with the failure, and deletes
// itself afterwards.
class ChatExchange : public QObject
{
    Q_OBJECT
public:
    struct Outcome
    {
        bool ok = false;
        int replyIndex = -1;
        NetError error;       // when not ok
        bool stopped = false; // the user stopped it: not a failure
    };

    // Characters of reply taken in before the rest waits for the next frame:
    // what the message views take in per frame.
    static constexpr qsizetype kSliceChars = 40 * 1024;

    // Runs the function once the window has drawn its next frame.
    using AfterFrame = std::function<void(std::function<void()>)>;

    ChatExchange(HistoryModel &history, NetworkClient &network, QObject *parent = nullptr);
    // With `afterFrame`, a slice that took in kSliceChars goes on only after
    // the next frame (the views have then taken it in), not after a fixed
    // time: on a busy machine whose frames come slowly, reading slows with
    // them, and a server sending faster meets the backlog bound instead of
    // filling the record ahead of what is shown.
    void setAfterFrame(AfterFrame afterFrame) { _afterFrame = std::move(afterFrame); }
    ~ChatExchange() override;

    // Sends `text` to `server` with the messages of the chat `chatId` as
    // context, asking `model`; the reply goes into that chat.
    void start(const Endpoint &server, const QString &model, const QString &text, bool stream, const QString &chatId);
    // Ends the attempt at once, closing its connection: the reply keeps the
    // text taken in so far. Reports as stopped; nothing once it is over.
    void stop();

signals:
    // A piece of the reply went into the chat.
    void pieceTaken(const ChatSessionPtr &chat);
    // The attempt is over; sent after the step that ended it.
    void finished(const ChatExchange::Outcome &outcome);

private:
    void onHead();
    void onReadyRead();
    void drain();
    void readStream();
    void resume();
    void onFinished();
    bool takePiece(const QString &piece);
    void finishStream();
    void finishWholeBody();
    void fail(const NetError &error);
    void fail(NetError::Kind kind, const QString &text) { fail(NetError::of(kind, text)); }
    void succeed();
    void finish(const Outcome &outcome);

    HistoryModel &_history;
    NetworkClient &_network;
    bool _stream = true;
    ChatSessionPtr _chat;
    int _replyIndex = -1;
    ExchangeLimits _limits;
    QPointer<QNetworkReply> _reply;
    StreamDecoder _decoder;
    QByteArray _body;
    QByteArray _queue; // stream bytes read from the reply, not yet taken in
    qsizetype _queueAt = 0;
    qint64 _received = 0;
    qsizetype _sliceChars = 0; // characters taken in since the last wait
    bool _headSeen = false;
    bool _over = false;
    bool _paused = false;        // a slice ended with bytes left: the event loop goes on
    bool _finishPending = false; // the reply finished while paused
    bool _replyJustMade = false; // the first piece made the reply's message
    QTimer _headTimer;
    QTimer _bodyTimer;
    QTimer _resume; // goes on with a read that a slice left
    AfterFrame _afterFrame;
};
