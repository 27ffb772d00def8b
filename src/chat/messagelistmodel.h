#pragma once

#include <QtQml/qqmlregistration.h>

#include "render/messagesource.h"
#include "store/chatsession.h"

// The current chat's messages for the message list. Row 0 is the newest
// message, because the list is drawn from the bottom up. The state tells the
// model about every change so that it can report exactly the rows affected:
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

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QString &messageText(int messageIndex) const override;
    // The text of a message, for copying it.
    Q_INVOKABLE QString textOf(int messageIndex) const { return messageText(messageIndex); }

    // Shows another chat (or the same one after its list was replaced).
    void setChat(const ChatSessionPtr &chat);
    const ChatSessionPtr &chat() const { return _chat; }

    // Called after a message was appended to the chat, after the message at
    // `messageIndex` grew at its end, and once it stopped growing: only then
    // is its content role brought up to date, as the views followed the
    // growth by reference.
    void messageAppended();
    void contentGrew(int messageIndex);
    void growthEnded(int messageIndex);
    // Called after the chat's list changed in some other way.
    void refresh();

private:
    ChatSessionPtr _chat;
    int _count = 0;
};
