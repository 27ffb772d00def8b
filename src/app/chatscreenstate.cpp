#include "chatscreenstate.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include <QPointer>

#include "localization/l10n.h"
#include "conversation/chatexchange.h"
#include "net/requestbuilder.h"
#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/preferencestore.h"
#include "platform/systeminfo.h"
#include "voice/voicecontrols.h"

ChatScreenState::ChatScreenState(const Platform &platform, const DeploymentSettings &deployment, L10n *l10n,
                                 QObject *parent)
    : QObject(parent)
    , _deployment(deployment)
    , _l10n(l10n)
    , _storeStatus(new StoreStatus(platform.preferences->location(), this))
    , _settingsModel(new SettingsModel(
          {*platform.preferences, *platform.secure, platform.system, deployment, *l10n, _storeStatus}, this))
    , _inputController(new TextController(this))
    , _searchController(new TextController(this))
    , _history(new HistoryModel(*platform.preferences, *platform.clock, _storeStatus, this))
    , _messageModel(new MessageListModel(*_history, *l10n, this))
    , _scrollController(new ScrollController(this))
    , _scrollFollower(new ScrollFollower(*_scrollController, *_history, this))
{
    _network = new NetworkClient(this);
    _render = new RenderActions(platform, l10n, *_network, _images, {}, this);
    connect(_render, &RenderActions::snackRequested, this, &ChatScreenState::snackRequested);
    _render->selection()->setSource(_messageModel);
    _settingsActions = new SettingsActions(
        {*_settingsModel, *l10n, deployment, *platform.clock, platform.clipboard, platform.urlLauncher}, this);
    connect(_settingsActions, &SettingsActions::snackRequested, this, &ChatScreenState::snackRequested);
    _chatList =
        new ChatListActions({*_history, l10n, *platform.clock, platform.fileDialogs, *_inputController,
                             *_searchController, [this](std::function<void()> done) { _saveHistory(std::move(done)); }},
                            this);
    connect(_chatList, &ChatListActions::snackRequested, this, &ChatScreenState::snackRequested);
    connect(_chatList, &ChatListActions::waitingEnded, this, [this] { setLoading(false); });
    connect(_chatList, &ChatListActions::newestWanted, _scrollFollower, &ScrollFollower::scrollToNewest);
    connect(_chatList, &ChatListActions::searchQueryChanged, this, &ChatScreenState::searchQueryChanged);
    // Once the stored chats are in, they are made ready for searching.
    connect(this, &ChatScreenState::loadFinished, _chatList->model(), &ChatListModel::prepareSearch);
    const ChatAccess chats{*_history, *_network, *l10n,
                           [this](std::function<void()> done) { _saveHistory(std::move(done)); }};
    _sendFlow = new SendFlow(
        {chats, [this] { return chatServer(); },
         [this](bool on, std::function<void(bool)> done) { _settingsModel->setStreaming(on, std::move(done)); },
         [this](std::function<void()> done) { _scrollController->afterNextFrame(std::move(done)); }},
        this);
    connect(_sendFlow, &SendFlow::waitingChanged, this, &ChatScreenState::setLoading);
    connect(_sendFlow, &SendFlow::scrollWanted, _scrollFollower, &ScrollFollower::scrollToBottom);
    connect(_sendFlow, &SendFlow::replyGrew, this, &ChatScreenState::replyGrew);
    connect(_sendFlow, &SendFlow::replyGrew, _scrollFollower, &ScrollFollower::replyGrew);
    connect(_sendFlow, &SendFlow::stoppableChanged, this, &ChatScreenState::replyStoppableChanged);
    connect(this, &ChatScreenState::currentSessionChanged, this, &ChatScreenState::replyStoppableChanged);
    _documentUpload = new DocumentUpload({chats, platform.fileDialogs, [this] { return uploadServer(); }}, this);
    connect(_documentUpload, &DocumentUpload::snackRequested, this, &ChatScreenState::snackRequested);
    connect(_documentUpload, &DocumentUpload::waitingChanged, this, &ChatScreenState::setLoading);
    connect(_documentUpload, &DocumentUpload::scrollWanted, _scrollFollower, &ScrollFollower::scrollToBottom);
    connect(_documentUpload, &DocumentUpload::uploadingChanged, this, &ChatScreenState::uploadProgressChanged);
    connect(_documentUpload, &DocumentUpload::progressChanged, this, &ChatScreenState::uploadProgressChanged);
    connect(_settingsModel, &SettingsModel::changed, this, &ChatScreenState::settingsChanged);
    connect(_storeStatus, &StoreStatus::retryWanted, this, &ChatScreenState::retryFailedSaves);

    connect(_history, &HistoryModel::currentChanged, this, &ChatScreenState::currentSessionChanged);
    connect(_scrollFollower, &ScrollFollower::showJumpToLatestChanged, this, &ChatScreenState::showJumpToLatestChanged);
    // The message actions follow the runs and the records of the chats; an
    // edit ends with its chat on the screen.
    connect(_sendFlow, &SendFlow::pendingChanged, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::messageAppended, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::messagesReset, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::chatsChanged, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::currentChanged, this, &ChatScreenState::endEditOnSwitch);
}

ChatScreenState::~ChatScreenState()
{
    // The subsystems go before what they were given: a send or an upload
    // still running ends while the history model and the network client
    // exist.
    delete _documentUpload;
    delete _sendFlow;
    delete _chatList;
    delete _render;
}

void ChatScreenState::initialise()
{
    // On the store thread the read costs this thread nothing, so it starts at
    // once, while the window is being built; without one it waits for the
    // first turn of the event loop.
    if (_history->threaded())
        _loadData();
    else
        QMetaObject::invokeMethod(this, &ChatScreenState::_loadData, Qt::QueuedConnection);
    connect(_scrollController, &ScrollController::offsetChanged, _scrollFollower, &ScrollFollower::offsetChanged);
    connect(_inputController, &TextController::textChanged, this, &ChatScreenState::onInputChanged);
    // The first frame shows the current chat; with no chats yet this makes
    // the placeholder chat that the load replaces.
    _messageModel->showCurrent();
}

void ChatScreenState::onInputChanged()
{
    const bool has = !isBlank(_inputController->text());
    if (has == _hasInputText)
        return;
    _hasInputText = has;
    emit hasInputTextChanged();
}

QString ChatScreenState::newChatTitle() const
{
    return _l10n->tr(QStringLiteral("new_chat"));
}

void ChatScreenState::_loadData()
{
    // The chats are read and decoded on the store thread; the window keeps
    // drawing meanwhile. The token is read at the same time, also when the
    // store cannot be opened: the secure entry lives elsewhere, and an unread
    // token must not be overwritten later.
    struct Pending
    {
        std::optional<HistoryStore::Loaded> chats;
        std::optional<std::optional<QString>> token;
    };
    auto pending = std::make_shared<Pending>();
    QPointer<ChatScreenState> self(this);
    const auto applyWhenBoth = [self, pending] {
        if (self && pending->chats && pending->token)
            self->applyLoaded(*pending->chats, *pending->token);
    };
    _history->read(newChatTitle(), [pending, applyWhenBoth](HistoryStore::Loaded loaded) {
        pending->chats = std::move(loaded);
        applyWhenBoth();
    });
    _settingsModel->readToken([pending, applyWhenBoth](std::optional<QString> token) {
        pending->token = std::move(token);
        applyWhenBoth();
    });
}

void ChatScreenState::applyLoaded(const HistoryStore::Loaded &loaded, std::optional<QString> token)
{
    // A store that cannot be opened ends the load: the screen keeps its
    // initial settings and language, and takes no token either.
    if (loaded.cannotOpen)
        _settingsModel->keepInitial(loaded.readError.value_or(QString()));
    else
        _settingsModel->load(std::move(token));
    // One state change: the chats, the current chat and the message list.
    _history->apply(loaded);

    _scrollToBottom(true);
    finishLoad();
}

void ChatScreenState::finishLoad()
{
    _loaded = true;
    emit loadFinished();
    const QList<std::function<void()>> waiting = std::exchange(_afterLoad, {});
    for (const std::function<void()> &action : waiting)
        action();
}

void ChatScreenState::whenLoaded(std::function<void()> action)
{
    if (_loaded)
        action();
    else
        _afterLoad.append(std::move(action));
}

ChatSessionPtr ChatScreenState::_currentSession()
{
    return _history->current(newChatTitle());
}

void ChatScreenState::_saveHistory(std::function<void()> done)
{
    // Until the stored chats are in, the chats in memory are only the
    // placeholder: writing them would replace every stored chat.
    if (!_loaded) {
        DebugLog::line(QStringLiteral("saveHistory skipped: the stored chats are not loaded yet"));
        if (done)
            done();
        return;
    }
    _history->saveIfReadable(newChatTitle(), std::move(done));
}

void ChatScreenState::retryFailedSaves()
{
    using Part = StoreStatus::Part;
    if (_storeStatus->failing(Part::HistoryRead) || _storeStatus->failing(Part::HistoryWrite))
        _saveHistory();
    if (_storeStatus->failing(Part::SettingsRead) || _storeStatus->failing(Part::SettingsWrite))
        _saveSettings();
}

void ChatScreenState::replyGrew()
{
    setLoading(false);
}

void ChatScreenState::setLoading(bool loading)
{
    if (loading == _isLoading)
        return;
    _isLoading = loading;
    emit isLoadingChanged();
}

ChatServer ChatScreenState::chatServer() const
{
    const Settings &s = settings();
    return {{s.host, s.port, RequestBuilder::chatPath(), s.accessToken, _deployment.defaultHost},
            s.modelName,
            s.streamingEnabled};
}

UploadServer ChatScreenState::uploadServer() const
{
    const Settings &s = settings();
    return {{s.ragHost, s.ragPort, QStringLiteral("/upload-document/"), s.accessToken, _deployment.defaultHost,
             QStringLiteral("upload server")},
            s.ragModelName,
            _settingsModel->isRagConfigured()};
}

bool ChatScreenState::replyStoppable() const
{
    return _sendFlow->stoppable(currentSessionId());
}

void ChatScreenState::stopReply()
{
    _sendFlow->stop(currentSessionId());
}

void ChatScreenState::_sendMessage()
{
    // A token that could not be read at start may be readable now; it
    // serves the next request, this one does not wait for it.
    _settingsModel->retryTokenRead();
    const QString text = trimWhiteSpace(_inputController->text());
    if (text.isEmpty())
        return;
    _inputController->clear();
    if (editing()) {
        const int index = std::exchange(_editIndex, -1);
        emit editingChanged();
        // Should the chat have changed meanwhile, the text goes as a new message.
        if (_sendFlow->sendEdited(text, _currentSession(), index))
            return;
    }
    // Sent before the load, the message belongs in the loaded current chat
    // and goes to the configured server, so it waits for both. A draft
    // typed meanwhile stays in the field.
    whenLoaded([this, text] { _sendFlow->sendMessage(text, _currentSession()); });
}

int ChatScreenState::regenerableIndex() const
{
    const ChatSessionPtr &chat = _messageModel->chat();
    return chat && !_sendFlow->pending(chat->id) ? SendFlow::regenerableIndex(*chat) : -1;
}

int ChatScreenState::editableIndex() const
{
    const ChatSessionPtr &chat = _messageModel->chat();
    return chat && !_sendFlow->pending(chat->id) ? SendFlow::editableIndex(*chat) : -1;
}

void ChatScreenState::_regenerate()
{
    if (regenerableIndex() >= 0)
        _sendFlow->regenerate(_currentSession());
}

void ChatScreenState::_startEdit()
{
    const int index = editableIndex();
    if (index < 0)
        return;
    _inputController->setText(_currentSession()->messages[index].content());
    _editIndex = index;
    emit editingChanged();
}

void ChatScreenState::_cancelEdit()
{
    if (!editing())
        return;
    _editIndex = -1;
    _inputController->clear();
    emit editingChanged();
}

void ChatScreenState::endEditOnSwitch()
{
    if (editing()) {
        _editIndex = -1;
        emit editingChanged();
    }
    emit messageActionsChanged();
}

void ChatScreenState::_uploadDocument()
{
    // The upload server and the token are the user's only after the load.
    whenLoaded([this] { _documentUpload->start(); });
}

void ChatScreenState::toggleStreaming()
{
    // Before the load this flips the stored mode, not the built-in default.
    whenLoaded([this] { _settingsActions->toggleStreaming(); });
}

void ChatScreenState::_startOneShotListen()
{
    emit snackRequested(VoiceControls::unavailableText(*_l10n), 0, false);
}

void ChatScreenState::_toggleListening()
{
    emit snackRequested(VoiceControls::unavailableText(*_l10n), 0, false);
}
