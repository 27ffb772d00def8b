/*
 * Keeps the lowered texts and a signature for each chat, so that repeated searches lower only what
 * changed. matches and snippet go through entryFor, which brings the entry up to date, then ask
 * the signature, and only then read the lowered texts. Entries can also be made ahead: prepare
 * copies the chats, build lowers the copies without touching the cache, and adopt moves the
 * results in. Entries point weakly at their chats, so the cache keeps no chat alive.
 */
#include "chatsearchcache.h"

#include <QSet>

bool ChatSearchCache::refresh(Text &text, const QString &current)
{
    // The copy in `source` keeps its buffer alive, so no other text can turn up at that address
    // while the two are compared.
    if (text.source.size() == current.size() && text.source.constData() == current.constData())
        return false;
    text.source = current;
    text.lowered = ChatSearch::lower(current);
    return true;
}

ChatSearchCache::Entry &ChatSearchCache::entryFor(const ChatSessionPtr &chat)
{
    // A missing key makes an empty entry, whose weak pointer locks to null and so takes the branch
    // below. The reference lasts only until the hash next changes.
    Entry &entry = _entries[chat.get()];
    // The address may have been reused by a new chat after one was deleted.
    bool changed = false;
    if (entry.chat.lock() != chat) {
        entry = Entry();
        entry.chat = chat;
        changed = true;
    }
    update(entry, *chat, changed);
    return entry;
}

void ChatSearchCache::update(Entry &entry, const ChatSession &chat, bool changed)
{
    changed |= refresh(entry.title, chat.title);
    const qsizetype count = chat.messages.size();
    if (count != entry.contents.size()) {
        // Contents belong to messages by position: when the first of three messages goes, the
        // other two shift and are lowered again.
        entry.contents.resize(count);
        changed = true;
    }
    for (qsizetype i = 0; i < count; ++i)
        changed |= refresh(entry.contents[i], chat.messages.at(i).content());
    if (changed) {
        // Rebuilt whole: a text that changed may have lost characters.
        entry.signature = ChatSearch::Signature();
        entry.signature.add(entry.title.lowered.text);
        for (const Text &text : std::as_const(entry.contents))
            entry.signature.add(text.lowered.text);
    }
}

class ChatSearchCache::Prepared
{
public:
    // Copies of the chats share their texts with the chats themselves, so
    // the lowered entries compare equal to them until they change.
    QList<std::pair<std::weak_ptr<ChatSession>, ChatSession>> chats;
    QList<Entry> entries;
};

std::shared_ptr<ChatSearchCache::Prepared> ChatSearchCache::prepare(const ChatSessionList &chats)
{
    auto prepared = std::make_shared<Prepared>();
    prepared->chats.reserve(chats.size());
    for (const ChatSessionPtr &chat : chats)
        prepared->chats.append({chat, *chat});
    return prepared;
}

void ChatSearchCache::build(Prepared &prepared, const std::function<bool()> &stop)
{
    prepared.entries.reserve(prepared.chats.size());
    for (const auto &[chat, copy] : std::as_const(prepared.chats)) {
        // Asked once per chat. The entries finished before a stop are complete and stay in
        // `prepared`.
        if (stop())
            return;
        Entry entry;
        entry.chat = chat;
        update(entry, copy, true);
        prepared.entries.append(std::move(entry));
    }
}

void ChatSearchCache::adopt(Prepared &prepared)
{
    for (Entry &entry : prepared.entries) {
        const ChatSessionPtr chat = entry.chat.lock();
        if (!chat)
            continue;
        // An entry for the same live chat was made by a search in the meantime and may be newer,
        // so it is kept. One left at this address by a deleted chat is replaced.
        const auto found = _entries.constFind(chat.get());
        if (found != _entries.cend() && found->chat.lock() == chat)
            continue;
        _entries.insert(chat.get(), std::move(entry));
    }
    prepared.entries.clear();
    // Others may still hold `prepared`, so the copies of the chats are let go here.
    prepared.chats.clear();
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
    // The signature covers the title too, so a chat that matches only by its title passes here and
    // ends without a snippet.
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
        // A new chat can sit at the address of a deleted one, so the address alone does not show
        // that the entry is still of use.
        if (!keep.contains(it.key()) || it->chat.expired())
            it = _entries.erase(it);
        else
            ++it;
    }
}
