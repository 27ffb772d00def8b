#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "chat/chatsearch.h"

// The lower-cased titles and contents of the chats, kept between keystrokes
// so that a search does not lower every text again. Gives the same answers
// as ChatSearch::sessionMatchesQuery and ChatSearch::matchSnippet.
//
// An entry holds a shallow copy of each text it lowered. While that copy is
// shared, any change to the chat's text detaches it into a new buffer, so
// "same buffer and same size" proves the text is unchanged. Texts of chats
// that grow in place (a streamed reply) pay one copy per refresh.
//
// A keystroke mostly reads only the signatures: a chat is read in full only
// when it holds every character and pair of characters of the query.
class ChatSearchCache
{
public:
    // `loweredQuery` comes from ChatSearch::lowerQuery and is not empty.
    bool matches(const ChatSessionPtr &chat, const QString &loweredQuery);
    std::optional<QString> snippet(const ChatSessionPtr &chat, const QString &loweredQuery);

    // Forgets the chats that are not in `alive`.
    void prune(const ChatSessionList &alive);

    // Entries made ahead of the first search, off the window's thread:
    // `prepare` takes the chats as they are (on the window's thread, a few
    // pointers per chat), `build` lowers their texts (on any thread; it
    // stops early when `stop` says so), and `adopt` takes the entries for
    // the chats that have none yet (on the window's thread). A chat changed
    // meanwhile is lowered again where it changed when it is next searched.
    class Prepared;
    static std::shared_ptr<Prepared> prepare(const ChatSessionList &chats);
    static void build(Prepared &prepared, const std::function<bool()> &stop);
    void adopt(Prepared &prepared);
    void clear() { _entries.clear(); }
    qsizetype size() const { return _entries.size(); }

private:
    struct Text
    {
        QString source;
        ChatSearch::Lowered lowered;
    };
    struct Entry
    {
        std::weak_ptr<ChatSession> chat;
        Text title;
        QList<Text> contents;
        // Of the title and all contents: rules most chats out unread.
        ChatSearch::Signature signature;
    };

    // True when `text` had to be lowered again.
    static bool refresh(Text &text, const QString &current);
    // Brings `entry` up to `chat`, lowering only the texts that changed.
    static void update(Entry &entry, const ChatSession &chat, bool changed);
    Entry &entryFor(const ChatSessionPtr &chat);

    QHash<const ChatSession *, Entry> _entries;
};
