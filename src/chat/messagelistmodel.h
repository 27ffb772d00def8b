#pragma once

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include "store/chatsession.h"

// The current chat's messages for the message list. Row 0 is the newest
// message, because the list is drawn from the bottom up. The state tells the
// model about every change so that it can report exactly the rows affected:
// a streamed reply that grows changes one row, not the list.
class MessageListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
public:
    enum Role { RoleRole = Qt::UserRole + 1, ContentRole, IsUserRole };
    Q_ENUM(Role)

    explicit MessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows another chat (or the same one after its list was replaced).
    void setChat(const ChatSessionPtr &chat);
    const ChatSessionPtr &chat() const { return _chat; }

    // Called after the chat's message at `messageIndex` was appended or
    // changed.
    void messageAppended();
    void messageChanged(int messageIndex);
    // Called after the chat's list changed in some other way.
    void refresh();

private:
    ChatSessionPtr _chat;
    int _count = 0;
};
