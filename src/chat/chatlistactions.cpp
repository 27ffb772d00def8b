#include "chatlistactions.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QDateTime>
#include <QPointer>
#include <QSaveFile>

#include "localization/l10n.h"
#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/filedialogs.h"
#include "chat/chatsearch.h"
#include "store/historymodel.h"
#include "text/textcontroller.h"
#include "text/whitespace.h"

ChatListActions::ChatListActions(const Collaborators &with, QObject *parent)
    : QObject(parent)
    , _history(with.history)
    , _l10n(with.l10n)
    , _clock(with.clock)
    , _fileDialogs(with.fileDialogs)
    , _input(with.input)
    , _search(with.search)
    , _save(with.save)
    , _model(new ChatListModel(with.history, with.l10n, this))
{
    // The query is the search field's text without white space at its ends.
    connect(&_search, &TextController::textChanged, this, [this] { setSearchQuery(trimWhiteSpace(_search.text())); });
}

ChatListActions::~ChatListActions() = default;

QString ChatListActions::newChatTitle() const
{
    return _l10n->tr(QStringLiteral("new_chat"));
}

void ChatListActions::setSearchQuery(const QString &query)
{
    // Compares the trimmed text, so typing a space after "trip" neither filters the list again nor
    // notifies.
    if (query == _searchQuery)
        return;
    _searchQuery = query;
    _model->setQuery(query);
    emit searchQueryChanged();
}

ChatSessionPtr ChatListActions::find(const QString &id) const
{
    for (const ChatSessionPtr &chat : _history.sessions()) {
        if (chat->id == id)
            return chat;
    }
    return nullptr;
}

void ChatListActions::finish(const std::function<void()> &done)
{
    // The invokable overloads pass an empty function, and calling an empty std::function throws
    // std::bad_function_call.
    if (done)
        done();
}

// --- new and switch -------------------------------------------------------------

void ChatListActions::_startNewChat()
{
    // A current chat without messages already serves as a new one, so no second blank chat is
    // added and the draft stays.
    if (_history.current(newChatTitle())->messages.isEmpty()) {
        emit closeDrawerRequested();
        emit snackRequested(_l10n->tr(QStringLiteral("already_empty")), 1000, false);
        return;
    }
    const ChatSessionPtr chat = ChatSession::create(_clock.nowMs(), newChatTitle());
    ChatSessionList sessions = _history.sessions();
    sessions.append(chat);
    _history.replace(sessions, chat->id);
    emit waitingEnded();
    _input.clear();
    _save({});
    emit closeDrawerRequested();
}

void ChatListActions::_switchToSession(const QString &id)
{
    if (id == _history.currentId()) {
        emit closeDrawerRequested();
        return;
    }
    // A chat read at start-up whose messages are not decoded yet is
    // decoded first, then shown.
    if (const ChatSessionPtr chat = find(id); chat && !chat->decoded()) {
        QPointer<ChatListActions> self(this);
        _history.whenDecoded(chat, [self, id] {
            if (self && self->find(id))
                self->_switchToSession(id);
        });
        return;
    }
    _history.setCurrent(id);
    emit waitingEnded();
    _input.clear();
    _search.clear();
    setSearchQuery(QString());
    _save({});
    emit closeDrawerRequested();
    emit newestWanted();
}

// --- rename -----------------------------------------------------------------------

void ChatListActions::_renameSession(const QString &id, std::function<void()> done)
{
    const ChatSessionPtr chat = find(id);
    if (!chat) {
        finish(done);
        return;
    }
    // A second request for the same chat replaces the first, which ends.
    if (_renames.contains(id))
        finish(_renames.take(id).done);
    _renames.insert(id, {chat, std::move(done)});
    // Emitted last, so that an answer given from within a slot already finds the entry.
    emit renameRequested(id, chat->title);
}

void ChatListActions::finishRename(const QString &id, const QString &text)
{
    if (!_renames.contains(id))
        return;
    const Pending pending = _renames.take(id);
    const QString title = trimWhiteSpace(text);
    // "  Trip  " becomes "Trip", while a title of blanks keeps the old name and skips the save.
    if (title.isEmpty()) {
        finish(pending.done);
        return;
    }
    _history.rename(pending.chat, title);
    _save(pending.done);
}

void ChatListActions::cancelRename(const QString &id)
{
    if (_renames.contains(id))
        finish(_renames.take(id).done);
}

// --- delete -----------------------------------------------------------------------

void ChatListActions::_deleteSession(const QString &id, std::function<void()> done)
{
    const ChatSessionPtr chat = find(id);
    if (!chat) {
        finish(done);
        return;
    }
    if (_deletes.contains(id))
        finish(_deletes.take(id).done);
    _deletes.insert(id, {chat, std::move(done)});
    emit deleteConfirmRequested(id, chat->title);
}

void ChatListActions::confirmDelete(const QString &id)
{
    if (!_deletes.contains(id))
        return;
    const Pending pending = _deletes.take(id);
    // Deleting the current chat makes the newest other one current, which
    // needs its messages.
    if (id == _history.currentId() && !_history.allDecoded()) {
        QPointer<ChatListActions> self(this);
        _history.whenAllDecoded([self, id, pending] {
            if (!self)
                return;
            self->_deletes.insert(id, pending);
            self->confirmDelete(id);
        });
        return;
    }

    const bool wasCurrent = id == _history.currentId();
    ChatSessionList sessions = _history.sessions();
    sessions.removeIf([&id](const ChatSessionPtr &chat) { return chat->id == id; });
    QString current = _history.currentId();
    if (sessions.isEmpty()) {
        const ChatSessionPtr chat = ChatSession::create(_clock.nowMs(), newChatTitle());
        sessions.append(chat);
        current = chat->id;
    } else if (wasCurrent) {
        std::stable_sort(sessions.begin(), sessions.end(),
                         [](const ChatSessionPtr &a, const ChatSessionPtr &b) { return a->updatedAt > b->updatedAt; });
        current = sessions.first()->id;
    }
    _history.replace(sessions, current);
    _save(pending.done);
}

void ChatListActions::cancelDelete(const QString &id)
{
    if (_deletes.contains(id))
        finish(_deletes.take(id).done);
}

// --- clear ------------------------------------------------------------------------

void ChatListActions::_clearChatWithConfirmation(std::function<void()> done)
{
    const ChatSessionPtr chat = _history.current(newChatTitle());
    if (chat->messages.isEmpty()) {
        finish(done);
        return;
    }
    // Clearing has one slot, not a table by id, as it concerns the current chat alone. A new
    // request ends the one still waiting.
    if (_clear)
        finish(std::exchange(_clear, std::nullopt)->done);
    _clear = Pending{chat, std::move(done)};
    emit clearConfirmRequested();
}

void ChatListActions::confirmClear()
{
    if (!_clear)
        return;
    const Pending pending = *std::exchange(_clear, std::nullopt);
    // Uses the chat stored with the request, so switching chats while the dialog is open doesn't
    // redirect the clearing.
    _history.clear(pending.chat, newChatTitle());
    _save(pending.done);
}

void ChatListActions::cancelClear()
{
    if (_clear)
        finish(std::exchange(_clear, std::nullopt)->done);
}

// --- search -----------------------------------------------------------------------

bool ChatListActions::_sessionMatchesQuery(const ChatSession &chat, const QString &query)
{
    return ChatSearch::sessionMatchesQuery(chat, query);
}

std::optional<QString> ChatListActions::_matchSnippet(const ChatSession &chat, const QString &query)
{
    return ChatSearch::matchSnippet(chat, query);
}

// --- export -----------------------------------------------------------------------

QByteArray ChatListActions::exportBytes(const ChatSession &chat, qint64 nowMs)
{
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::LocalTime);
    const QDate d = local.date();
    const QTime t = local.time();
    // Month, day and time parts are padded to two digits, which makes 5 March 2024, 9:07:03 read
    // "2024-03-05 09:07:03".
    const QString stamp = QStringLiteral("%1-%2-%3 %4:%5:%6")
                              .arg(d.year())
                              .arg(d.month(), 2, 10, QLatin1Char('0'))
                              .arg(d.day(), 2, 10, QLatin1Char('0'))
                              .arg(t.hour(), 2, 10, QLatin1Char('0'))
                              .arg(t.minute(), 2, 10, QLatin1Char('0'))
                              .arg(t.second(), 2, 10, QLatin1Char('0'));
    QString text;
    text += QStringLiteral("Velmok AI \u2014 Chat Export\n");
    // The title is appended and not put in with arg, so a "%1" in it stays as typed.
    text += QStringLiteral("Topic: ") + chat.title + QLatin1Char('\n');
    text += QStringLiteral("Exported: ") + stamp + QLatin1Char('\n');
    text += QString(40, QLatin1Char('=')) + QLatin1Char('\n');
    for (const ChatMessage &message : chat.messages) {
        text += message.isUser() ? QStringLiteral("\n[You]\n") : QStringLiteral("\n[Velmok]\n");
        text += message.content() + QLatin1Char('\n');
    }
    return text.toUtf8();
}

QString ChatListActions::suggestedFileName(qint64 nowMs)
{
    return QStringLiteral("velmok_chat_%1.txt").arg(nowMs);
}

void ChatListActions::exportFailed(const QString &error)
{
    DebugLog::line(QStringLiteral("Export error: ") + error);
    emit snackRequested(_l10n->trPIsolated(QStringLiteral("failed_save"), {{QStringLiteral("e"), error}}), 0, true);
}

void ChatListActions::_exportChatHistory(const QString &id, std::function<void()> done)
{
    const ChatSessionPtr chat = find(id);
    if (!chat) {
        finish(done);
        return;
    }
    if (!chat->decoded()) {
        QPointer<ChatListActions> self(this);
        _history.whenDecoded(chat, [self, id, done = std::move(done)]() mutable {
            if (self)
                self->_exportChatHistory(id, std::move(done));
        });
        return;
    }
    if (chat->messages.isEmpty()) {
        emit snackRequested(_l10n->tr(QStringLiteral("no_messages_save")), 0, false);
        finish(done);
        return;
    }
    const qint64 now = _clock.nowMs();
    const QByteArray bytes = exportBytes(*chat, now);
    const QString suggested = suggestedFileName(now);
    if (!_fileDialogs) {
        exportFailed(QStringLiteral("no file dialog available"));
        finish(done);
        return;
    }

    QPointer<ChatListActions> self(this);
    const auto write = [self, bytes, suggested, done](const std::optional<QString> &path) {
        if (!path || path->isEmpty()) { // cancelled: nothing to say
            finish(done);
            return;
        }
        // The chosen file is replaced whole or left as it was.
        QSaveFile file(*path);
        QString error;
        if (!file.open(QIODevice::WriteOnly))
            error = file.errorString();
        else if (file.write(bytes) != bytes.size() || !file.commit())
            error = file.errorString();
        if (self) {
            if (!error.isEmpty()) {
                self->exportFailed(QStringLiteral("cannot write %1: %2").arg(*path, error));
            } else {
                // The notice names the proposed file, also when another was chosen.
                emit self->snackRequested(
                    self->_l10n->trPIsolated(QStringLiteral("chat_saved"), {{QStringLiteral("f"), suggested}}), 0,
                    false);
            }
        } else if (!error.isEmpty()) {
            DebugLog::line(QStringLiteral("Export error: ") + error);
        }
        finish(done);
    };
    try {
        _fileDialogs->saveFile(QStringLiteral("Save chat history"), suggested, {QStringLiteral("txt")}, write);
    } catch (const std::exception &e) {
        exportFailed(QString::fromLocal8Bit(e.what()));
        finish(done);
    }
}
