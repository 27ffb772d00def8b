#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "app/scrollcontroller.h"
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

    Q_PROPERTY(QString host READ host NOTIFY settingsChanged)
    Q_PROPERTY(int port READ port NOTIFY settingsChanged)
    Q_PROPERTY(QString modelName READ modelName NOTIFY settingsChanged)
    Q_PROPERTY(bool hasAccessToken READ hasAccessToken NOTIFY settingsChanged)
    Q_PROPERTY(bool streamingEnabled READ streamingEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool ragEnabled READ ragEnabled NOTIFY settingsChanged)
    Q_PROPERTY(QString ragHost READ ragHost NOTIFY settingsChanged)
    Q_PROPERTY(int ragPort READ ragPort NOTIFY settingsChanged)
    Q_PROPERTY(QString ragModelName READ ragModelName NOTIFY settingsChanged)
    Q_PROPERTY(bool isRagConfigured READ _isRagConfigured NOTIFY settingsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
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
    QString host() const { return _settings.host; }
    int port() const { return _settings.port; }
    QString modelName() const { return _settings.modelName; }
    const std::optional<QString> &accessToken() const { return _settings.accessToken; }
    bool hasAccessToken() const { return _settings.accessToken && !isBlank(*_settings.accessToken); }
    bool streamingEnabled() const { return _settings.streamingEnabled; }
    bool ragEnabled() const { return _settings.ragEnabled; }
    QString ragHost() const { return _settings.ragHost; }
    int ragPort() const { return _settings.ragPort; }
    QString ragModelName() const { return _settings.ragModelName; }
    const Settings &settings() const { return _settings; }
    bool isLoading() const { return _isLoading; }
    bool hasInputText() const { return _hasInputText; }
    bool showJumpToLatest() const { return _showJumpToLatest; }
    bool isNearBottom() const { return _isNearBottom; }
    QString currentSessionId() const { return _history->currentId(); }
    QString searchQuery() const { return _chatList->searchQuery(); }
    TextController *inputController() const { return _inputController; }
    TextController *searchController() const { return _searchController; }
    MessageListModel *messageModel() const { return _messageModel; }
    ScrollController *scrollController() const { return _scrollController; }
    const ChatSessionList &sessions() const { return _history->sessions(); }
    // The chats' owner: every change to a chat goes through it.
    HistoryModel *history() const { return _history; }
    // Whether the preference store works; the screen's notice binds to it.
    StoreStatus *storeStatus() const { return _storeStatus; }
    bool loaded() const { return _loaded; }
    L10n *l10n() const { return _l10n; }
    const DeploymentSettings &deployment() const { return _deployment; }
    const Platform &platform() const { return _platform; }

    // --- operations ---------------------------------------------------------
    void _loadData();

    // The chat on the screen; creates one when no chat has the current id.
    ChatSessionPtr _currentSession();
    const QList<ChatMessage> &_messages();

    // Writes all chats as they are at this moment; the writing happens off
    // this thread and `done` runs once it has ended (failures are logged and
    // otherwise ignored).
    void _saveHistory(std::function<void()> done = {});
    // Writes all settings; `done` gets whether the writes succeeded.
    void _saveSettings(std::function<void(bool ok, const QString &error)> done = {});

    bool _isRagConfigured() const;
    QString _titleFromMessages(const QList<ChatMessage> &messages) const;

    // Brings the newest message into view after the next frame; without
    // force only while the user has not scrolled away.
    Q_INVOKABLE void _scrollToBottom(bool force = false);
    // The streaming action of the bar: flips the mode, saves, tells the user.
    Q_INVOKABLE void toggleStreaming();
    // The dictate and voice-mode buttons.
    Q_INVOKABLE void _startOneShotListen();
    Q_INVOKABLE void _toggleListening();

    // Runs on every change of the list's position: keeps the two flags.
    void _onScrollChanged();
    // The window's size or insets changed (called by the view).
    Q_INVOKABLE void _onMetricsChanged();

    // Scrolling constants (logical pixels).
    static constexpr qreal kFollowZone = 80;
    static constexpr qreal kBottomTolerance = 8;
    static constexpr int kSettlePasses = 6;

    // The message views' operations: copying, saving a picture, opening a
    // link. Their notices come out as this state's snackRequested.
    RenderActions *render() const { return _render; }
    // The dialogs' save operations and the web-page launches.
    SettingsActions *settingsActions() const { return _settingsActions; }
    // The operations on the list of chats and the drawer's list.
    ChatListActions *chatList() const { return _chatList; }
    // Copies a text and says so (a bubble's long press, a code box's button).
    Q_INVOKABLE void _copyToClipboard(const QString &text);

    // The upload button's operation (see DocumentUpload, which says when
    // each upload has ended).
    Q_INVOKABLE void _uploadDocument();
    DocumentUpload *documentUpload() const { return _documentUpload; }
    // Whether an upload runs, and its bytes sent over bytes to send (0..1).
    bool uploading() const;
    double uploadProgress() const;

    // One attempt at an exchange with the chat server (see ChatExchange),
    // which says how it ended. The reply goes into the chat `chatId`, the
    // current one when empty.
    ChatExchange *_sendHttpRequest(const QString &text, bool stream, const QString &chatId = {});
    // Sends the text of the message input (Send button and Enter); the send
    // flow says when each run has ended.
    Q_INVOKABLE void _sendMessage();
    // Sends a stored message's text again, falling back from streaming once.
    SendRun *_executeNetworkRequestWithFallback(const QString &text, const QString &chatId = {});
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
    // The program's one way to the servers.
    NetworkClient *network() const { return _network; }
    // The embedded pictures of the messages; the window's engine serves them.
    const std::shared_ptr<ImageRegistry> &images() const { return _images; }

    // Appends a chat to the list (not saved).
    void addSession(const ChatSessionPtr &chat);
    // Makes the chat with `id` the current one, in one state change.
    void showSession(const QString &id);
    // Replaces the list of chats and the current id in one state change.
    void setSessions(const ChatSessionList &sessions, const QString &currentId);

    const ExchangeLimits &exchangeLimits() const { return _network->limits(); }
    void setExchangeLimits(const ExchangeLimits &limits) { _network->setLimits(limits); }

    // Replaces the settings in one state change (used by the dialogs).
    void setSettings(const Settings &settings);
    void setLoading(bool loading);

signals:
    void settingsChanged();
    void isLoadingChanged();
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
    void jump(bool animate);
    void settle(int passes);
    void settleAfterFrame();
    void settleStep();
    void applyLoaded(const HistoryStore::Loaded &loaded, std::optional<QString> token);
    QString newChatTitle() const;
    // Marks the load applied and carries out what the user asked for before.
    void finishLoad();
    // Runs `action` now once the load has been applied, else right after it.
    void whenLoaded(std::function<void()> action);
    // After a failed read of the stored settings, reads them again; true
    // once what is in memory may be written back.
    bool settingsReadable();
    void adoptToken(const std::optional<QString> &before, const std::optional<QString> &token);
    void switchStreaming(bool on, std::function<void(bool saved)> done);
    // The store status asks again for what failed to be written.
    void retryFailedSaves();
    ChatServer chatServer() const;
    UploadServer uploadServer() const;

    Platform _platform;
    DeploymentSettings _deployment;
    L10n *_l10n;
    StoreStatus *_storeStatus;
    std::unique_ptr<SettingsStore> _settingsStore;

    bool _showJumpToLatest = false;
    bool _isNearBottom = true;
    bool _scrollQueued = false;
    bool _scrollForced = false;
    bool _settling = false;
    int _settleChecks = 0;
    Settings _settings;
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
    // Why the stored settings could not be read at start, until a later
    // read succeeds; nothing of theirs is written meanwhile.
    std::optional<QString> _settingsReadError;
    // The settings and language the load ended with, to tell what the user
    // changed from what a later read brings.
    Settings _settingsAtLoad;
    QString _languageAtLoad;
    RenderActions *_render = nullptr;
    ChatListActions *_chatList = nullptr;
    SettingsActions *_settingsActions = nullptr;
    NetworkClient *_network;
    std::shared_ptr<ImageRegistry> _images = std::make_shared<ImageRegistry>();
    SendFlow *_sendFlow = nullptr;
    DocumentUpload *_documentUpload = nullptr;
    ScrollController *_scrollController;
    // The message being edited, or -1.
    int _editIndex = -1;
};
