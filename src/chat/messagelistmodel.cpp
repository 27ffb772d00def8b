#include "messagelistmodel.h"

#include "localization/l10n.h"
#include "store/historymodel.h"
#include "text/codes.h"

MessageListModel::MessageListModel(HistoryModel &history, const L10n &l10n, QObject *parent)
    : MessageSource(parent)
    , _history(history)
    , _l10n(l10n)
{
    connect(&history, &HistoryModel::currentChanged, this, &MessageListModel::followCurrent);
    connect(&history, &HistoryModel::chatsChanged, this, &MessageListModel::followCurrent);
    connect(&history, &HistoryModel::messageAppended, this, &MessageListModel::messageAppended);
    connect(&history, &HistoryModel::messageGrew, this, &MessageListModel::contentGrew);
    connect(&history, &HistoryModel::messagesReset, this, &MessageListModel::messagesReset);
    connect(&history, &HistoryModel::growthEnded, this, &MessageListModel::growthEnded);
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : _count;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) || !_chat)
        return {};
    const int messageIndex = _count - 1 - index.row();
    if (messageIndex < 0 || messageIndex >= _chat->messages.size())
        return {};
    const ChatMessage &message = _chat->messages.at(messageIndex);
    switch (role) {
    case RoleRole: return message.role();
    // The text the views read, shared: a decoded copy per read would hold the
    // text once more for every binding that reads the role.
    case ContentRole: return messageText(messageIndex);
    case IsUserRole: return message.isUser();
    case MessageIndexRole: return messageIndex;
    default: return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{RoleRole, "role"}, {ContentRole, "content"}, {IsUserRole, "isUser"}, {MessageIndexRole, "messageIndex"}};
}

const QString &MessageListModel::messageText(int messageIndex) const
{
    static const QString none;
    if (!_chat || messageIndex < 0 || messageIndex >= _count || messageIndex >= _chat->messages.size()
        || messageIndex >= _shown.size())
        return none;
    const ChatMessage &message = _chat->messages.at(messageIndex);
    // A growing reply is read from its record, as it grows.
    if (const QString *growing = message.growing())
        return *growing;
    const QByteArrayView utf8 = message.contentUtf8();
    Shown &shown = _shown[messageIndex];
    // Any other change to the messages resets the list, which reads anew.
    if (shown.bytes != utf8.size()) {
        shown.text = decodeUtf8(utf8);
        shown.bytes = utf8.size();
    }
    return shown.text;
}

void MessageListModel::setChat(const ChatSessionPtr &chat)
{
    beginResetModel();
    _chat = chat;
    _count = chat ? int(chat->messages.size()) : 0;
    _shown.clear();
    _shown.resize(_count);
    endResetModel();
}

void MessageListModel::showCurrent()
{
    setChat(_history.current(_l10n.tr(QStringLiteral("new_chat"))));
}

void MessageListModel::followCurrent()
{
    const ChatSessionPtr current = _history.current(_l10n.tr(QStringLiteral("new_chat")));
    if (_chat != current)
        setChat(current);
}

void MessageListModel::messageAppended(const ChatSessionPtr &chat)
{
    if (!_chat || _chat != chat)
        return;
    const int now = int(_chat->messages.size());
    if (now != _count + 1) {
        refresh();
        return;
    }
    beginInsertRows({}, 0, 0);
    _count = now;
    _shown.resize(_count);
    endInsertRows();
}

void MessageListModel::contentGrew(const ChatSessionPtr &chat, int messageIndex)
{
    if (!_chat || _chat != chat || messageIndex < 0 || messageIndex >= _count)
        return;
    emit messageGrew(messageIndex);
}

void MessageListModel::growthEnded(const ChatSessionPtr &chat, int messageIndex)
{
    if (!_chat || _chat != chat || messageIndex < 0 || messageIndex >= _count)
        return;
    // The record holds its text as UTF-8 again: read anew when next asked.
    if (messageIndex < _shown.size())
        _shown[messageIndex] = Shown();
    const QModelIndex changed = index(_count - 1 - messageIndex);
    emit dataChanged(changed, changed, {ContentRole});
}

void MessageListModel::refresh()
{
    setChat(_chat);
}

void MessageListModel::messagesReset(const ChatSessionPtr &chat)
{
    if (_chat == chat)
        refresh();
}
