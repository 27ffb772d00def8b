#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "chat/chatlistmodel.h"
#include "store/chatsession.h"

class ChatScreenState;

// The operations on the list of chats (new, switch, rename, delete, clear,
// export) and the drawer's list model. Owned by the screen state. Dialogs
// are asked for with signals; QML shows them and answers through the
// invokables below. The chat an answer applies to is the one found when the
// dialog was asked for.
class ChatListActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
    Q_PROPERTY(ChatListModel *model READ model CONSTANT)

public:
    explicit ChatListActions(ChatScreenState &state, QObject *parent = nullptr);
    ~ChatListActions() override;

    ChatListModel *model() const { return _model; }

    Q_INVOKABLE void _startNewChat();
    Q_INVOKABLE void _switchToSession(const QString &id);

    // The three operations that wait for a dialog; `done` runs once the
    // answer has been applied and saved (or was no).
    Q_INVOKABLE void _renameSession(const QString &id) { _renameSession(id, {}); }
    void _renameSession(const QString &id, std::function<void()> done);
    Q_INVOKABLE void _deleteSession(const QString &id) { _deleteSession(id, {}); }
    void _deleteSession(const QString &id, std::function<void()> done);
    Q_INVOKABLE void _clearChatWithConfirmation() { _clearChatWithConfirmation({}); }
    void _clearChatWithConfirmation(std::function<void()> done);

    // The dialogs' answers. Cancel, Escape and a tap outside all give no.
    Q_INVOKABLE void finishRename(const QString &id, const QString &text);
    Q_INVOKABLE void cancelRename(const QString &id);
    Q_INVOKABLE void confirmDelete(const QString &id);
    Q_INVOKABLE void cancelDelete(const QString &id);
    Q_INVOKABLE void confirmClear();
    Q_INVOKABLE void cancelClear();

    // Saves a chat as a text file chosen in the save dialog.
    Q_INVOKABLE void _exportChatHistory(const QString &id) { _exportChatHistory(id, {}); }
    void _exportChatHistory(const QString &id, std::function<void()> done);

    // The export's whole text for `chat`, exported at `nowMs` (local time).
    static QByteArray exportBytes(const ChatSession &chat, qint64 nowMs);
    static QString suggestedFileName(qint64 nowMs);

    static bool _sessionMatchesQuery(const ChatSession &chat, const QString &query);
    static std::optional<QString> _matchSnippet(const ChatSession &chat, const QString &query);

signals:
    // The drawer should close (if it is open).
    void closeDrawerRequested();
    // The dialogs QML shows; each is answered through the invokables above.
    void renameRequested(const QString &id, const QString &title);
    void deleteConfirmRequested(const QString &id, const QString &title);
    void clearConfirmRequested();

private:
    struct Pending
    {
        ChatSessionPtr chat;
        std::function<void()> done;
    };

    ChatSessionPtr find(const QString &id) const;
    static void finish(const std::function<void()> &done);
    void exportFailed(const QString &error);

    ChatScreenState &_state;
    ChatListModel *_model;
    QHash<QString, Pending> _renames;
    QHash<QString, Pending> _deletes;
    std::optional<Pending> _clear;
};
