#include "historystore.h"

#include <exception>

#include <QDateTime>

#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/preferencestore.h"

HistoryStore::HistoryStore(PreferenceStore &prefs, Clock &clock, qsizetype checkpointAfterBytes)
    : _prefs(prefs)
    , _clock(clock)
    , _checkpointAfterBytes(checkpointAfterBytes)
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
            sessions.append(chat);
        }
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
        // A row that is there but not a text (another kind, no value) is not
        // an empty history: it is kept like any history that cannot be read.
        const Stored<QString> kind = _prefs.kindOf(kSessionsKey);
        if (kind.failed()) {
            loaded.readError = _prefs.lastError();
            DebugLog::line(QStringLiteral("Error reading sessions: ") + *loaded.readError);
        } else if (kind) {
            DebugLog::line(QStringLiteral("Error loading sessions: ")
                           + QStringLiteral("stored as kind '%1', not as a text").arg(*kind));
            loaded.unreadable = true;
        } else {
            loaded.sessions = migrateOldHistory(newChatTitle, &loaded.readError);
            if (loaded.readError)
                DebugLog::line(QStringLiteral("Migration error: ") + *loaded.readError);
        }
    } else {
        try {
            loaded.sessions = _headsOnly ? ChatHistory::decodeHeads(*stored, _clock.nowMs())
                                         : ChatHistory::decode(*stored, _clock.nowMs());
        } catch (const std::exception &e) {
            DebugLog::line(QStringLiteral("Error loading sessions: ") + QString::fromUtf8(e.what()));
            loaded.sessions.clear();
            loaded.unreadable = true;
        }
    }
    if (loaded.sessions.isEmpty()) {
        loaded.sessions.append(ChatSession::create(_clock.nowMs(), newChatTitle()));
        loaded.madeNewChat = true;
    }

    const QString wanted = _prefs.getString(kCurrentKey).value_or(QString());
    loaded.currentId = loaded.sessions.first()->id;
    for (const ChatSessionPtr &chat : loaded.sessions) {
        if (chat->id == wanted) {
            loaded.currentId = wanted;
            break;
        }
    }
    return loaded;
}

bool HistoryStore::save(const ChatSnapshot &sessions, const QString &currentId, bool keepAside, QString *error,
                        bool *backupWritten)
{
    if (backupWritten)
        *backupWritten = false;
    if (!_prefs.setString(kCurrentKey, currentId)) {
        *error = _prefs.lastError();
        return false;
    }
    if (keepAside) {
        // Chats that could not be read at start are put aside, not
        // overwritten: someone may still recover them by hand. The row is
        // copied as it is stored, kind and all.
        const QString key =
            kSessionsKey + QStringLiteral("_unreadable_")
            + QDateTime::fromMSecsSinceEpoch(_clock.nowMs()).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (!_prefs.copy(kSessionsKey, key)) {
            *error = _prefs.lastError();
            return false;
        }
        DebugLog::line(QStringLiteral("Unreadable chat history kept under the key ") + key);
        if (backupWritten)
            *backupWritten = true;
    }
    const QByteArray encoded = ChatHistory::encode(sessions);
    if (!_prefs.setUtf8(kSessionsKey, encoded)) {
        *error = _prefs.lastError();
        return false;
    }
    // The chats are stored either way; a log that stays full only costs
    // room, so a failed checkpoint is told and left to the next large save.
    if (encoded.size() >= _checkpointAfterBytes && !_prefs.checkpoint())
        DebugLog::line(QStringLiteral("Checkpoint after saving the chats failed: ") + _prefs.lastError());
    return true;
}
