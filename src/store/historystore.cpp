/*
 * Turns the text in the preference store into chats and back. load keeps apart a failed read, an
 * absent key, which leads to migrateOldHistory, and text that does not decode, then makes sure
 * there is a chat to show. Its readError and unreadable results tell the caller what a later save
 * would replace or must put aside. save stops at its first failed write.
 */
#include "historystore.h"

#include <exception>

#include <QDateTime>

#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/preferencestore.h"

HistoryStore::HistoryStore(PreferenceStore &prefs, Clock &clock)
    : _prefs(prefs)
    , _clock(clock)
{
}

ChatSessionList HistoryStore::migrateOldHistory(const std::function<QString()> &newChatTitle,
                                                std::optional<QString> *readError)
{
    const Stored<QByteArray> old = _prefs.getUtf8(kOldHistoryKey);
    if (old.failed()) {
        *readError = _prefs.lastError();
        return {};
    }
    if (!old)
        return {};
    ChatSessionList sessions;
    try {
        const QList<ChatMessage> messages = ChatHistory::decodeMessages(*old);
        if (!messages.isEmpty()) {
            ChatSessionPtr chat = ChatSession::create(_clock.nowMs(), newChatTitle());
            chat->messages = messages;
            chat->title = ChatHistory::titleFromMessages(messages, newChatTitle());
            // The migrated chat is stored before the old key goes, so that
            // quitting right after start-up loses nothing.
            if (!_prefs.setUtf8(kSessionsKey, ChatHistory::encode(ChatSessionList{chat})))
                throw std::runtime_error(_prefs.lastError().toStdString());
            // Reached only once the write above has succeeded, so a failed decode or write returns
            // an empty list and leaves the old key in place.
            sessions.append(chat);
        }
        // An old history without messages gets here too: its key goes, the list stays empty and
        // load makes a new chat.
        if (!_prefs.remove(kOldHistoryKey))
            throw std::runtime_error(_prefs.lastError().toStdString());
    } catch (const std::exception &e) {
        // A chat already written under the new key stays in the list: it is
        // what the store now holds, and dropping it would let the next save
        // write over it.
        DebugLog::line(QStringLiteral("Migration error: ") + QString::fromUtf8(e.what()));
    }
    return sessions;
}

HistoryStore::Loaded HistoryStore::load(const std::function<QString()> &newChatTitle)
{
    Loaded loaded;
    const Stored<QByteArray> stored = _prefs.getUtf8(kSessionsKey);
    if (stored.failed()) {
        loaded.readError = _prefs.lastError();
        DebugLog::line(QStringLiteral("Error reading sessions: ") + *loaded.readError);
    } else if (!stored) {
        loaded.sessions = migrateOldHistory(newChatTitle, &loaded.readError);
        if (loaded.readError)
            DebugLog::line(QStringLiteral("Migration error: ") + *loaded.readError);
    } else {
        try {
            loaded.sessions = ChatHistory::decode(*stored, _clock.nowMs());
        } catch (const std::exception &e) {
            DebugLog::line(QStringLiteral("Error loading sessions: ") + QString::fromUtf8(e.what()));
            loaded.sessions.clear();
            loaded.unreadable = *stored;
        }
    }
    // A failed read and undecodable text also end up here, so madeNewChat alone does not mean that
    // the store was empty.
    if (loaded.sessions.isEmpty()) {
        loaded.sessions.append(ChatSession::create(_clock.nowMs(), newChatTitle()));
        loaded.madeNewChat = true;
    }

    const QString wanted = _prefs.getString(kCurrentKey).value_or(QString());
    // The first chat is the fallback, so the list must be filled by now: with chats a and b and a
    // stored id c, nothing matches and a is shown.
    loaded.currentId = loaded.sessions.first()->id;
    for (const ChatSessionPtr &chat : loaded.sessions) {
        if (chat->id == wanted) {
            loaded.currentId = wanted;
            break;
        }
    }
    return loaded;
}

bool HistoryStore::save(const ChatSnapshot &sessions, const QString &currentId,
                        const std::optional<QByteArray> &unreadable, QString *error, bool *backupWritten)
{
    if (backupWritten)
        *backupWritten = false;
    // If a later write fails, this id may name a chat missing from the stored list; load then
    // falls back to the first chat.
    if (!_prefs.setString(kCurrentKey, currentId)) {
        *error = _prefs.lastError();
        return false;
    }
    if (unreadable) {
        // Chats that could not be read at start are put aside, not
        // overwritten: someone may still recover them by hand.
        const QString key =
            kSessionsKey + QStringLiteral("_unreadable_")
            + QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        // Has to succeed before the chats are written, as that write replaces the text under
        // kSessionsKey.
        if (!_prefs.setUtf8(key, *unreadable)) {
            *error = _prefs.lastError();
            return false;
        }
        DebugLog::line(QStringLiteral("Unreadable chat history kept under the key ") + key);
        if (backupWritten)
            *backupWritten = true;
    }
    // A failure here can still leave backupWritten true, which tells the caller that the old text
    // already has its copy.
    if (!_prefs.setUtf8(kSessionsKey, ChatHistory::encode(sessions))) {
        *error = _prefs.lastError();
        return false;
    }
    return true;
}
