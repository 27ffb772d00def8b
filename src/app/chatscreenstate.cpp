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
    , _platform(platform)
    , _deployment(deployment)
    , _l10n(l10n)
    , _storeStatus(new StoreStatus(platform.preferences->location(), this))
    , _settingsStore(std::make_unique<SettingsStore>(*platform.preferences, *platform.secure, deployment, _storeStatus))
    , _settings(Settings::defaults(deployment))
    , _inputController(new TextController(this))
    , _searchController(new TextController(this))
    , _history(new HistoryModel(*platform.preferences, *platform.clock, _storeStatus, this))
    , _messageModel(new MessageListModel(this))
    , _scrollController(new ScrollController(this))
{
    _network = new NetworkClient(this);
    _render = new RenderActions(platform, l10n, *_network, _images, {}, this);
    connect(_render, &RenderActions::snackRequested, this, &ChatScreenState::snackRequested);
    _settingsActions = new SettingsActions(*this);
    connect(_settingsActions, &SettingsActions::snackRequested, this, &ChatScreenState::snackRequested);
    _chatList =
        new ChatListActions({*_history, l10n, *platform.clock, platform.fileDialogs, *_inputController,
                             *_searchController, [this](std::function<void()> done) { _saveHistory(std::move(done)); }},
                            this);
    connect(_chatList, &ChatListActions::snackRequested, this, &ChatScreenState::snackRequested);
    connect(_chatList, &ChatListActions::waitingEnded, this, [this] { setLoading(false); });
    connect(_chatList, &ChatListActions::newestWanted, this, [this] { _scrollToBottom(true); });
    connect(_chatList, &ChatListActions::searchQueryChanged, this, &ChatScreenState::searchQueryChanged);
    // Once the stored chats are in, they are made ready for searching.
    connect(this, &ChatScreenState::loadFinished, _chatList->model(), &ChatListModel::prepareSearch);
    const ChatAccess chats{*_history, *_network, *l10n,
                           [this](std::function<void()> done) { _saveHistory(std::move(done)); }};
    _sendFlow =
        new SendFlow({chats, [this] { return chatServer(); },
                      [this](bool on, std::function<void(bool)> done) { switchStreaming(on, std::move(done)); }},
                     this);
    connect(_sendFlow, &SendFlow::waitingChanged, this, &ChatScreenState::setLoading);
    connect(_sendFlow, &SendFlow::scrollWanted, this, &ChatScreenState::_scrollToBottom);
    connect(_sendFlow, &SendFlow::replyGrew, this, [this](const ChatSessionPtr &chat) {
        setLoading(false);
        if (chat->id == currentSessionId())
            _scrollToBottom(false);
    });
    _documentUpload = new DocumentUpload({chats, platform.fileDialogs, [this] { return uploadServer(); }}, this);
    connect(_documentUpload, &DocumentUpload::snackRequested, this, &ChatScreenState::snackRequested);
    connect(_documentUpload, &DocumentUpload::waitingChanged, this, &ChatScreenState::setLoading);
    connect(_documentUpload, &DocumentUpload::scrollWanted, this, &ChatScreenState::_scrollToBottom);
    connect(_documentUpload, &DocumentUpload::uploadingChanged, this, &ChatScreenState::uploadProgressChanged);
    connect(_documentUpload, &DocumentUpload::progressChanged, this, &ChatScreenState::uploadProgressChanged);
    connect(_settingsStore.get(), &SettingsStore::tokenAdopted, this, &ChatScreenState::adoptToken);
    connect(_storeStatus, &StoreStatus::retryWanted, this, &ChatScreenState::retryFailedSaves);

    // The message actions follow the runs and the records of the chats; an
    // edit ends with its chat on the screen.
    connect(_sendFlow, &SendFlow::pendingChanged, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::messageAppended, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::messagesReset, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::chatsChanged, this, &ChatScreenState::messageActionsChanged);
    connect(_history, &HistoryModel::currentChanged, this, [this] {
        if (editing()) {
            _editIndex = -1;
            emit editingChanged();
        }
        emit messageActionsChanged();
    });

    // The message list shows the current chat and follows its changes.
    connect(_history, &HistoryModel::currentChanged, this, [this] {
        // The list is built again only for another chat: a load that also
        // replaced the chats has shown it already.
        if (_messageModel->chat() != _currentSession())
            _messageModel->setChat(_currentSession());
        emit currentSessionChanged();
    });
    connect(_history, &HistoryModel::chatsChanged, this, [this] {
        if (_messageModel->chat() != _currentSession())
            _messageModel->setChat(_currentSession());
    });
    connect(_history, &HistoryModel::messageAppended, this, [this](const ChatSessionPtr &chat) {
        if (_messageModel->chat() == chat)
            _messageModel->messageAppended();
    });
    connect(_history, &HistoryModel::messageGrew, this, [this](const ChatSessionPtr &chat, int index) {
        if (_messageModel->chat() == chat)
            _messageModel->contentGrew(index);
    });
    connect(_history, &HistoryModel::messagesReset, this, [this](const ChatSessionPtr &chat) {
        if (_messageModel->chat() == chat)
            _messageModel->refresh();
    });
    connect(_history, &HistoryModel::growthEnded, this, [this](const ChatSessionPtr &chat, int index) {
        if (_messageModel->chat() == chat)
            _messageModel->growthEnded(index);
    });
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
    connect(_scrollController, &ScrollController::offsetChanged, this, &ChatScreenState::_onScrollChanged);
    connect(_inputController, &TextController::textChanged, this, &ChatScreenState::onInputChanged);
    // The first frame shows the current chat; with no chats yet this makes
    // the placeholder chat that the load replaces.
    _messageModel->setChat(_currentSession());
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
    _settingsStore->readToken([pending, applyWhenBoth](std::optional<QString> token) {
        pending->token = std::move(token);
        applyWhenBoth();
    });
}

void ChatScreenState::applyLoaded(const HistoryStore::Loaded &loaded, std::optional<QString> token)
{
    Settings settings = _settings;
    settings.accessToken = token;
    QString settingsError;
    if (!_settingsStore->readInto(settings, &settingsError)) {
        DebugLog::line(QStringLiteral("Error reading settings: ") + settingsError);
        _settingsReadError = settingsError;
    }
    _settings = settings;
    _settingsAtLoad = settings;

    const Stored<QString> storedLanguage = _platform.preferences->getString(QStringLiteral("app_language"));
    if (storedLanguage.failed() && !_settingsReadError)
        _settingsReadError = _platform.preferences->lastError();
    QString language = storedLanguage.value_or(QString());
    if (!storedLanguage) {
        const QString system = _platform.system ? _platform.system->localeLanguage() : QString();
        language = L10n::isSupported(system) ? system : QStringLiteral("en");
    }
    _l10n->setCurrent(language);
    _languageAtLoad = language;

    // One state change: the chats, the current chat and the message list.
    _history->apply(loaded);

    emit settingsChanged();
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

const QList<ChatMessage> &ChatScreenState::_messages()
{
    return _currentSession()->messages;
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

void ChatScreenState::_saveSettings(std::function<void(bool, const QString &)> done)
{
    // The settings in memory are the built-in defaults until the load.
    if (!_loaded) {
        const QString error = QStringLiteral("the stored settings are not loaded yet");
        DebugLog::line(QStringLiteral("saveSettings skipped: ") + error);
        if (done)
            done(false, error);
        return;
    }
    if (!settingsReadable()) {
        const QString error = QStringLiteral("the stored settings could not be read: ") + *_settingsReadError;
        DebugLog::line(QStringLiteral("saveSettings skipped: ") + error);
        if (done)
            done(false, error);
        return;
    }
    _settingsStore->save(_settings, _l10n->current(), std::move(done));
}

bool ChatScreenState::settingsReadable()
{
    if (!_settingsReadError)
        return true;
    Settings stored = _settingsAtLoad;
    QString error;
    const Stored<QString> storedLanguage = _platform.preferences->getString(QStringLiteral("app_language"));
    if (!_settingsStore->readInto(stored, &error) || storedLanguage.failed()) {
        _settingsReadError = error.isEmpty() ? _platform.preferences->lastError() : error;
        return false;
    }
    // What the user changed in this run wins; the rest takes the stored value.
    Settings merged = _settings;
    auto adopt = [&](auto Settings::*field) {
        if (_settings.*field == _settingsAtLoad.*field)
            merged.*field = stored.*field;
    };
    adopt(&Settings::host);
    adopt(&Settings::port);
    adopt(&Settings::modelName);
    adopt(&Settings::streamingEnabled);
    adopt(&Settings::ragEnabled);
    adopt(&Settings::ragHost);
    adopt(&Settings::ragPort);
    adopt(&Settings::ragModelName);
    if (storedLanguage && _l10n->current() == _languageAtLoad)
        _l10n->setCurrent(*storedLanguage);
    DebugLog::line(QStringLiteral("The stored settings could be read now"));
    _settingsReadError.reset();
    _settingsAtLoad = stored;
    if (!(merged == _settings)) {
        _settings = merged;
        emit settingsChanged();
    }
    return true;
}

void ChatScreenState::adoptToken(const std::optional<QString> &before, const std::optional<QString> &token)
{
    // A token the user set meanwhile stays.
    if (_settings.accessToken != before)
        return;
    _settings.accessToken = token;
    emit settingsChanged();
}

bool ChatScreenState::_isRagConfigured() const
{
    return _settings.ragEnabled && !isBlank(_settings.ragHost);
}

QString ChatScreenState::_titleFromMessages(const QList<ChatMessage> &messages) const
{
    return ChatHistory::titleFromMessages(messages, _l10n->tr(QStringLiteral("new_chat")));
}

void ChatScreenState::_scrollToBottom(bool force)
{
    // Output must not pull back a user who has scrolled away.
    if (!force && !_isNearBottom)
        return;
    if (force)
        _isNearBottom = true;
    // One jump per frame however many pieces arrive before it.
    _scrollForced = _scrollForced || force;
    if (_scrollQueued)
        return;
    _scrollQueued = true;
    QPointer<ChatScreenState> self(this);
    _scrollController->afterNextFrame([self] {
        if (!self)
            return;
        self->_scrollQueued = false;
        self->jump(std::exchange(self->_scrollForced, false));
        self->settle(kSettlePasses);
    });
}

void ChatScreenState::jump(bool animate)
{
    if (!_scrollController->attached())
        return;
    _scrollController->jumpToNewest(animate);
}

void ChatScreenState::settle(int passes)
{
    // Once a frame, hold the view at the newest message until it has really
    // arrived there (new content may still be laid out under it). One chain
    // of checks runs at a time; a new request lengthens it.
    _settleChecks = std::max(_settleChecks, passes + 1);
    if (_settling)
        return;
    _settling = true;
    settleAfterFrame();
}

void ChatScreenState::settleAfterFrame()
{
    QPointer<ChatScreenState> self(this);
    _scrollController->afterNextFrame([self] {
        if (self)
            self->settleStep();
    });
}

void ChatScreenState::settleStep()
{
    if (!_scrollController->attached() || _scrollController->offset() <= kBottomTolerance || --_settleChecks < 0) {
        _settling = false;
        _settleChecks = 0;
        return;
    }
    jump(false);
    settleAfterFrame();
}

void ChatScreenState::_onScrollChanged()
{
    if (!_scrollController->attached())
        return;
    const qreal offset = _scrollController->offset();
    _isNearBottom = offset <= kFollowZone;
    const bool show = offset > kBottomTolerance;
    if (show != _showJumpToLatest) {
        _showJumpToLatest = show;
        emit showJumpToLatestChanged();
    }
}

void ChatScreenState::_onMetricsChanged()
{
    QPointer<ChatScreenState> self(this);
    _scrollController->afterNextFrame([self] {
        if (!self || !self->_scrollController->attached())
            return;
        if (self->_isNearBottom)
            self->_scrollToBottom(true);
        else
            self->_onScrollChanged();
    });
}

void ChatScreenState::setSettings(const Settings &settings)
{
    if (settings == _settings)
        return;
    _settings = settings;
    emit settingsChanged();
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
    return {
        {_settings.host, _settings.port, RequestBuilder::chatPath(), _settings.accessToken, _deployment.defaultHost},
        _settings.modelName,
        _settings.streamingEnabled};
}

UploadServer ChatScreenState::uploadServer() const
{
    return {{_settings.ragHost, _settings.ragPort, QStringLiteral("/upload-document/"), _settings.accessToken,
             _deployment.defaultHost, QStringLiteral("upload server")},
            _settings.ragModelName,
            _isRagConfigured()};
}

void ChatScreenState::switchStreaming(bool on, std::function<void(bool)> done)
{
    Settings settings = _settings;
    settings.streamingEnabled = on;
    setSettings(settings);
    _saveSettings([done = std::move(done)](bool saved, const QString &) { done(saved); });
}

ChatExchange *ChatScreenState::_sendHttpRequest(const QString &text, bool stream, const QString &chatId)
{
    return _sendFlow->exchange(text, stream, chatId.isEmpty() ? _currentSession()->id : chatId);
}

void ChatScreenState::_sendMessage()
{
    // A token that could not be read at start may be readable now; it
    // serves the next request, this one does not wait for it.
    _settingsStore->retryTokenRead();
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

SendRun *ChatScreenState::_executeNetworkRequestWithFallback(const QString &text, const QString &chatId)
{
    return _sendFlow->executeWithFallback(text, chatId.isEmpty() ? _currentSession()->id : chatId);
}

void ChatScreenState::addSession(const ChatSessionPtr &chat)
{
    _history->add(chat);
}

void ChatScreenState::showSession(const QString &id)
{
    _history->setCurrent(id);
}

void ChatScreenState::setSessions(const ChatSessionList &sessions, const QString &currentId)
{
    _history->replace(sessions, currentId);
}

void ChatScreenState::_copyToClipboard(const QString &text)
{
    _render->_copyToClipboard(text);
}

void ChatScreenState::_uploadDocument()
{
    // The upload server and the token are the user's only after the load.
    whenLoaded([this] { _documentUpload->start(); });
}

bool ChatScreenState::uploading() const
{
    return _documentUpload->uploading();
}

double ChatScreenState::uploadProgress() const
{
    return _documentUpload->progress();
}

void ChatScreenState::toggleStreaming()
{
    if (!_loaded) {
        // Flips the stored mode, not the built-in default.
        whenLoaded([this] { toggleStreaming(); });
        return;
    }
    Settings settings = _settings;
    settings.streamingEnabled = !settings.streamingEnabled;
    setSettings(settings);
    _saveSettings();
    emit snackRequested(
        _l10n->tr(settings.streamingEnabled ? QStringLiteral("streaming_on") : QStringLiteral("streaming_off")), 1000,
        false);
}

void ChatScreenState::_startOneShotListen()
{
    emit snackRequested(VoiceControls::unavailableText(*_l10n), 0, false);
}

void ChatScreenState::_toggleListening()
{
    emit snackRequested(VoiceControls::unavailableText(*_l10n), 0, false);
}
