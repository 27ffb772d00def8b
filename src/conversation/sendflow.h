#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "conversation/chataccess.h"
#include "net/networkclient.h"
#include "store/chatsession.h"

class ChatExchange;

// The chat server as the settings give it when a run starts.
struct ChatServer
{
    Endpoint endpoint;
    QString model;
    bool streaming = true;
};

class SendRun;

// Sending messages: makes a run per message and relays what the runs ask of
// the screen. Any number of runs may go on at once, each with its own reply.
class SendFlow : public QObject
{
    Q_OBJECT
public:
    struct Collaborators
    {
        ChatAccess chats;
        // The chat server as set now.
        std::function<ChatServer()> server;
        // Switches the streaming setting and stores it; `done` gets whether
        // the store succeeded.
        std::function<void(bool on, std::function<void(bool saved)> done)> setStreaming;
        // Runs a function after the window's next frame (unset: a reply is
        // read at a fixed pace instead).
        std::function<void(std::function<void()>)> afterFrame = {};
    };

    explicit SendFlow(const Collaborators &collaborators, QObject *parent = nullptr);

    // Sends `text` (not blank, trimmed) as the user's message in `chat`.
    SendRun *sendMessage(const QString &text, const ChatSessionPtr &chat);
    // Sends `text` again for the chat `chatId` without storing it first.
    SendRun *executeWithFallback(const QString &text, const QString &chatId);
    // One attempt only, in the mode given: the reply goes into `chatId`.
    ChatExchange *exchange(const QString &text, bool stream, const QString &chatId);

    // Whether a run of the chat `chatId` awaits or reads its reply and may
    // be stopped.
    bool stoppable(const QString &chatId) const;
    // Stops the newest run of the chat `chatId` that is not stopped yet: its
    // request ends at once, what arrived stays as the reply and the chat is
    // stored. Not a failure: no second attempt, no notice. Other runs go on.
    void stop(const QString &chatId);
    // Asks again for the newest reply (or failure notice) of `chat`: the
    // record goes and the user's message before it is sent again. Null when
    // a run of that chat is still on or the chat does not end that way.
    SendRun *regenerate(const ChatSessionPtr &chat);
    // Sends `text` (not blank, trimmed) in place of the user's message at
    // `index`, after removing every record after it. Null when a run of that
    // chat is still on or `index` is not the chat's newest user message.
    SendRun *sendEdited(const QString &text, const ChatSessionPtr &chat, int index);
    // Whether a run of the chat `chatId` has not ended yet.
    bool pending(const QString &chatId) const { return _pending.value(chatId) > 0; }
    // The record regenerate() would replace, or -1.
    static int regenerableIndex(const ChatSession &chat);
    // The user's message an edit would replace, or -1.
    static int editableIndex(const ChatSession &chat);

signals:
    // The waiting indicator should show or go.
    void waitingChanged(bool waiting);
    // The newest message should come into view; without force only while
    // the user has not scrolled away.
    void scrollWanted(bool force);
    // A reply grew in `chat`.
    void replyGrew(const ChatSessionPtr &chat);
    void runFinished();
    // What `stoppable` says may have changed.
    void stoppableChanged();
    // A run of some chat started or ended.
    void pendingChanged();

private:
    // A run made for `text` in `chatId`, its signals relayed.
    SendRun *makeRun(const QString &text, const QString &chatId);

    Collaborators _c;
    QList<QPointer<SendRun>> _runs; // oldest first, until they finish
    // Runs not yet ended, by chat id.
    QHash<QString, int> _pending;
};

// One message on its way: stored in its chat, then sent in the mode the
// streaming setting picks and, when a streaming attempt fails, once more as
// one whole reply. A successful retry leaves streaming switched off; failures
// end as a notice in the chat. Says `finished` once, when the reply or the
// notice is stored, and deletes itself afterwards.
class SendRun : public QObject
{
    Q_OBJECT
public:
    SendRun(SendFlow &flow, const SendFlow::Collaborators &collaborators, const QString &text, const QString &chatId);

    // Stores the user's message, then sends it.
    void sendMessage(const ChatSessionPtr &chat);
    // Sends the text of a message already stored.
    void executeWithFallback();
    // Ends the run's request at once and then the run, as a run that ended
    // well: no second attempt, no notice.
    void stop();
    bool stopped() const { return _stopped; }
    const QString &chatId() const { return _chatId; }
    // Removes the chat's newest record, then sends the message before it.
    void regenerate(const ChatSessionPtr &chat);
    // Replaces the user's message at `index` and drops what follows it,
    // then sends it.
    void sendEdited(const ChatSessionPtr &chat, int index);

signals:
    // The waiting indicator should show or go.
    void waitingChanged(bool waiting);
    // The newest message should come into view; without force only while
    // the user has not scrolled away.
    void scrollWanted(bool force);
    void finished();

private:
    // Stores the chat as it is now, then sends.
    void storeThenSend();
    ChatExchange *attempt(bool stream);
    void firstAttemptEnded(bool ok, const NetError &error);
    void secondAttemptEnded(bool ok, const NetError &error);
    void addNotice(const QString &text);
    void endStopped();
    void end();

    SendFlow &_flow;
    const SendFlow::Collaborators &_c;
    QString _text;
    QString _chatId;
    QPointer<ChatExchange> _exchange; // the attempt under way
    bool _stopped = false;
};
