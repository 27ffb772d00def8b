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

    HistoryStore(PreferenceStore &prefs, Clock &clock);

    struct Loaded
    {
        ChatSessionList sessions;
        QString currentId;
        // Set when the store could not be read (not: found nothing). The
        // chats are then a new empty one, and writing them would replace
        // every stored chat.
        std::optional<QString> readError;
        // Set when the first chat was made because none were stored.
        bool madeNewChat = false;
        // The stored text when it could not be read as chats: kept aside by
        // the next save instead of being overwritten.
        std::optional<QByteArray> unreadable;
    };

    // The stored chats (never empty: a new chat when there are none) and the
    // id of the chat to show. `newChatTitle` gives the title of a new chat.
    Loaded load(const std::function<QString()> &newChatTitle);

    // Writes the current id, then `unreadable` (a stored text no load could
    // read) under a key of its own, then the chats. False with `error` set on
    // failure; `*backupWritten` tells whether `unreadable` was written.
    bool save(const ChatSnapshot &sessions, const QString &currentId, const std::optional<QByteArray> &unreadable,
              QString *error, bool *backupWritten = nullptr);

private:
    ChatSessionList migrateOldHistory(const std::function<QString()> &newChatTitle, std::optional<QString> *readError);

    PreferenceStore &_prefs;
    Clock &_clock;
};
