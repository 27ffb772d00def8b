#include "chatsearchcache.h"

#include <QSet>

bool ChatSearchCache::refresh(Text &text, const QString &current)
{
    if (text.source.size() == current.size() && text.source.constData() == current.constData())
        return false;
    text.source = current;
    text.lowered = ChatSearch::lower(current);
    return true;
}

ChatSearchCache::Entry &ChatSearchCache::entryFor(const ChatSessionPtr &chat)
{
    Entry &entry = _entries[chat.get()];
    // The address may have been reused by a new chat after one was deleted.
    bool changed = false;
    if (entry.chat.lock() != chat) {
        entry = Entry();
        entry.chat = chat;
        changed = true;
    }
    changed |= refresh(entry.title, chat->title);
    const qsizetype count = chat->messages.size();
    if (count != entry.contents.size()) {
        entry.contents.resize(count);
        changed = true;
    }
    for (qsizetype i = 0; i < count; ++i)
        changed |= refresh(entry.contents[i], chat->messages.at(i).content());
    if (changed) {
        // Rebuilt whole: a text that changed may have lost characters.
        entry.signature = ChatSearch::Signature();
        entry.signature.add(entry.title.lowered.text);
        for (const Text &text : std::as_const(entry.contents))
            entry.signature.add(text.lowered.text);
    }
    return entry;
}

bool ChatSearchCache::matches(const ChatSessionPtr &chat, const QString &loweredQuery)
{
    const Entry &entry = entryFor(chat);
    if (!entry.signature.mayContain(loweredQuery))
        return false;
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
    if (!entry.signature.mayContain(loweredQuery))
        return std::nullopt;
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
