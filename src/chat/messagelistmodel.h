#pragma once

#include <QtQml/qqmlregistration.h>

#include "render/messagesource.h"
#include "store/chatsession.h"

class HistoryModel;
class L10n;

// The current chat's messages for the message list. Row 0 is the newest
// message, because the list is drawn from the bottom up. The model follows
// the history model's changes so that it can report exactly the rows affected:
// a streamed reply that grows changes one row, not the list, and its growth
// goes to the row's view as "grew" (the `content` role, which copies, is
// brought up to date when the reply ends).
class MessageListModel : public MessageSource
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
public:
    enum Role { RoleRole = Qt::UserRole + 1, ContentRole, IsUserRole, MessageIndexRole };
    Q_ENUM(Role)

    // Shows the history's current chat and follows it; `l10n` names the
    // chat made when no chat is current.
    MessageListModel(HistoryModel &history, const L10n &l10n, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QString &messageText(int messageIndex) const override;
    // The text of a message, for copying it.
    Q_INVOKABLE QString textOf(int messageIndex) const { return messageText(messageIndex); }

    // Shows the current chat, built anew (the first frame's list).
    void showCurrent();
    const ChatSessionPtr &chat() const { return _chat; }
    // Builds the list again after the chat's list changed in a way the
    // history model did not say.
    void refresh();

private:
    // Shows another chat (or the same one after its list was replaced).
    void setChat(const ChatSessionPtr &chat);
    // The list is built again only for another chat: a load that also
    // replaced the chats has shown it already.
    void followCurrent();
    // After a message was appended to the chat, after the message at
    // `messageIndex` grew at its end, and once it stopped growing: only then
    // is its content role brought up to date, as the views followed the
    // growth by reference.
    void messageAppended(const ChatSessionPtr &chat);
    void contentGrew(const ChatSessionPtr &chat, int messageIndex);
    void growthEnded(const ChatSessionPtr &chat, int messageIndex);
    // After the chat's list changed in some other way.
    void messagesReset(const ChatSessionPtr &chat);

    // A message's text as the views read it: the records hold UTF-8, so the
    // current chat's texts are decoded here once (a growing reply is read
    // from its record).
    struct Shown
    {
        QString text;
        // How many of the content's bytes `text` holds; -1 before the first read.
        qsizetype bytes = -1;
    };

    HistoryModel &_history;
    const L10n &_l10n;
    ChatSessionPtr _chat;
    int _count = 0;
    // By message index; sized with the list, so that a read never moves
    // the texts handed out before it.
    mutable QList<Shown> _shown;
};
