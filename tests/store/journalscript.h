#pragma once

#include <algorithm>

#include <QString>

#include "store/chatsession.h"

// A fixed run of changes to a list of chats, the same each time: step `g`
// sends into a chat, lets a reply grow, renames, adds or deletes one (the
// current one too, which reorders the list as the program does). The writer
// makes the changes through the history model; a check makes them on plain
// lists and compares what the store holds with where the run had got to.
namespace JournalScript {

// The chats a run starts from.
inline ChatSessionList seed()
{
    ChatSessionList chats;
    for (int i = 0; i < 40; ++i) {
        auto chat = ChatSession::create(1000 + i, QStringLiteral("seed %1").arg(i));
        chat->id = QStringLiteral("s%1").arg(i);
        for (int m = 0; m < 6; ++m)
            chat->messages.append(ChatMessage(m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                              QString(800 + 97 * ((i + m) % 9), QChar(u'a' + (i + m) % 26))));
        chats.append(chat);
    }
    return chats;
}

// The moment step `g` is saved at.
inline qint64 stampOf(int g)
{
    return 5000000 + g;
}

// `Changes` offers append, grow, rename, replace and setCurrent as the
// history model does, over `chats()` and `currentId()`.
template <typename Changes> void step(Changes &changes, int g)
{
    const ChatSessionList chats = changes.chats();
    const ChatSessionPtr chat = chats.at((g * 31) % chats.size());
    switch (g % 10) {
    case 0: {
        if (chats.size() < 3)
            break;
        const QString id = chat->id;
        const bool wasCurrent = id == changes.currentId();
        ChatSessionList left = chats;
        left.removeIf([&id](const ChatSessionPtr &c) { return c->id == id; });
        QString current = changes.currentId();
        if (wasCurrent) {
            std::stable_sort(left.begin(), left.end(), [](const ChatSessionPtr &a, const ChatSessionPtr &b) {
                return a->updatedAt > b->updatedAt;
            });
            current = left.first()->id;
        }
        changes.replace(left, current);
        break;
    }
    case 1: {
        auto added = ChatSession::create(stampOf(g), QStringLiteral("new %1").arg(g));
        added->id = QStringLiteral("n%1").arg(g);
        ChatSessionList more = chats;
        more.append(added);
        changes.replace(more, added->id);
        break;
    }
    case 2:
    case 7: changes.rename(chat, QStringLiteral("title %1").arg(g)); break;
    default:
        changes.setCurrent(chat->id);
        changes.append(chat, ChatMessage(QStringLiteral("user"),
                                         QStringLiteral("ask %1 ").arg(g) + QString((g * 977) % 9000, QChar(u'q'))));
        if (g % 3 == 0) {
            changes.append(chat, ChatMessage(QStringLiteral("assistant"), QStringLiteral("reply")));
            changes.grow(chat, int(chat->messages.size()) - 1, QStringLiteral(" grown %1").arg(g));
        }
        break;
    }
}

// The changes on plain lists, with the stamp a save gives the current chat.
struct Plain
{
    ChatSessionList list;
    QString current;

    ChatSessionList chats() const { return list; }
    QString currentId() const { return current; }
    void append(const ChatSessionPtr &chat, const ChatMessage &message) { chat->messages.append(message); }
    void grow(const ChatSessionPtr &chat, int index, const QString &piece)
    {
        chat->messages[index].appendContent(piece);
    }
    void rename(const ChatSessionPtr &chat, const QString &title) { chat->title = title; }
    void replace(const ChatSessionList &chats, const QString &id)
    {
        list = chats;
        current = id;
    }
    void setCurrent(const QString &id) { current = id; }
    void saved(int g)
    {
        for (const ChatSessionPtr &chat : list) {
            if (chat->id == current)
                chat->updatedAt = stampOf(g);
        }
    }
};

// The chats after steps 1 .. `last`, each saved.
inline Plain after(int last)
{
    Plain plain{seed(), QStringLiteral("s0")};
    for (int g = 1; g <= last; ++g) {
        step(plain, g);
        plain.saved(g);
    }
    return plain;
}

} // namespace JournalScript
