#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "chatsession.h"

class Clock;
class PreferenceStore;

// Reads and writes the list of chats in the preference store: the chats
// under `chat_sessions`, the current chat's id under `current_session_id`,
// and, once, an older single history under `chat_history`.
class HistoryStore
{
public:
    static inline const QString kSessionsKey = QStringLiteral("chat_sessions");
    static inline const QString kCurrentKey = QStringLiteral("current_session_id");
    static inline const QString kOldHistoryKey = QStringLiteral("chat_history");

    // A save that writes at least this much moves the log into the main file
    // and empties it: left alone, the log keeps the size of the largest write
    // (and, while another connection reads, grows by each one), doubling and
    // more what a large history takes on disk.
    static constexpr qsizetype kCheckpointAfterBytes = 1 << 20;

    // A save stores what changed since the last one as entries of the
    // store's journal; the chats' key is rewritten as a whole (the journal
    // folded into it) only once the journal holds at least this much and at
    // least a share of what the key holds, when the writer is idle, at the
    // end of a run and at the start of one after a crash.
    static constexpr qsizetype kFoldAfterBytes = 8 << 20;
    static constexpr int kFoldShare = 4;
    // A journal this many times over its bound is folded right after the
    // save, without waiting for a quiet moment that never comes.
    static constexpr int kFoldAtOnceFactor = 4;

    // The journal's entries: one chat's new state (`number` of its stored
    // messages kept, the rest given), a chat gone, the order of the chats,
    // and first the moment the stored chats were read at.
    static inline const QString kJournalChat = QStringLiteral("chat");
    static inline const QString kJournalDrop = QStringLiteral("drop");
    static inline const QString kJournalOrder = QStringLiteral("order");
    static inline const QString kJournalBase = QStringLiteral("base");

    struct Limits
    {
        qsizetype checkpointAfterBytes = kCheckpointAfterBytes;
        qsizetype foldAfterBytes = kFoldAfterBytes;
        int foldShare = kFoldShare;
    };

    // What the store holds, as this run's reads and writes left it. Kept by
    // the writer across saves and used on its thread only.
    struct Written
    {
        // The stored chats: the key's with the journal applied. Absent while
        // not known; a save then writes every chat.
        std::optional<ChatSnapshot> chats;
        // The time a load read the key's chats at: a chat stored without an
        // id or a time takes it, and reading the key again after a crash
        // must give the same chats.
        qint64 readAt = 0;
        qsizetype keyBytes = 0;
        qsizetype journalBytes = 0;
        qsizetype journalEntries = 0;
    };

    // Chats read with their messages left in the stored text and decoded
    // since: the store holds exactly those messages, so the known stored
    // chats take them (sharing the lists), and the next save finds those
    // chats unchanged instead of writing each again whole.
    using Decoded = QList<std::pair<std::shared_ptr<const ChatSource>, QList<ChatMessage>>>;
    static void learnDecoded(Written &written, const Decoded &decoded);

    HistoryStore(PreferenceStore &prefs, Clock &clock, qsizetype checkpointAfterBytes = kCheckpointAfterBytes);
    HistoryStore(PreferenceStore &prefs, Clock &clock, Written &written, Limits limits);

    struct Loaded
    {
        ChatSessionList sessions;
        QString currentId;
        // Set when the store could not be read (not: found nothing). The
        // chats are then a new empty one, and writing them would replace
        // every stored chat.
        std::optional<QString> readError;
        // With readError: the store could not even be opened.
        bool cannotOpen = false;
        // Set when the first chat was made because none were stored.
        bool madeNewChat = false;
        // The stored chats could not be read as chats (not JSON, not chats,
        // not even stored as text): the next save copies them aside instead
        // of overwriting them.
        bool unreadable = false;
    };

    // The stored chats (never empty: a new chat when there are none) and the
    // id of the chat to show. `newChatTitle` gives the title of a new chat.
    Loaded load(const std::function<QString()> &newChatTitle);
    // Makes load() leave the chats' messages in the stored text, to be
    // decoded later (see ChatHistory::decodeHeads).
    void decodeHeadsOnly(bool on) { _headsOnly = on; }

    // Writes the current id, then, with `keepAside`, copies the stored chats
    // (which no load could read) to a key of their own, then the chats. False
    // with `error` set on failure; `*backupWritten` tells whether the copy was
    // made.
    // With what the store holds known (see Written), only the changes since
    // are written, as journal entries in one group with the current id.
    bool save(const ChatSnapshot &sessions, const QString &currentId, bool keepAside, QString *error,
              bool *backupWritten = nullptr);

    // Applies whatever journal a run left to the chats' key and empties the
    // journal, in one group; true when there was none. load() does it first.
    bool recover(QString *error);
    // Whether the journal has passed its bound (or its bound many times
    // over, with `atOnce`).
    bool foldDue(bool atOnce = false) const;
    // Rewrites the chats' key with every stored chat and empties the
    // journal, in one group; true when the journal was empty.
    bool fold(QString *error);

private:
    ChatSessionList migrateOldHistory(const std::function<QString()> &newChatTitle, std::optional<QString> *readError);
    bool saveWhole(const ChatSnapshot &sessions, const QString &currentId, bool keepAside, QString *error,
                   bool *backupWritten);
    bool writeKey(const QByteArray &encoded, QString *error);
    void remember(const Loaded &loaded, qint64 readAt, qsizetype keyBytes);

    PreferenceStore &_prefs;
    Clock &_clock;
    Written *_written = nullptr;
    Limits _limits;
    bool _headsOnly = false;
};
