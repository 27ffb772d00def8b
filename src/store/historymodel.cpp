#include "historymodel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <unordered_set>
#include <utility>
#include <vector>

#include <QThread>

#include "platform/clock.h"
#include "platform/debuglog.h"
#include "platform/preferencestore.h"
#include "store/storestatus.h"
#include "store/storethread.h"

// The newest save waiting for the store thread.
struct HistoryModelLatest
{
    std::mutex mutex;
    std::optional<quint64> serial;
    ChatSnapshot chats;
    QString currentId;
    bool keepAside = false;
};

// What the decoding thread shares with the model.
struct HistoryModelDecoding
{
    // The chats' sources in the order to decode them; not changed once the
    // thread runs.
    std::vector<std::shared_ptr<const ChatSource>> order;
    std::atomic<bool> stop{false};

    std::mutex mutex;
    // Guarded by `mutex`: sources wanted next, what was decoded and not yet
    // taken, how it ended, and whether a take is on its way.
    std::vector<std::shared_ptr<const ChatSource>> urgent;
    std::vector<std::pair<std::shared_ptr<const ChatSource>, QList<ChatMessage>>> done;
    std::optional<QString> failure;
    bool finished = false;
    bool takePosted = false;
};

HistoryModel::HistoryModel(PreferenceStore &prefs, Clock &clock, StoreStatus *status, QObject *parent)
    : QObject(parent)
    , _prefs(prefs)
    , _clock(clock)
    , _status(status)
    , _latest(std::make_shared<HistoryModelLatest>())
    , _thread(std::make_unique<StoreThread>(prefs.connectAgain(), prefs))
    , _threaded(_thread->threaded())
{
    _thread->setIdleTask(kFoldWhenQuietFor, [this](PreferenceStore &store) { fold(store, false); });
}

HistoryModel::~HistoryModel()
{
    // Chats not decoded yet are written from their stored text, so nothing
    // waits for the decoding.
    stopDecoding();
    // At the end of a run the chats' key alone holds every chat, for a later
    // run of any version and for whoever copies the key.
    _thread->post([this](PreferenceStore &store) { fold(store, true); });
    // Joins the store thread after it has written every save asked for.
    _thread.reset();
}

bool HistoryModel::threaded() const
{
    return _threaded;
}

ChatSessionPtr HistoryModel::find(const QString &id) const
{
    for (const ChatSessionPtr &chat : _sessions) {
        if (chat->id == id)
            return chat;
    }
    return nullptr;
}

ChatSessionPtr HistoryModel::current(const QString &newChatTitle)
{
    // When the current id matches no chat, a new one is made with the clock's milliseconds as its
    // id: 5000 gives "5000".
    if (ChatSessionPtr chat = find(_currentId))
        return chat;
    ChatSessionPtr chat = ChatSession::create(_clock.nowMs(), newChatTitle);
    _sessions.append(chat);
    _currentId = chat->id;
    return chat;
}

// --- loading ---------------------------------------------------------------------

void HistoryModel::read(const QString &newChatTitle, std::function<void(HistoryStore::Loaded)> done)
{
    const bool threaded = _threaded;
    Clock &clock = _clock;
    _thread->post([this, threaded, &clock, newChatTitle, done = std::move(done)](PreferenceStore &store) {
        HistoryStore::Loaded loaded;
        if (!store.open()) {
            DebugLog::line(QStringLiteral("Preference store unavailable: ") + store.lastError());
            loaded.readError = store.lastError();
            loaded.cannotOpen = true;
        } else {
            HistoryStore history(store, clock, _written, limits());
            history.decodeHeadsOnly(true);
            loaded = history.load([&newChatTitle] { return newChatTitle; });
        }
        // The chat on screen comes with its messages.
        for (const ChatSessionPtr &chat : std::as_const(loaded.sessions)) {
            if (chat->id != loaded.currentId)
                continue;
            try {
                const std::shared_ptr<const ChatSource> source = chat->source;
                ChatHistory::decodeInPlace(*chat);
                if (source)
                    HistoryStore::learnDecoded(_written, {{source, chat->messages}});
            } catch (const std::exception &e) {
                DebugLog::line(QStringLiteral("Error loading sessions: ") + QString::fromUtf8(e.what()));
                loaded.sessions = {ChatSession::create(clock.nowMs(), newChatTitle)};
                loaded.currentId = loaded.sessions.first()->id;
                loaded.madeNewChat = true;
                loaded.unreadable = true;
                _written = HistoryStore::Written();
            }
            break;
        }
        if (!threaded) {
            done(std::move(loaded));
            return;
        }
        QMetaObject::invokeMethod(
            this, [done, loaded = std::move(loaded)] { done(loaded); }, Qt::QueuedConnection);
    });
    _readTitle = newChatTitle;
}

void HistoryModel::apply(const HistoryStore::Loaded &loaded)
{
    _readError = loaded.readError;
    _unreadable = loaded.unreadable;
    reportRead(loaded.readError, loaded.cannotOpen);
    // A store that could not even be opened gives no chats: the ones on
    // screen stay.
    if (!loaded.sessions.isEmpty()) {
        stopDecoding();
        _sessions = loaded.sessions;
        _currentId = loaded.currentId;
        // Before the signals, so that those who hear them know which chats
        // wait for their messages.
        startDecoding();
    }
    emit chatsChanged();
    emit currentChanged();
}

void HistoryModel::startDecoding()
{
    ChatSessionList waiting;
    for (const ChatSessionPtr &chat : std::as_const(_sessions)) {
        if (!chat->decoded())
            waiting.append(chat);
    }
    if (waiting.isEmpty())
        return;
    // Newest first: the drawer's top rows are the likeliest to be opened.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const ChatSessionPtr &a, const ChatSessionPtr &b) { return a->updatedAt > b->updatedAt; });
    auto decoding = std::make_shared<HistoryModelDecoding>();
    decoding->order.reserve(size_t(waiting.size()));
    _bySource.clear();
    _bySource.reserve(waiting.size());
    for (const ChatSessionPtr &chat : std::as_const(waiting)) {
        decoding->order.push_back(chat->source);
        _bySource.insert(chat->source.get(), chat);
    }
    _decoding = decoding;
    const auto post = [this, decoding] {
        // Called with the mutex held.
        if (std::exchange(decoding->takePosted, true))
            return;
        QMetaObject::invokeMethod(this, &HistoryModel::takeDecoded, Qt::QueuedConnection);
    };
    _decoder = QThread::create([decoding, post] {
        std::unordered_set<const ChatSource *> seen;
        size_t next = 0;
        while (!decoding->stop) {
            std::shared_ptr<const ChatSource> source;
            {
                std::lock_guard lock(decoding->mutex);
                while (!source && !decoding->urgent.empty()) {
                    source = std::move(decoding->urgent.back());
                    decoding->urgent.pop_back();
                    if (seen.count(source.get()))
                        source.reset();
                }
            }
            while (!source && next < decoding->order.size()) {
                source = decoding->order[next++];
                if (seen.count(source.get()))
                    source.reset();
            }
            if (!source)
                break;
            seen.insert(source.get());
            try {
                QList<ChatMessage> messages = ChatHistory::decodeMessages(*source);
                std::lock_guard lock(decoding->mutex);
                decoding->done.emplace_back(std::move(source), std::move(messages));
                post();
            } catch (const std::exception &e) {
                std::lock_guard lock(decoding->mutex);
                decoding->failure = QString::fromUtf8(e.what());
                post();
                return;
            }
        }
        std::lock_guard lock(decoding->mutex);
        decoding->finished = true;
        post();
    });
    _decoder->setObjectName(QStringLiteral("velmok-decode"));
    _decoder->start(QThread::LowPriority);
}

void HistoryModel::decodeForChange(const ChatSessionPtr &chat)
{
    // A change works on the messages: a chat still in the stored text gets
    // them here first (the decoding thread then passes it by), or a change
    // would be made to no messages and then lost behind the stored ones.
    if (chat->decoded())
        return;
    const std::shared_ptr<const ChatSource> source = chat->source;
    try {
        ChatHistory::decodeInPlace(*chat);
    } catch (const std::exception &e) {
        // As when the decoding thread finds them unusable.
        decodingFailed(QString::fromUtf8(e.what()));
        return;
    }
    storeLearns({{source, chat->messages}});
    emit chatsDecoded({chat});
}

void HistoryModel::storeLearns(HistoryStore::Decoded decoded)
{
    if (decoded.isEmpty())
        return;
    // What the store is known to hold is kept on the store thread.
    _thread->post(
        [this, decoded = std::move(decoded)](PreferenceStore &) { HistoryStore::learnDecoded(_written, decoded); });
}

void HistoryModel::stopDecoding()
{
    if (!_decoder)
        return;
    _decoding->stop = true;
    _decoder->wait();
    delete std::exchange(_decoder, nullptr);
    _decoding.reset();
    _bySource.clear();
}

void HistoryModel::takeDecoded()
{
    if (!_decoding)
        return;
    std::vector<std::pair<std::shared_ptr<const ChatSource>, QList<ChatMessage>>> done;
    std::optional<QString> failure;
    bool finished = false;
    {
        std::lock_guard lock(_decoding->mutex);
        done.swap(_decoding->done);
        failure = _decoding->failure;
        finished = _decoding->finished;
        _decoding->takePosted = false;
    }
    ChatSessionList decoded;
    HistoryStore::Decoded learned;
    for (auto &[source, messages] : done) {
        const ChatSessionPtr chat = _bySource.take(source.get()).lock();
        if (!chat || chat->source != source)
            continue;
        chat->messages = std::move(messages);
        chat->source.reset();
        decoded.append(chat);
        learned.append({source, chat->messages});
    }
    storeLearns(std::move(learned));
    if (!decoded.isEmpty()) {
        emit chatsDecoded(decoded);
        QList<std::function<void()>> ready;
        for (auto it = _decodeWaiters.begin(); it != _decodeWaiters.end();) {
            const ChatSessionPtr chat = it->first.lock();
            if (!chat || chat->decoded()) {
                ready.append(std::move(it->second));
                it = _decodeWaiters.erase(it);
            } else {
                ++it;
            }
        }
        for (const std::function<void()> &action : std::as_const(ready))
            action();
    }
    if (failure) {
        decodingFailed(*failure);
        return;
    }
    if (!finished)
        return;
    stopDecoding();
    runDecodeWaiters();
    emit allChatsDecoded();
}

void HistoryModel::runDecodeWaiters()
{
    QList<std::function<void()>> all;
    for (auto &waiter : _decodeWaiters)
        all.append(std::move(waiter.second));
    _decodeWaiters.clear();
    all.append(std::exchange(_allDecodedWaiters, {}));
    for (const std::function<void()> &action : std::as_const(all))
        action();
}

void HistoryModel::decodingFailed(const QString &error)
{
    DebugLog::line(QStringLiteral("Error loading sessions: ") + error);
    stopDecoding();
    // As when the stored chats cannot be read at all: one new chat, and the
    // stored text is put aside by the next save rather than overwritten.
    _unreadable = true;
    const ChatSessionPtr chat = ChatSession::create(_clock.nowMs(), _readTitle);
    _sessions = {chat};
    _currentId = chat->id;
    emit chatsChanged();
    emit currentChanged();
    runDecodeWaiters();
    emit allChatsDecoded();
}

void HistoryModel::whenDecoded(const ChatSessionPtr &chat, std::function<void()> action)
{
    if (!chat->decoded() && !_decoding) {
        // No decoding runs for it any more (the chats were replaced since):
        // decoded here, so that the action never sees it without messages.
        try {
            const std::shared_ptr<const ChatSource> source = chat->source;
            ChatHistory::decodeInPlace(*chat);
            storeLearns({{source, chat->messages}});
            emit chatsDecoded({chat});
        } catch (const std::exception &e) {
            // It stays as stored (a save writes it back unchanged); what
            // needed it does not happen.
            DebugLog::line(QStringLiteral("Error loading sessions: ") + QString::fromUtf8(e.what()));
            return;
        }
    }
    if (chat->decoded()) {
        action();
        return;
    }
    _decodeWaiters.append({chat, std::move(action)});
    std::lock_guard lock(_decoding->mutex);
    _decoding->urgent.push_back(chat->source);
}

void HistoryModel::whenAllDecoded(std::function<void()> action)
{
    if (!_decoding) {
        action();
        return;
    }
    _allDecodedWaiters.append(std::move(action));
}

bool HistoryModel::readable(const QString &newChatTitle)
{
    if (!_readError)
        return true;
    if (!_prefs.open()) {
        _readError = _prefs.lastError();
        reportRead(_readError, true);
        return false;
    }
    const HistoryStore::Loaded stored = HistoryStore(_prefs, _clock).load([&newChatTitle] { return newChatTitle; });
    if (stored.readError) {
        _readError = stored.readError;
        reportRead(_readError, false);
        return false;
    }
    DebugLog::line(QStringLiteral("The stored chats could be read now; they join this run's chats"));
    _readError.reset();
    reportRead(std::nullopt, false);
    if (stored.unreadable)
        _unreadable = true;
    for (const ChatSessionPtr &chat : stored.sessions) {
        if (!find(chat->id) && !(stored.madeNewChat && chat == stored.sessions.first()))
            _sessions.append(chat);
    }
    emit chatsChanged();
    return true;
}

// --- changes ---------------------------------------------------------------------

int HistoryModel::append(const ChatSessionPtr &chat, const ChatMessage &message)
{
    decodeForChange(chat);
    chat->messages.append(message);
    const int index = int(chat->messages.size()) - 1;
    emit messageAppended(chat, index);
    return index;
}

bool HistoryModel::grow(const ChatSessionPtr &chat, int index, const QString &piece)
{
    decodeForChange(chat);
    if (index < 0 || index >= chat->messages.size())
        return false;
    chat->messages[index].appendContent(piece);
    emit messageGrew(chat, index);
    return true;
}

void HistoryModel::endGrowth(const ChatSessionPtr &chat, int index)
{
    if (index < 0 || index >= chat->messages.size())
        return;
    // Held as UTF-8 again from now on, half the room of the text.
    chat->messages[index].finishGrowth();
    emit growthEnded(chat, index);
}

void HistoryModel::rename(const ChatSessionPtr &chat, const QString &title)
{
    chat->title = title;
    emit chatChanged(chat);
}

bool HistoryModel::removeLast(const ChatSessionPtr &chat)
{
    decodeForChange(chat);
    if (chat->messages.isEmpty())
        return false;
    chat->messages.removeLast();
    emit messagesReset(chat);
    return true;
}

bool HistoryModel::replaceAndTruncate(const ChatSessionPtr &chat, int index, const QString &text)
{
    decodeForChange(chat);
    if (index < 0 || index >= chat->messages.size())
        return false;
    chat->messages[index].setContent(text);
    chat->messages.resize(index + 1);
    emit messagesReset(chat);
    return true;
}

void HistoryModel::clear(const ChatSessionPtr &chat, const QString &title)
{
    // Nothing of the stored messages stays, decoded or not.
    chat->source.reset();
    chat->messages.clear();
    chat->title = title;
    emit messagesReset(chat);
    emit chatChanged(chat);
}

void HistoryModel::add(const ChatSessionPtr &chat)
{
    _sessions.append(chat);
    emit chatsChanged();
}

void HistoryModel::setCurrent(const QString &id)
{
    _currentId = id;
    emit currentChanged();
}

void HistoryModel::replace(const ChatSessionList &sessions, const QString &currentId)
{
    // Compared before the assignment below, which would make the two ids equal.
    const bool currentMoved = currentId != _currentId;
    _sessions = sessions;
    _currentId = currentId;
    emit chatsChanged();
    if (currentMoved)
        emit currentChanged();
}

// --- saving ----------------------------------------------------------------------

void HistoryModel::reportRead(const std::optional<QString> &error, bool cannotOpen)
{
    if (!_status)
        return;
    if (!error)
        _status->succeeded(StoreStatus::Part::HistoryRead);
    else
        _status->failed(StoreStatus::Part::HistoryRead,
                        cannotOpen ? StoreStatus::Problem::CannotOpen : StoreStatus::Problem::CannotRead);
}

void HistoryModel::saveIfReadable(const QString &newChatTitle, std::function<void()> done)
{
    if (!_prefs.open()) {
        // The chats stay in memory; the store status has the retry.
        DebugLog::line(QStringLiteral("saveHistory failed (ignored): ") + _prefs.lastError());
        if (_status)
            _status->failed(StoreStatus::Part::HistoryWrite, StoreStatus::Problem::CannotOpen);
        if (done)
            done();
        return;
    }
    if (!readable(newChatTitle)) {
        DebugLog::line(QStringLiteral("saveHistory skipped: the stored chats could not be read: ") + *_readError);
        if (done)
            done();
        return;
    }
    // The chat on screen exists in what is written, even when none had the
    // current id.
    current(newChatTitle);
    save(std::move(done));
}

void HistoryModel::save(std::function<void()> done)
{
    if (ChatSessionPtr chat = find(_currentId)) {
        chat->updatedAt = _clock.nowMs();
        emit chatChanged(chat);
    }
    const quint64 serial = ++_lastSerial;
    if (done)
        _waiting.append({serial, std::move(done)});
    {
        std::lock_guard lock(_latest->mutex);
        _latest->serial = serial;
        _latest->chats = ChatHistory::snapshot(_sessions);
        _latest->currentId = _currentId;
        // A copy asked for by a save that was left out goes with this one.
        if (_unreadable)
            _latest->keepAside = std::exchange(_unreadable, false);
    }
    _thread->post([this](PreferenceStore &store) { writeLatest(store); });
}

void HistoryModel::writeLatest(PreferenceStore &store)
{
    Job job;
    {
        std::lock_guard lock(_latest->mutex);
        if (!_latest->serial)
            return; // taken by an earlier task together with this one's save
        job.serial = *std::exchange(_latest->serial, std::nullopt);
        job.chats = std::exchange(_latest->chats, {});
        job.currentId = _latest->currentId;
        job.keepAside = std::exchange(_latest->keepAside, false);
    }
    QString error;
    bool backupWritten = false;
    const bool opened = store.open();
    if (!opened)
        error = store.lastError();
    else
        HistoryStore(store, _clock, _written, limits())
            .save(job.chats, job.currentId, job.keepAside, &error, &backupWritten);
    if (!error.isEmpty())
        DebugLog::line(QStringLiteral("saveHistory failed (ignored): ") + error);
    // The snapshot's texts are let go here, on this thread.
    job.chats.clear();
    const bool backupPending = job.keepAside && !backupWritten;
    if (!_threaded) {
        written(job.serial, backupPending, error, !opened);
        // Without a thread there is no quiet moment to wait for.
        if (opened)
            fold(store, false);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, serial = job.serial, backupPending, error, opened] { written(serial, backupPending, error, !opened); },
        Qt::QueuedConnection);
    // Saves that never pause still keep the journal bounded; this one is
    // told stored before the fold begins.
    if (opened && HistoryStore(store, _clock, _written, limits()).foldDue(true))
        fold(store, true);
}

HistoryStore::Limits HistoryModel::limits() const
{
    HistoryStore::Limits limits;
    limits.checkpointAfterBytes = _checkpointAfterBytes;
    limits.foldAfterBytes = _foldAfterBytes;
    limits.foldShare = _foldShare;
    return limits;
}

void HistoryModel::fold(PreferenceStore &store, bool always)
{
    HistoryStore history(store, _clock, _written, limits());
    if (!always && !history.foldDue())
        return;
    QString error;
    // A fold that fails leaves the key and the journal as they were, which
    // together still hold every save.
    if (store.open() && !history.fold(&error))
        DebugLog::line(QStringLiteral("Folding the chats' journal failed: ") + error);
}

void HistoryModel::written(quint64 serial, bool backupPending, const QString &error, bool cannotOpen)
{
    if (backupPending)
        _unreadable = true;
    if (_status) {
        if (error.isEmpty())
            _status->succeeded(StoreStatus::Part::HistoryWrite);
        else
            _status->failed(StoreStatus::Part::HistoryWrite,
                            cannotOpen ? StoreStatus::Problem::CannotOpen : StoreStatus::Problem::CannotWrite);
    }
    QList<std::function<void()>> ready;
    while (!_waiting.isEmpty() && _waiting.first().serial <= serial)
        ready.append(_waiting.takeFirst().done);
    for (const std::function<void()> &done : ready)
        done();
}

void HistoryModel::waitForWrites(bool fold)
{
    if (fold)
        _thread->post([this](PreferenceStore &store) { this->fold(store, true); });
    _thread->drain();
}
