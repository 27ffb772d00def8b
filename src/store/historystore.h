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

    HistoryStore(PreferenceStore &prefs, Clock &clock, qsizetype checkpointAfterBytes = kCheckpointAfterBytes);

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
    bool save(const ChatSnapshot &sessions, const QString &currentId, bool keepAside, QString *error,
              bool *backupWritten = nullptr);

private:
    ChatSessionList migrateOldHistory(const std::function<QString()> &newChatTitle, std::optional<QString> *readError);

    PreferenceStore &_prefs;
    Clock &_clock;
    qsizetype _checkpointAfterBytes;
    bool _headsOnly = false;
};
