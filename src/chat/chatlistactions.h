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

class Clock;
class FileDialogs;
class HistoryModel;
class L10n;
class TextController;

// The operations on the list of chats (new, switch, rename, delete, clear,
// export), the search query and the drawer's list model. Owned by the screen
// state, which relays its notices. Dialogs are asked for with signals; QML
// shows them and answers through the invokables below. The chat an answer
// applies to is the one found when the dialog was asked for.
class ChatListActions : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the screen state")
    Q_PROPERTY(ChatListModel *model READ model CONSTANT)

public:
    // What the operations work on.
    struct Collaborators
    {
        HistoryModel &history;
        const L10n *l10n; // the notices' texts and a new chat's title
        Clock &clock;
        FileDialogs *fileDialogs; // none: an export says it cannot
        TextController &input;    // the message draft, dropped with its chat
        TextController &search;   // the drawer's search field
        // Writes the chats; `done` runs once that has ended (or was skipped).
        std::function<void(std::function<void()> done)> save;
    };

    explicit ChatListActions(const Collaborators &with, QObject *parent = nullptr);
    ~ChatListActions() override;

    ChatListModel *model() const { return _model; }
    // The search field's text without white space at its ends.
    QString searchQuery() const { return _searchQuery; }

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
    // A short notice at the bottom of the window.
    void snackRequested(const QString &text, int durationMs, bool error);
    // Another chat is shown: no reply is awaited in it.
    void waitingEnded();
    // The newest message should come into view.
    void newestWanted();
    void searchQueryChanged();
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
    QString newChatTitle() const;
    void setSearchQuery(const QString &query);
    static void finish(const std::function<void()> &done);
    void exportFailed(const QString &error);

    HistoryModel &_history;
    const L10n *_l10n;
    Clock &_clock;
    FileDialogs *_fileDialogs;
    TextController &_input;
    TextController &_search;
    std::function<void(std::function<void()>)> _save;
    ChatListModel *_model;
    QString _searchQuery;
    QHash<QString, Pending> _renames;
    QHash<QString, Pending> _deletes;
    std::optional<Pending> _clear;
};
