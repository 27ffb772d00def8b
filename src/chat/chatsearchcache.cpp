#include "chatsearchcache.h"

#include <QSet>

namespace {

// Whether `weak` refers to `chat` itself, without taking a reference.
bool sameChat(const std::weak_ptr<ChatSession> &weak, const ChatSessionPtr &chat)
{
    return !weak.expired() && !weak.owner_before(chat) && !chat.owner_before(weak);
}

} // namespace

ChatSearchCache::Entry ChatSearchCache::entryOf(const ChatSession &chat)
{
    Entry entry;
    entry.signature.add(chat.title);
    entry.units = chat.title.size();
    QString decoded;
    for (const ChatMessage &message : chat.messages) {
        entry.signature.add(message.contentInto(decoded));
        entry.units += message.contentLength();
    }
    return entry;
}

qsizetype ChatSearchCache::unitsOf(const ChatSession &chat)
{
    qsizetype units = chat.title.size();
    for (const ChatMessage &message : chat.messages)
        units += message.contentLength();
    return units;
}

ChatSearchCache::Slot &ChatSearchCache::slotFor(const ChatSessionPtr &chat)
{
    Slot &slot = _slots[chat.get()];
    // The address may have been reused by a new chat after one was deleted.
    if (!sameChat(slot.chat, chat)) {
        slot.chat = chat;
        slot.entry.reset();
        ++slot.revision;
    }
    return slot;
}

const ChatSearchCache::Entry &ChatSearchCache::entryFor(const ChatSessionPtr &chat)
{
    Slot &slot = slotFor(chat);
    if (!slot.entry)
        slot.entry = entryOf(*chat);
    return *slot.entry;
}

ChatSearchCache::Look ChatSearchCache::look(const ChatSessionPtr &chat) const
{
    const auto found = _slots.constFind(chat.get());
    if (found == _slots.cend() || !sameChat(found->chat, chat))
        return {};
    return {found->entry ? &*found->entry : nullptr, found->revision};
}

const ChatSearchCache::Entry *ChatSearchCache::fresh(const ChatSessionPtr &chat) const
{
    return look(chat).entry;
}

quint64 ChatSearchCache::revision(const ChatSessionPtr &chat) const
{
    return look(chat).revision;
}

void ChatSearchCache::invalidate(const ChatSessionPtr &chat)
{
    // A slot is made when there is none, so that an entry being made from an
    // older copy of the chat is not taken later.
    Slot &slot = slotFor(chat);
    slot.entry.reset();
    ++slot.revision;
}

void ChatSearchCache::adopt(const ChatSessionPtr &chat, quint64 revision, Entry entry)
{
    if (revision != this->revision(chat))
        return;
    Slot &slot = slotFor(chat);
    if (!slot.entry)
        slot.entry = std::move(entry);
}

std::shared_ptr<ChatSearchCache::Prepared> ChatSearchCache::prepare(const ChatSessionList &chats) const
{
    auto prepared = std::make_shared<Prepared>();
    prepared->items.reserve(chats.size());
    for (const ChatSessionPtr &chat : chats) {
        if (!fresh(chat))
            prepared->items.append({chat, revision(chat), *chat, std::nullopt});
    }
    return prepared;
}

void ChatSearchCache::build(Prepared &prepared, const std::function<bool()> &stop)
{
    for (Prepared::Item &item : prepared.items) {
        if (stop())
            return;
        item.entry = entryOf(item.copy);
        // The texts are let go on this thread.
        item.copy = ChatSession();
    }
}

void ChatSearchCache::adopt(Prepared &prepared)
{
    for (Prepared::Item &item : prepared.items) {
        const ChatSessionPtr chat = item.chat.lock();
        if (chat && item.entry)
            adopt(chat, item.revision, std::move(*item.entry));
    }
    prepared.items.clear();
}

bool ChatSearchCache::matches(const ChatSessionPtr &chat, const QString &loweredQuery)
{
    if (!entryFor(chat).signature.mayContain(loweredQuery))
        return false;
    return ChatSearch::holds(*chat, loweredQuery);
}

std::optional<QString> ChatSearchCache::snippet(const ChatSessionPtr &chat, const QString &loweredQuery)
{
    if (!entryFor(chat).signature.mayContain(loweredQuery))
        return std::nullopt;
    return ChatSearch::snippetIn(chat->messages, loweredQuery);
}

void ChatSearchCache::prune(const ChatSessionList &alive)
{
    QSet<const ChatSession *> keep;
    keep.reserve(alive.size());
    for (const ChatSessionPtr &chat : alive)
        keep.insert(chat.get());
    for (auto it = _slots.begin(); it != _slots.end();) {
        if (!keep.contains(it.key()) || it->chat.expired())
            it = _slots.erase(it);
        else
            ++it;
    }
}
