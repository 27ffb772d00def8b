#include "historystore.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <QDateTime>
#include <QHash>
#include <QSet>

#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/preferencestore.h"

HistoryStore::HistoryStore(PreferenceStore &prefs, Clock &clock, qsizetype checkpointAfterBytes)
    : _prefs(prefs)
    , _clock(clock)
{
    _limits.checkpointAfterBytes = checkpointAfterBytes;
}

HistoryStore::HistoryStore(PreferenceStore &prefs, Clock &clock, Written &written, Limits limits)
    : _prefs(prefs)
    , _clock(clock)
    , _written(&written)
    , _limits(limits)
{
}

namespace {

using Json = nlohmann::ordered_json;

// The journal entries that turn the chats `stored` into `now`, gone chats
// first, then changed and new ones, then the order when it differs from
// what those give (new chats at the end). Absent when ids repeat: an entry
// names its chat by id, so such lists are written whole.
struct Entry
{
    QString kind;
    QString key;
    qint64 number = 0;
    QByteArray value;
};

bool distinctIds(const ChatSnapshot &chats)
{
    QSet<QString> ids;
    ids.reserve(chats.size());
    for (const ChatSession &chat : chats) {
        if (ids.contains(chat.id))
            return false;
        ids.insert(chat.id);
    }
    return true;
}

// The entry for a chat `now` that was stored as `before`; none when it is
// unchanged.
std::optional<Entry> changeOf(const ChatSession &before, const ChatSession &now)
{
    // Lists shared with the stored snapshot compare by pointer, so an
    // untouched chat costs next to nothing.
    if (before.messages == now.messages && before.title == now.title && before.createdAt == now.createdAt
        && before.updatedAt == now.updatedAt)
        return std::nullopt;
    // The messages the stored chat already has are kept; only the rest (a
    // new message, the one that grew) is written.
    const qsizetype shorter = std::min(before.messages.size(), now.messages.size());
    qsizetype same = 0;
    while (same < shorter && before.messages.at(same) == now.messages.at(same))
        ++same;
    ChatSession tail = now;
    tail.messages = now.messages.mid(same);
    return Entry{HistoryStore::kJournalChat, now.id, same, ChatHistory::encode(ChatSnapshot{tail})};
}

std::optional<QList<Entry>> changes(const ChatSnapshot &stored, const ChatSnapshot &now)
{
    // Most saves keep the same chats in the same places: then no table of
    // ids is needed (what is known stored has distinct ids; see remember()).
    bool samePlaces = stored.size() == now.size();
    for (qsizetype i = 0; samePlaces && i < now.size(); ++i)
        samePlaces = stored[i].id == now[i].id;
    if (samePlaces) {
        QList<Entry> entries;
        for (qsizetype i = 0; i < now.size(); ++i) {
            if (std::optional<Entry> entry = changeOf(stored[i], now[i]))
                entries.append(std::move(*entry));
        }
        return entries;
    }
    QHash<QString, qsizetype> at;
    at.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (at.contains(stored[i].id))
            return std::nullopt;
        at.insert(stored[i].id, i);
    }
    QSet<QString> kept;
    kept.reserve(now.size());
    for (const ChatSession &chat : now) {
        if (kept.contains(chat.id))
            return std::nullopt;
        kept.insert(chat.id);
    }
    QList<Entry> entries;
    for (const ChatSession &chat : stored) {
        if (!kept.contains(chat.id))
            entries.append({HistoryStore::kJournalDrop, chat.id, 0, {}});
    }
    bool ordered = true;
    bool newSeen = false;
    qsizetype lastOld = -1;
    for (const ChatSession &chat : now) {
        const auto found = at.constFind(chat.id);
        if (found == at.constEnd()) {
            newSeen = true;
            entries.append({HistoryStore::kJournalChat, chat.id, 0, ChatHistory::encode(ChatSnapshot{chat})});
            continue;
        }
        if (newSeen || *found < lastOld)
            ordered = false;
        lastOld = *found;
        if (std::optional<Entry> entry = changeOf(stored[*found], chat))
            entries.append(std::move(*entry));
    }
    if (!ordered) {
        Json ids = Json::array();
        for (const ChatSession &chat : now)
            ids.push_back(chat.id.toStdString());
        const std::string text = ids.dump(-1, ' ', false, Json::error_handler_t::replace);
        entries.append({HistoryStore::kJournalOrder, QString(), 0, QByteArray::fromStdString(text)});
    }
    return entries;
}

// Applies one journal entry to `chats`; throws when it does not fit them.
void apply(ChatSessionList &chats, const PreferenceStore::JournalEntry &entry, qint64 nowMs)
{
    const auto findChat = [&chats](const QString &id) -> ChatSessionPtr {
        for (const ChatSessionPtr &chat : chats) {
            if (chat->id == id)
                return chat;
        }
        return nullptr;
    };
    if (entry.kind == HistoryStore::kJournalChat) {
        const ChatSessionList given = ChatHistory::decode(entry.value, nowMs);
        if (given.size() != 1 || given.first()->id != entry.key)
            throw std::runtime_error("a journal entry does not hold its chat");
        const ChatSessionPtr &tail = given.first();
        const ChatSessionPtr chat = findChat(entry.key);
        if (!chat) {
            if (entry.number != 0)
                throw std::runtime_error("a journal entry continues a chat that is not stored");
            chats.append(tail);
            return;
        }
        if (entry.number < 0 || entry.number > chat->messages.size())
            throw std::runtime_error("a journal entry keeps more messages than are stored");
        chat->messages.resize(entry.number);
        chat->messages.append(tail->messages);
        chat->title = tail->title;
        chat->createdAt = tail->createdAt;
        chat->updatedAt = tail->updatedAt;
    } else if (entry.kind == HistoryStore::kJournalDrop) {
        chats.removeIf([&entry](const ChatSessionPtr &chat) { return chat->id == entry.key; });
    } else if (entry.kind == HistoryStore::kJournalOrder) {
        const Json ids = Json::parse(entry.value.constData(), entry.value.constData() + entry.value.size());
        if (!ids.is_array())
            throw std::runtime_error("a journal order is not a list");
        ChatSessionList ordered;
        ordered.reserve(chats.size());
        for (const Json &id : ids) {
            if (!id.is_string())
                throw std::runtime_error("a journal order names a chat by something not a text");
            const QString wanted = QString::fromStdString(id.get<std::string>());
            const auto found = std::find_if(chats.begin(), chats.end(),
                                            [&wanted](const ChatSessionPtr &chat) { return chat->id == wanted; });
            if (found != chats.end()) {
                ordered.append(*found);
                chats.erase(found);
            }
        }
        // Chats the order does not name keep their places after it.
        ordered.append(chats);
        chats = ordered;
    } else if (entry.kind != HistoryStore::kJournalBase) {
        throw std::runtime_error("a journal entry of an unknown kind");
    }
}

} // namespace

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
    // What a crash left in the journal is in the key before anyone reads it.
    QString leftover;
    const bool recovered = recover(&leftover);
    const Stored<QByteArray> stored = recovered ? _prefs.getUtf8(kSessionsKey) : Stored<QByteArray>::error();
    const qint64 readAt = _clock.nowMs();
    if (stored.failed()) {
        loaded.readError = recovered ? _prefs.lastError() : leftover;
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
            loaded.sessions =
                _headsOnly ? ChatHistory::decodeHeads(*stored, readAt) : ChatHistory::decode(*stored, readAt);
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
    remember(loaded, readAt, stored ? stored->size() : 0);
    return loaded;
}

void HistoryStore::remember(const Loaded &loaded, qint64 readAt, qsizetype keyBytes)
{
    if (!_written)
        return;
    *_written = Written();
    // Chats that could not be read are not known; the next save writes all.
    if (loaded.readError || loaded.unreadable)
        return;
    ChatSessionList stored = loaded.sessions;
    // The chat made for an empty store is not stored yet.
    if (loaded.madeNewChat)
        stored.removeFirst();
    // Entries name chats by id: with ids that repeat, every save is whole.
    const ChatSnapshot chats = ChatHistory::snapshot(stored);
    if (!distinctIds(chats))
        return;
    _written->chats = chats;
    _written->readAt = readAt;
    _written->keyBytes = keyBytes;
}

void HistoryStore::learnDecoded(Written &written, const Decoded &decoded)
{
    if (!written.chats || decoded.isEmpty())
        return;
    QHash<const ChatSource *, const QList<ChatMessage> *> bySource;
    bySource.reserve(decoded.size());
    for (const auto &[source, messages] : decoded)
        bySource.insert(source.get(), &messages);
    for (ChatSession &chat : *written.chats) {
        if (!chat.source)
            continue;
        const auto found = bySource.constFind(chat.source.get());
        if (found == bySource.constEnd())
            continue;
        chat.messages = **found;
        chat.source.reset();
    }
}

bool HistoryStore::recover(QString *error)
{
    const Stored<QList<PreferenceStore::JournalEntry>> journal = _prefs.readJournal();
    if (journal.failed()) {
        *error = _prefs.lastError();
        return false;
    }
    if (!journal || journal->isEmpty())
        return true;
    const Stored<QByteArray> stored = _prefs.getUtf8(kSessionsKey);
    if (stored.failed()) {
        *error = _prefs.lastError();
        return false;
    }
    // The key is read as the run that wrote the journal read it.
    const PreferenceStore::JournalEntry &first = journal->first();
    const qint64 readAt = first.kind == kJournalBase ? first.number : _clock.nowMs();
    ChatSessionList chats;
    try {
        if (stored)
            chats = ChatHistory::decode(*stored, readAt);
        for (const PreferenceStore::JournalEntry &entry : *journal)
            apply(chats, entry, readAt);
    } catch (const std::exception &e) {
        // Nothing is written over what cannot be read: the load that follows
        // finds the key as it is, and the journal stays.
        DebugLog::line(QStringLiteral("The chats' journal cannot be applied: ") + QString::fromUtf8(e.what()));
        return true;
    }
    DebugLog::line(
        QStringLiteral("Applying the chats' journal left by the last run (%1 entries)").arg(journal->size()));
    return writeKey(ChatHistory::encode(chats), error);
}

bool HistoryStore::writeKey(const QByteArray &encoded, QString *error)
{
    // The key and the emptied journal land together: a crash leaves the key
    // as it was with the whole journal, or the new key with none.
    if (!_prefs.begin() || !_prefs.setUtf8(kSessionsKey, encoded) || !_prefs.clearJournal() || !_prefs.commit()) {
        *error = _prefs.lastError();
        _prefs.rollback();
        return false;
    }
    // The chats are stored either way; a log that stays full only costs
    // room, so a failed checkpoint is told and left to the next large write.
    if (encoded.size() >= _limits.checkpointAfterBytes && !_prefs.checkpoint())
        DebugLog::line(QStringLiteral("Checkpoint after saving the chats failed: ") + _prefs.lastError());
    return true;
}

bool HistoryStore::foldDue(bool atOnce) const
{
    if (!_written || !_written->chats || _written->journalEntries == 0)
        return false;
    const qsizetype bound = std::max(_limits.foldAfterBytes, _written->keyBytes / std::max(1, _limits.foldShare));
    return _written->journalBytes >= (atOnce ? bound * kFoldAtOnceFactor : bound);
}

bool HistoryStore::fold(QString *error)
{
    if (!_written || !_written->chats || _written->journalEntries == 0)
        return true;
    const QByteArray encoded = ChatHistory::encode(*_written->chats);
    if (!writeKey(encoded, error))
        return false;
    _written->keyBytes = encoded.size();
    _written->journalBytes = 0;
    _written->journalEntries = 0;
    return true;
}

bool HistoryStore::save(const ChatSnapshot &sessions, const QString &currentId, bool keepAside, QString *error,
                        bool *backupWritten)
{
    if (backupWritten)
        *backupWritten = false;
    std::optional<QList<Entry>> entries;
    if (_written && _written->chats && !keepAside)
        entries = changes(*_written->chats, sessions);
    if (!entries)
        return saveWhole(sessions, currentId, keepAside, error, backupWritten);
    if (entries->isEmpty()) {
        if (!_prefs.setString(kCurrentKey, currentId)) {
            *error = _prefs.lastError();
            return false;
        }
        _written->chats = sessions;
        return true;
    }
    // Each group begins by telling when the key's chats were read, so that
    // a start after a crash reads them the same (whichever group is first).
    entries->prepend({kJournalBase, QString(), _written->readAt, {}});
    qsizetype bytes = 0;
    bool ok = _prefs.begin() && _prefs.setString(kCurrentKey, currentId);
    for (const Entry &entry : *entries) {
        if (!ok)
            break;
        ok = _prefs.appendJournal(entry.kind, entry.key, entry.number, entry.value);
        bytes += entry.value.size() + entry.key.size();
    }
    if (!ok || !_prefs.commit()) {
        *error = _prefs.lastError();
        _prefs.rollback();
        return false;
    }
    _written->chats = sessions;
    _written->journalBytes += bytes;
    _written->journalEntries += entries->size();
    return true;
}

bool HistoryStore::saveWhole(const ChatSnapshot &sessions, const QString &currentId, bool keepAside, QString *error,
                             bool *backupWritten)
{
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
    if (!writeKey(encoded, error))
        return false;
    if (_written) {
        *_written = Written();
        if (distinctIds(sessions))
            _written->chats = sessions;
        _written->keyBytes = encoded.size();
    }
    return true;
}
