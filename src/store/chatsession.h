#pragma once

#include <memory>

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include "chatmessage.h"

// Where the messages of a chat read at start-up but not decoded yet are
// stored: the stored history's text, shared by every chat of one read, and
// the place of the chat's `messages` value in it. Never changed once made,
// so any thread may read it.
struct ChatSource
{
    std::shared_ptr<const QByteArray> text;
    // The `messages` value; begin < 0 when the chat has none (or null).
    qsizetype begin = -1;
    qsizetype end = -1;
    qsizetype messageCount = 0;
};

// One conversation. Chats are shared by pointer: an exchange that started in a
// chat keeps writing into that same chat object even after the user switched
// away from it or deleted it.
struct ChatSession
{
    QString id;
    QString title;
    QList<ChatMessage> messages;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    // Set while the messages are still only in the stored text (`messages`
    // is then empty); a history save writes them from there.
    std::shared_ptr<const ChatSource> source;

    bool decoded() const { return !source; }
    qsizetype messageCount() const { return source ? source->messageCount : messages.size(); }

    // A new empty chat made at `nowMs`, titled `title` (the new-chat text in
    // the language of the moment).
    static std::shared_ptr<ChatSession> create(qint64 nowMs, const QString &title);

    // Builds a chat from a decoded JSON object, tolerating missing and odd
    // members; throws std::runtime_error when the messages are unusable.
    static std::shared_ptr<ChatSession> fromJson(const nlohmann::ordered_json &object, qint64 nowMs);
};

using ChatSessionPtr = std::shared_ptr<ChatSession>;
using ChatSessionList = QList<ChatSessionPtr>;
// The chats as they were at one moment, by value: copying a chat shares its
// texts and message list with the original until either side changes them,
// so taking one costs a few pointers per chat.
using ChatSnapshot = QList<ChatSession>;

namespace ChatHistory {

// The stored text of a list of chats: compact JSON, members in order,
// non-ASCII written as is. Written straight into one buffer.
QByteArray encode(const ChatSessionList &sessions);
QByteArray encode(const ChatSnapshot &sessions);

ChatSnapshot snapshot(const ChatSessionList &sessions);

// Decodes the stored text; throws std::exception with a description when it
// is unreadable (not JSON, not an array, an unusable chat).
ChatSessionList decode(const QByteArray &utf8, qint64 nowMs);

// The chats of the stored text with their ids, titles and times, each
// message counted but not decoded (see ChatSource): a pass over the bytes
// that costs a fraction of decoding them. Throws as decode() does on what it
// finds unreadable; what it cannot see (a message that is not an object of
// texts) is found by decodeMessages(source).
ChatSessionList decodeHeads(const QByteArray &utf8, qint64 nowMs);

// The messages of a chat not decoded yet; throws when they are unusable.
QList<ChatMessage> decodeMessages(const ChatSource &source);

// Gives `chat` its messages from its source; throws when they are
// unusable (the chat then stays as it was).
void decodeInPlace(ChatSession &chat);

// The records of an older single history: a JSON array of message objects
// whose values are all texts. Throws when unreadable.
QList<ChatMessage> decodeMessages(const QByteArray &utf8);

// Title for a chat from its first user message; `newChatText` is the
// new-chat text in the current language.
QString titleFromMessages(const QList<ChatMessage> &messages, const QString &newChatText);

} // namespace ChatHistory
