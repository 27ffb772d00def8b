#include "sendflow.h"

#include <QPointer>

#include "localization/l10n.h"
#include "conversation/chatexchange.h"
#include "platform/debuglog.h"
#include "store/historymodel.h"
#include "store/historystore.h"

SendRun::SendRun(SendFlow &flow, const SendFlow::Collaborators &collaborators, const QString &text,
                 const QString &chatId)
    : QObject(&flow)
    , _flow(flow)
    , _c(collaborators)
    , _text(text)
    , _chatId(chatId)
{
}

void SendRun::sendMessage(const ChatSessionPtr &chat)
{
    bool first = true;
    for (const ChatMessage &message : std::as_const(chat->messages)) {
        if (message.isUser()) {
            first = false;
            break;
        }
    }
    HistoryModel &history = _c.chats.history;
    history.append(chat, ChatMessage(QStringLiteral("user"), _text));
    if (first)
        history.rename(chat,
                       ChatHistory::titleFromMessages(chat->messages, _c.chats.l10n.tr(QStringLiteral("new_chat"))));
    storeThenSend();
}

void SendRun::regenerate(const ChatSessionPtr &chat)
{
    _c.chats.history.removeLast(chat);
    storeThenSend();
}

void SendRun::sendEdited(const ChatSessionPtr &chat, int index)
{
    bool first = true;
    for (int i = 0; i < index; ++i) {
        if (chat->messages[i].isUser()) {
            first = false;
            break;
        }
    }
    HistoryModel &history = _c.chats.history;
    history.replaceAndTruncate(chat, index, _text);
    if (first)
        history.rename(chat,
                       ChatHistory::titleFromMessages(chat->messages, _c.chats.l10n.tr(QStringLiteral("new_chat"))));
    storeThenSend();
}

void SendRun::storeThenSend()
{
    emit waitingChanged(true);
    emit scrollWanted(true);
    // The user's message is stored before anything goes to the network. The
    // reply belongs to this chat even if another is shown by then.
    QPointer<SendRun> self(this);
    _c.chats.save([self] {
        if (!self)
            return;
        if (self->_stopped)
            self->end();
        else
            self->executeWithFallback();
    });
}

void SendRun::executeWithFallback()
{
    const bool streaming = _c.server().streaming;
    DebugLog::line(QStringLiteral("Attempt #1. Streaming mode: ")
                   + (streaming ? QStringLiteral("true") : QStringLiteral("false")));
    connect(attempt(streaming), &ChatExchange::finished, this,
            [this](const ChatExchange::Outcome &outcome) { firstAttemptEnded(outcome.ok, outcome.error); });
}

ChatExchange *SendRun::attempt(bool stream)
{
    _exchange = _flow.exchange(_text, stream, _chatId);
    return _exchange;
}

void SendRun::stop()
{
    if (_stopped)
        return;
    _stopped = true;
    // The attempt reports as stopped after this step; a run between attempts
    // or still storing the user's message sees the mark when it goes on.
    if (_exchange)
        _exchange->stop();
}

void SendRun::firstAttemptEnded(bool ok, const NetError &error)
{
    if (ok || _stopped) {
        end();
        return;
    }
    DebugLog::line(QStringLiteral("First attempt failed: ") + error.text);
    if (!_c.server().streaming) {
        emit waitingChanged(false);
        addNotice(_c.chats.l10n.trP(QStringLiteral("network_error"), {{QStringLiteral("e"), error.text}}));
        end();
        return;
    }
    emit waitingChanged(true);
    QPointer<SendRun> self(this);
    _c.setStreaming(false, [self](bool saved) {
        if (!self)
            return;
        if (!saved) {
            self->end();
            return;
        }
        if (self->_stopped) {
            self->endStopped();
            return;
        }
        DebugLog::line(QStringLiteral("Attempt #2. Auto-switching to STATIC mode..."));
        connect(self->attempt(false), &ChatExchange::finished, self,
                [self](const ChatExchange::Outcome &outcome) { self->secondAttemptEnded(outcome.ok, outcome.error); });
    });
}

void SendRun::secondAttemptEnded(bool ok, const NetError &error)
{
    if (ok) {
        end();
        return;
    }
    if (_stopped) {
        endStopped();
        return;
    }
    DebugLog::line(QStringLiteral("The second attempt also failed: ") + error.text);
    emit waitingChanged(false);
    addNotice(_c.chats.l10n.tr(QStringLiteral("server_conn_error")));
    QPointer<SendRun> self(this);
    _c.setStreaming(true, [self](bool) {
        if (self)
            self->end();
    });
}

void SendRun::addNotice(const QString &text)
{
    HistoryModel &history = _c.chats.history;
    if (const ChatSessionPtr chat = history.find(_chatId)) {
        history.append(chat, ChatMessage(QStringLiteral("model"), text));
        emit scrollWanted(false);
    }
}

// Stopped after the first attempt had switched streaming off: the static
// retry never answered, so streaming goes back on as after a failed retry,
// without a notice.
void SendRun::endStopped()
{
    QPointer<SendRun> self(this);
    _c.setStreaming(true, [self](bool) {
        if (self)
            self->end();
    });
}

// The steps that end every run, whatever happened before: the indicator goes
// away and the reply or the notice is stored.
void SendRun::end()
{
    emit waitingChanged(false);
    QPointer<SendRun> self(this);
    _c.chats.save([self] {
        if (!self)
            return;
        emit self->finished();
        self->deleteLater();
    });
}

SendFlow::SendFlow(const Collaborators &collaborators, QObject *parent)
    : QObject(parent)
    , _c(collaborators)
{
}

SendRun *SendFlow::makeRun(const QString &text, const QString &chatId)
{
    auto *run = new SendRun(*this, _c, text, chatId);
    connect(run, &SendRun::waitingChanged, this, &SendFlow::waitingChanged);
    connect(run, &SendRun::scrollWanted, this, &SendFlow::scrollWanted);
    ++_pending[chatId];
    connect(run, &SendRun::finished, this, [this, chatId] {
        if (--_pending[chatId] <= 0)
            _pending.remove(chatId);
        emit pendingChanged();
    });
    connect(run, &SendRun::finished, this, &SendFlow::runFinished);
    _runs.append(run);
    connect(run, &SendRun::finished, this, [this, run] {
        _runs.removeAll(run);
        emit stoppableChanged();
    });
    emit stoppableChanged();
    emit pendingChanged();
    return run;
}

int SendFlow::regenerableIndex(const ChatSession &chat)
{
    const qsizetype n = chat.messages.size();
    // Only a model record that answers a user's message can be asked again.
    if (n < 2 || chat.messages[n - 1].isUser() || !chat.messages[n - 2].isUser())
        return -1;
    return int(n - 1);
}

int SendFlow::editableIndex(const ChatSession &chat)
{
    for (qsizetype i = chat.messages.size() - 1; i >= 0; --i) {
        if (chat.messages[i].isUser())
            return int(i);
    }
    return -1;
}

SendRun *SendFlow::regenerate(const ChatSessionPtr &chat)
{
    const int index = regenerableIndex(*chat);
    if (pending(chat->id) || index < 0)
        return nullptr;
    SendRun *run = makeRun(chat->messages[index - 1].content(), chat->id);
    run->regenerate(chat);
    return run;
}

SendRun *SendFlow::sendEdited(const QString &text, const ChatSessionPtr &chat, int index)
{
    if (pending(chat->id) || index < 0 || index != editableIndex(*chat))
        return nullptr;
    SendRun *run = makeRun(text, chat->id);
    run->sendEdited(chat, index);
    return run;
}

bool SendFlow::stoppable(const QString &chatId) const
{
    for (const QPointer<SendRun> &run : _runs) {
        if (run && !run->stopped() && run->chatId() == chatId)
            return true;
    }
    return false;
}

void SendFlow::stop(const QString &chatId)
{
    for (auto it = _runs.crbegin(); it != _runs.crend(); ++it) {
        SendRun *run = *it;
        if (run && !run->stopped() && run->chatId() == chatId) {
            run->stop();
            emit stoppableChanged();
            return;
        }
    }
}

SendRun *SendFlow::sendMessage(const QString &text, const ChatSessionPtr &chat)
{
    SendRun *run = makeRun(text, chat->id);
    run->sendMessage(chat);
    return run;
}

SendRun *SendFlow::executeWithFallback(const QString &text, const QString &chatId)
{
    SendRun *run = makeRun(text, chatId);
    run->executeWithFallback();
    return run;
}

ChatExchange *SendFlow::exchange(const QString &text, bool stream, const QString &chatId)
{
    auto *exchange = new ChatExchange(_c.chats.history, _c.chats.network, this);
    if (_c.afterFrame)
        exchange->setAfterFrame(_c.afterFrame);
    connect(exchange, &ChatExchange::pieceTaken, this, &SendFlow::replyGrew);
    // The exchange reports its end after the current step, so callers
    // connect to it once it has started.
    const ChatServer server = _c.server();
    exchange->start(server.endpoint, server.model, text, stream, chatId);
    return exchange;
}
