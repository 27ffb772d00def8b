#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QString>

#include "chat/chatsearch.h"

// What a search keeps of each chat between keystrokes: a signature of its
// lowered characters and the length of its texts, never a copy of them. A
// keystroke reads only the signatures; a chat is read in full (lowered a
// stretch at a time) only when it holds every character and pair of
// characters of the query. Gives the same answers as
// ChatSearch::sessionMatchesQuery and ChatSearch::matchSnippet.
//
// The history model tells about every change to a chat; whoever owns the
// cache passes that on with invalidate(), and the chat's entry is made again
// when it is next searched.
class ChatSearchCache
{
public:
    struct Entry
    {
        // Of the title and all contents.
        ChatSearch::Signature signature;
        // The title's UTF-16 units and the contents' UTF-8 bytes: about what
        // reading the chat in full costs.
        qsizetype units = 0;
    };
    static Entry entryOf(const ChatSession &chat);
    static qsizetype unitsOf(const ChatSession &chat);

    // `loweredQuery` comes from ChatSearch::lowerQuery and is not empty.
    bool matches(const ChatSessionPtr &chat, const QString &loweredQuery);
    std::optional<QString> snippet(const ChatSessionPtr &chat, const QString &loweredQuery);

    // The entry of `chat` if it is up to date with the chat, else null.
    const Entry *fresh(const ChatSessionPtr &chat) const;
    // fresh() and revision() in one look-up.
    struct Look
    {
        const Entry *entry = nullptr;
        quint64 revision = 0;
    };
    Look look(const ChatSessionPtr &chat) const;
    // Counts how often `chat` changed, so that an entry made from an older
    // copy is not taken.
    quint64 revision(const ChatSessionPtr &chat) const;
    // `chat` changed: its entry is made again when it is next needed.
    void invalidate(const ChatSessionPtr &chat);
    // Takes an entry made elsewhere from a copy of `chat` taken at
    // `revision`; dropped when the chat changed since.
    void adopt(const ChatSessionPtr &chat, quint64 revision, Entry entry);

    // Forgets the chats that are not in `alive`.
    void prune(const ChatSessionList &alive);

    // Entries made ahead of the first search, off the window's thread:
    // `prepare` takes the chats that have no entry as they are (on the
    // window's thread, a few pointers per chat), `build` makes their entries
    // (on any thread; it stops early when `stop` says so), and `adopt`
    // takes those whose chats did not change meanwhile (on the window's
    // thread).
    class Prepared;
    std::shared_ptr<Prepared> prepare(const ChatSessionList &chats) const;
    static void build(Prepared &prepared, const std::function<bool()> &stop);
    void adopt(Prepared &prepared);
    void clear() { _slots.clear(); }
    qsizetype size() const { return _slots.size(); }

private:
    struct Slot
    {
        std::weak_ptr<ChatSession> chat;
        std::optional<Entry> entry;
        quint64 revision = 0;
    };
    // The slot of `chat`, emptied when its address now belongs to another.
    Slot &slotFor(const ChatSessionPtr &chat);
    const Entry &entryFor(const ChatSessionPtr &chat);

    QHash<const ChatSession *, Slot> _slots;
};

class ChatSearchCache::Prepared
{
public:
    struct Item
    {
        std::weak_ptr<ChatSession> chat;
        quint64 revision = 0;
        // Shares its texts with the chat until either side changes.
        ChatSession copy;
        std::optional<Entry> entry;
    };
    QList<Item> items;
};
