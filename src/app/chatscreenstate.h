#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/scrollcontroller.h"
#include "app/scrollfollower.h"
#include "app/settingsactions.h"
#include "chat/chatlistactions.h"
#include "chat/messagelistmodel.h"
#include "net/networkclient.h"
#include "conversation/sendflow.h"
#include "conversation/documentupload.h"
#include "platform/platform.h"
#include "render/imageregistry.h"
#include "render/renderactions.h"
#include "store/chatsession.h"
#include "store/historymodel.h"
#include "store/historystore.h"
#include "store/settings.h"
#include "store/settingsmodel.h"
#include "store/storestatus.h"
#include "text/textcontroller.h"
#include "text/whitespace.h"

class L10n;
class ChatExchange;

// The state of the one chat screen: owns everything that lives for the whole
// run (settings, chats, the current chat, flags and text controllers) and the
// operations on it. QML views only bind to it and call it; the bodies of the
// operations live with their subsystems (the stores, the network exchange),
// which this object owns.
class ChatScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

    Q_PROPERTY(SettingsModel *settingsModel READ settingsModel CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool replyStoppable READ replyStoppable NOTIFY replyStoppableChanged)
    Q_PROPERTY(bool hasInputText READ hasInputText NOTIFY hasInputTextChanged)
    Q_PROPERTY(bool showJumpToLatest READ showJumpToLatest NOTIFY showJumpToLatestChanged)
    Q_PROPERTY(QString currentSessionId READ currentSessionId NOTIFY currentSessionChanged)
    Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(TextController *inputController READ inputController CONSTANT)
    Q_PROPERTY(TextController *searchController READ searchController CONSTANT)
    Q_PROPERTY(MessageListModel *messages READ messageModel CONSTANT)
    Q_PROPERTY(ScrollController *scrollController READ scrollController CONSTANT)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadFinished)
    Q_PROPERTY(RenderActions *render READ render CONSTANT)
    Q_PROPERTY(SettingsActions *settingsActions READ settingsActions CONSTANT)
    Q_PROPERTY(ChatListActions *chatList READ chatList CONSTANT)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadProgressChanged)
    Q_PROPERTY(double uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)
    Q_PROPERTY(StoreStatus *storeStatus READ storeStatus CONSTANT)
    Q_PROPERTY(int regenerableIndex READ regenerableIndex NOTIFY messageActionsChanged)
    Q_PROPERTY(int editableIndex READ editableIndex NOTIFY messageActionsChanged)
    Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)

public:
    ChatScreenState(const Platform &platform, const DeploymentSettings &deployment, L10n *l10n,
                    QObject *parent = nullptr);
    ~ChatScreenState() override;

    // The initialisation step: starts the load without waiting for it and
    // subscribes the input listener. The screen is drawn from the initial
    // values until the load applies the stored ones.
    void initialise();

    // --- fields -----------------------------------------------------------
    // The settings and the language, their loading and saving.
    SettingsModel *settingsModel() const { return _settingsModel; }
    // The one client of the run, for requests made beside the chat's own
    // (the connection settings ask the server for its models).
    NetworkClient *network() const { return _network; }
    // The installation's fixed values (the default host of that request).
    const DeploymentSettings &deployment() const { return _deployment; }
    const Settings &settings() const { return _settingsModel->values(); }
    bool hasAccessToken() const { return _settingsModel->hasAccessToken(); }
    bool streamingEnabled() const { return _settingsModel->streamingEnabled(); }
    bool isLoading() const { return _isLoading; }
    bool hasInputText() const { return _hasInputText; }
    bool showJumpToLatest() const { return _scrollFollower->showJumpToLatest(); }
    QString currentSessionId() const { return _history->currentId(); }
    QString searchQuery() const { return _chatList->searchQuery(); }
    TextController *inputController() const { return _inputController; }
    TextController *searchController() const { return _searchController; }
    MessageListModel *messageModel() const { return _messageModel; }
    ScrollController *scrollController() const { return _scrollController; }
    // Whether new output follows, and the jump-to-latest button.
    ScrollFollower *scrollFollower() const { return _scrollFollower; }
    const ChatSessionList &sessions() const { return _history->sessions(); }
    // The chats' owner: every change to a chat goes through it.
    HistoryModel *history() const { return _history; }
    // Whether the preference store works; the screen's notice binds to it.
    StoreStatus *storeStatus() const { return _storeStatus; }
    bool loaded() const { return _loaded; }

    // --- operations ---------------------------------------------------------
    void _loadData();

    // The chat on the screen; creates one when no chat has the current id.
    ChatSessionPtr _currentSession();

    // Writes all chats as they are at this moment; the writing happens off
    // this thread and `done` runs once it has ended (failures are logged and
    // otherwise ignored).
    void _saveHistory(std::function<void()> done = {});
    // Writes all settings; `done` gets whether the writes succeeded.
    void _saveSettings(std::function<void(bool ok, const QString &error)> done = {})
    {
        _settingsModel->save(std::move(done));
    }

    // Brings the newest message into view after the next frame; without
    // force only while the user has not scrolled away.
    Q_INVOKABLE void _scrollToBottom(bool force = false) { _scrollFollower->scrollToBottom(force); }
    // The streaming action of the bar: flips the mode, saves, tells the user.
    Q_INVOKABLE void toggleStreaming();
    // The dictate and voice-mode buttons.
    Q_INVOKABLE void _startOneShotListen();
    Q_INVOKABLE void _toggleListening();

    // Runs on every change of the list's position: keeps the two flags.
    void _onScrollChanged() { _scrollFollower->offsetChanged(); }
    // The window's size or insets changed (called by the view).
    Q_INVOKABLE void _onMetricsChanged() { _scrollFollower->metricsChanged(); }

    // The message views' operations: copying, saving a picture, opening a
    // link. Their notices come out as this state's snackRequested.
    RenderActions *render() const { return _render; }
    // The dialogs' save operations and the web-page launches.
    SettingsActions *settingsActions() const { return _settingsActions; }
    // The operations on the list of chats and the drawer's list.
    ChatListActions *chatList() const { return _chatList; }
    // Copies a text and says so (a bubble's long press, a code box's button).
    Q_INVOKABLE void _copyToClipboard(const QString &text) { _render->_copyToClipboard(text); }

    // The upload button's operation (see DocumentUpload, which says when
    // each upload has ended).
    Q_INVOKABLE void _uploadDocument();
    DocumentUpload *documentUpload() const { return _documentUpload; }
    // Whether an upload runs, and its bytes sent over bytes to send (0..1).
    bool uploading() const { return _documentUpload->uploading(); }
    double uploadProgress() const { return _documentUpload->progress(); }

    // Sends the text of the message input (Send button and Enter); the send
    // flow says when each run has ended.
    Q_INVOKABLE void _sendMessage();
    // Whether the current chat's reply may be stopped, and stopping it.
    bool replyStoppable() const;
    Q_INVOKABLE void stopReply();
    SendFlow *sendFlow() const { return _sendFlow; }
    // The message actions on the current chat (see SendFlow): the message
    // each applies to, -1 while none does.
    int regenerableIndex() const;
    int editableIndex() const;
    Q_INVOKABLE void _regenerate();
    // Puts the newest user message into the input; the next send replaces it.
    Q_INVOKABLE void _startEdit();
    Q_INVOKABLE void _cancelEdit();
    bool editing() const { return _editIndex >= 0; }
    // The embedded pictures of the messages; the window's engine serves them.
    const std::shared_ptr<ImageRegistry> &images() const { return _images; }

    // The whole-screen benchmark shortens the time limits.
    const ExchangeLimits &exchangeLimits() const { return _network->limits(); }
    void setExchangeLimits(const ExchangeLimits &limits) { _network->setLimits(limits); }

    void setLoading(bool loading);

signals:
    void settingsChanged();
    void isLoadingChanged();
    void replyStoppableChanged();
    void hasInputTextChanged();
    void showJumpToLatestChanged();
    void currentSessionChanged();
    void searchQueryChanged();
    void loadFinished();
    // A short notice at the bottom of the window; durationMs 0 means the
    // default duration.
    void snackRequested(const QString &text, int durationMs, bool error);
    void uploadProgressChanged();
    void messageActionsChanged();
    void editingChanged();

private:
    void onInputChanged();
    // A reply grew: the waiting indicator goes.
    void replyGrew();
    // Switching chats ends an edit; the actions follow the new chat.
    void endEditOnSwitch();
    void applyLoaded(const HistoryStore::Loaded &loaded, std::optional<QString> token);
    QString newChatTitle() const;
    // Marks the load applied and carries out what the user asked for before.
    void finishLoad();
    // Runs `action` now once the load has been applied, else right after it.
    void whenLoaded(std::function<void()> action);
    // The store status asks again for what failed to be written.
    void retryFailedSaves();
    ChatServer chatServer() const;
    UploadServer uploadServer() const;

    DeploymentSettings _deployment;
    L10n *_l10n;
    StoreStatus *_storeStatus;
    SettingsModel *_settingsModel;

    bool _isLoading = false;
    bool _hasInputText = false;
    TextController *_inputController;
    TextController *_searchController;
    HistoryModel *_history;
    MessageListModel *_messageModel;
    bool _loaded = false;
    // What the user asked for while the stored chats and settings were still
    // being read, in order.
    QList<std::function<void()>> _afterLoad;
    RenderActions *_render = nullptr;
    ChatListActions *_chatList = nullptr;
    SettingsActions *_settingsActions = nullptr;
    NetworkClient *_network;
    std::shared_ptr<ImageRegistry> _images = std::make_shared<ImageRegistry>();
    SendFlow *_sendFlow = nullptr;
    DocumentUpload *_documentUpload = nullptr;
    ScrollController *_scrollController;
    ScrollFollower *_scrollFollower;
    // The message being edited, or -1.
    int _editIndex = -1;
};
