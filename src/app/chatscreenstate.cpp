#include "chatscreenstate.h"

#include <algorithm>
#include <utility>

#include <QPointer>

#include "app/l10n.h"
#include "app/platform/clock.h"
#include "app/platform/debuglog.h"
#include "app/platform/preferencestore.h"
#include "app/platform/systeminfo.h"
#include "net/chatexchange.h"
#include "net/sendflow.h"
#include "voice/voicecontrols.h"
#include "net/upload.h"

ChatScreenState::ChatScreenState(const Platform &platform, const DeploymentSettings &deployment,
                                 L10n *l10n, QObject *parent)
    : QObject(parent)
    , _platform(platform)
    , _deployment(deployment)
    , _l10n(l10n)
    , _settingsStore(std::make_unique<SettingsStore>(*platform.preferences, *platform.secure,
                                                     deployment))
    , _historyStore(std::make_unique<HistoryStore>(*platform.preferences, *platform.clock))
    , _settings(Settings::defaults(deployment))
    , _inputController(new TextController(this))
    , _searchController(new TextController(this))
    , _messageModel(new MessageListModel(this))
    , _scrollController(new ScrollController(this))
{
    _render = new RenderActions(platform, l10n, nullptr, {}, this);
    connect(_render, &RenderActions::snackRequested, this, &ChatScreenState::snackRequested);
    _settingsActions = new SettingsActions(*this);
    _chatList = new ChatListActions(*this, this);
    _documentUpload = new DocumentUpload(*this);
    connect(_settingsStore.get(), &SettingsStore::tokenAdopted, this, &ChatScreenState::adoptToken);
    connect(_documentUpload, &DocumentUpload::uploadingChanged, this, &ChatScreenState::uploadProgressChanged);
    connect(_documentUpload, &DocumentUpload::progressChanged, this, &ChatScreenState::uploadProgressChanged);
}

ChatScreenState::~ChatScreenState() = default;

void ChatScreenState::initialise()
{
    QMetaObject::invokeMethod(this, &ChatScreenState::_loadData, Qt::QueuedConnection);
    connect(_scrollController, &ScrollController::offsetChanged, this,
            &ChatScreenState::_onScrollChanged);
    connect(_inputController, &TextController::textChanged, this,
            &ChatScreenState::onInputChanged);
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

void ChatScreenState::_loadData()
{
    PreferenceStore &prefs = *_platform.preferences;
    HistoryStore::Loaded loaded;
    if (!prefs.open()) {
        DebugLog::line(QStringLiteral("Preference store unavailable: ") + prefs.lastError());
        loaded.readError = prefs.lastError();
        loaded.sessions = _sessions;
        loaded.currentId = _currentSessionId;
    } else {
        loaded = _historyStore->load([this] { return _l10n->tr(QStringLiteral("new_chat")); });
    }
    // The token is read also when the store is closed: the secure entry
    // lives elsewhere, and an unread token must not be overwritten later.
    QPointer<ChatScreenState> self(this);
    _settingsStore->readToken([self, loaded](std::optional<QString> token) {
        if (self)
            self->applyLoaded(loaded, token);
    });
}

void ChatScreenState::applyLoaded(HistoryStore::Loaded loaded, std::optional<QString> token)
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

    const Stored<QString> storedLanguage =
        _platform.preferences->getString(QStringLiteral("app_language"));
    if (storedLanguage.failed() && !_settingsReadError)
        _settingsReadError = _platform.preferences->lastError();
    QString language = storedLanguage.value_or(QString());
    if (!storedLanguage) {
        const QString system = _platform.system ? _platform.system->localeLanguage() : QString();
        language = L10n::isSupported(system) ? system : QStringLiteral("en");
    }
    _l10n->setCurrent(language);
    _languageAtLoad = language;

    _historyReadError = loaded.readError;
    _sessions = loaded.sessions;
    _currentSessionId = loaded.currentId;
    _messageModel->setChat(_currentSession());

    emit settingsChanged();
    emit sessionsChanged();
    emit currentSessionChanged();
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
    for (const ChatSessionPtr &chat : std::as_const(_sessions)) {
        if (chat->id == _currentSessionId)
            return chat;
    }
    ChatSessionPtr chat =
        ChatSession::create(_platform.clock->nowMs(), _l10n->tr(QStringLiteral("new_chat")));
    _sessions.append(chat);
    _currentSessionId = chat->id;
    return chat;
}

QList<ChatMessage> &ChatScreenState::_messages()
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
    PreferenceStore &prefs = *_platform.preferences;
    if (!prefs.open()) {
        // Opening is not guarded: the caller learns of it through the log
        // line alone, as there is nothing else it could do.
        DebugLog::line(QStringLiteral("saveHistory failed (ignored): ") + prefs.lastError());
        if (done)
            done();
        return;
    }
    if (!historyReadable()) {
        DebugLog::line(QStringLiteral("saveHistory skipped: the stored chats could not be read: ")
                       + *_historyReadError);
        if (done)
            done();
        return;
    }
    _currentSession()->updatedAt = _platform.clock->nowMs();
    QString error;
    if (!_historyStore->save(_sessions, _currentSessionId, &error))
        DebugLog::line(QStringLiteral("saveHistory failed (ignored): ") + error);
    emit sessionsChanged();
    if (done)
        done();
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
        const QString error = QStringLiteral("the stored settings could not be read: ")
                              + *_settingsReadError;
        DebugLog::line(QStringLiteral("saveSettings skipped: ") + error);
        if (done)
            done(false, error);
        return;
    }
    _settingsStore->save(_settings, _l10n->current(), std::move(done));
}

bool ChatScreenState::historyReadable()
{
    if (!_historyReadError)
        return true;
    const HistoryStore::Loaded stored =
        _historyStore->load([this] { return _l10n->tr(QStringLiteral("new_chat")); });
    if (stored.readError) {
        _historyReadError = stored.readError;
        return false;
    }
    // The chats of this run stay as they are and in front; the stored ones
    // join them (the empty chat a load makes for an empty store is not one).
    DebugLog::line(QStringLiteral("The stored chats could be read now; they join this run's chats"));
    _historyReadError.reset();
    for (const ChatSessionPtr &chat : stored.sessions) {
        const bool known = std::any_of(_sessions.cbegin(), _sessions.cend(),
                                       [&](const ChatSessionPtr &c) { return c->id == chat->id; });
        if (!known && !(stored.madeNewChat && chat == stored.sessions.first()))
            _sessions.append(chat);
    }
    emit sessionsChanged();
    return true;
}

bool ChatScreenState::settingsReadable()
{
    if (!_settingsReadError)
        return true;
    Settings stored = _settingsAtLoad;
    QString error;
    const Stored<QString> storedLanguage =
        _platform.preferences->getString(QStringLiteral("app_language"));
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

void ChatScreenState::adoptToken(const std::optional<QString> &before,
                                 const std::optional<QString> &token)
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
    QPointer<ChatScreenState> self(this);
    _scrollController->afterNextFrame([self, force] {
        if (!self)
            return;
        self->jump(force);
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
    // arrived there (new content may still be laid out under it).
    QPointer<ChatScreenState> self(this);
    _scrollController->afterNextFrame([self, passes] {
        if (!self || !self->_scrollController->attached())
            return;
        if (self->_scrollController->offset() <= kBottomTolerance)
            return;
        self->jump(false);
        if (passes > 0)
            self->settle(passes - 1);
    });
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

int ChatScreenState::appendMessage(const ChatSessionPtr &chat, const ChatMessage &message)
{
    chat->messages.append(message);
    if (_messageModel->chat() == chat)
        _messageModel->messageAppended();
    return int(chat->messages.size()) - 1;
}

bool ChatScreenState::appendToMessage(const ChatSessionPtr &chat, int index, const QString &piece)
{
    if (index < 0 || index >= chat->messages.size())
        return false;
    chat->messages[index].appendContent(piece);
    if (_messageModel->chat() == chat)
        _messageModel->messageChanged(index);
    return true;
}

void ChatScreenState::_sendHttpRequest(const QString &text, bool stream,
                                       std::function<void(bool, int, const QString &)> done)
{
    ChatExchange::start(*this, text, stream, [done](const ChatExchange::Outcome &outcome) {
        if (done)
            done(outcome.ok, outcome.replyIndex, outcome.error);
    });
}

void ChatScreenState::_sendMessage()
{
    _sendMessage({});
}

void ChatScreenState::_sendMessage(std::function<void()> done)
{
    // A token that could not be read at start may be readable now; it
    // serves the next request, this one does not wait for it.
    _settingsStore->retryTokenRead();
    if (_loaded) {
        SendFlow::sendMessage(*this, std::move(done));
        return;
    }
    // Sent before the load: the message belongs in the loaded current chat
    // and goes to the configured server, so it waits for both. The field is
    // cleared as for any send; a draft typed meanwhile stays.
    const QString text = _inputController->text();
    if (isBlank(text)) {
        if (done)
            done();
        return;
    }
    _inputController->clear();
    whenLoaded([this, text, done = std::move(done)] {
        const QString draft = _inputController->text();
        _inputController->setText(text);
        SendFlow::sendMessage(*this, done);
        _inputController->setText(draft);
    });
}

void ChatScreenState::_executeNetworkRequestWithFallback(const QString &text, std::function<void()> done)
{
    SendFlow::executeWithFallback(*this, text, std::move(done));
}

void ChatScreenState::addSession(const ChatSessionPtr &chat)
{
    _sessions.append(chat);
    emit sessionsChanged();
}

void ChatScreenState::showSession(const QString &id)
{
    _currentSessionId = id;
    _messageModel->setChat(_currentSession());
    emit currentSessionChanged();
}

void ChatScreenState::setSessions(const ChatSessionList &sessions, const QString &currentId)
{
    const bool currentMoved = currentId != _currentSessionId;
    _sessions = sessions;
    _currentSessionId = currentId;
    _messageModel->setChat(_currentSession());
    emit sessionsChanged();
    if (currentMoved)
        emit currentSessionChanged();
}

void ChatScreenState::setSearchQuery(const QString &query)
{
    if (query == _searchQuery)
        return;
    _searchQuery = query;
    emit searchQueryChanged();
}

void ChatScreenState::_copyToClipboard(const QString &text)
{
    _render->_copyToClipboard(text);
}

void ChatScreenState::_uploadDocument()
{
    _uploadDocument({});
}

void ChatScreenState::_uploadDocument(std::function<void()> done)
{
    // The upload server and the token are the user's only after the load.
    whenLoaded([this, done = std::move(done)] { _documentUpload->start(done); });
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
    emit snackRequested(_l10n->tr(settings.streamingEnabled ? QStringLiteral("streaming_on")
                                                            : QStringLiteral("streaming_off")),
                        1000, false);
}

void ChatScreenState::_startOneShotListen()
{
    VoiceControls::tellUnavailable(*this);
}

void ChatScreenState::_toggleListening()
{
    VoiceControls::tellUnavailable(*this);
}
