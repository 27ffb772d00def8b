#include "chatsearchcache.h"

#include <QSet>

void ChatSearchCache::refresh(Text &text, const QString &current)
{
    if (text.source.size() == current.size() && text.source.constData() == current.constData())
        return;
    text.source = current;
    text.lowered = ChatSearch::lower(current);
}

ChatSearchCache::Entry &ChatSearchCache::entryFor(const ChatSessionPtr &chat)
{
    Entry &entry = _entries[chat.get()];
    // The address may have been reused by a new chat after one was deleted.
    if (entry.chat.lock() != chat) {
        entry = Entry();
        entry.chat = chat;
    }
    refresh(entry.title, chat->title);
    const qsizetype count = chat->messages.size();
    entry.contents.resize(count);
    for (qsizetype i = 0; i < count; ++i)
        refresh(entry.contents[i], chat->messages.at(i).content());
    return entry;
}

bool ChatSearchCache::matches(const ChatSessionPtr &chat, const QString &loweredQuery)
{
    const Entry &entry = entryFor(chat);
    if (entry.title.lowered.text.contains(loweredQuery))
        return true;
    for (const Text &text : entry.contents) {
        if (text.lowered.text.contains(loweredQuery))
            return true;
    }
    return false;
}

std::optional<QString> ChatSearchCache::snippet(const ChatSessionPtr &chat, const QString &loweredQuery)
{
    const Entry &entry = entryFor(chat);
    for (const Text &text : entry.contents) {
        const qsizetype hit = text.lowered.text.indexOf(loweredQuery);
        if (hit >= 0)
            return ChatSearch::snippetForHit(text.source, text.lowered, hit, loweredQuery.size());
    }
    return std::nullopt;
}

void ChatSearchCache::prune(const ChatSessionList &alive)
{
    QSet<const ChatSession *> keep;
    keep.reserve(alive.size());
    for (const ChatSessionPtr &chat : alive)
        keep.insert(chat.get());
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (!keep.contains(it.key()) || it->chat.expired())
            it = _entries.erase(it);
        else
            ++it;
    }
}
