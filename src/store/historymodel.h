#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include "store/chatsession.h"
#include "store/historystore.h"

class Clock;
class PreferenceStore;
class QThread;
class StoreStatus;
class StoreThread;

// The one owner of the chats: holds them and the current chat's id, is the
// only code that changes them, tells about each change with a signal of its
// own size (one message appended, one message grown, one chat changed), and
// saves them. Reading and writing the store happen on a thread of their own
// with their own connection, so that a large history never freezes the
// window; the chats themselves live on the window's thread.
class HistoryModel : public QObject
{
    Q_OBJECT

public:
    // `prefs` serves the reads made on this thread (a retry after a failed
    // read); a second connection to it serves the store thread. `status`,
    // when given, hears how each read and write went.
    HistoryModel(PreferenceStore &prefs, Clock &clock, StoreStatus *status = nullptr, QObject *parent = nullptr);
    // Writes what is still waiting before it goes.
    ~HistoryModel() override;

    const ChatSessionList &sessions() const { return _sessions; }
    const QString &currentId() const { return _currentId; }
    ChatSessionPtr find(const QString &id) const;
    // The current chat; makes one titled `newChatTitle` when no chat has the
    // current id.
    ChatSessionPtr current(const QString &newChatTitle);

    // --- loading ------------------------------------------------------------
    // Reads the stored chats on the store thread and hands the result to
    // `done` on this thread: every chat's id, title and times, and the
    // messages of the current chat; the others' messages stay in the stored
    // text (ChatSession::source) until apply() has them decoded.
    void read(const QString &newChatTitle, std::function<void(HistoryStore::Loaded)> done);
    // Takes a read's chats and current id in one change, then decodes the
    // other chats' messages on a thread of its own, newest first, and gives
    // them to their chats a few at a time (chatsDecoded). A read that failed
    // leaves the chats as they are and blocks every save until a later read
    // succeeds (see readable()). Messages found unusable while decoding make
    // the whole read count as unreadable, as if found at once: one new chat
    // in place of the stored ones, which the next save puts aside.
    void apply(const HistoryStore::Loaded &loaded);
    // Whether every chat's messages are decoded.
    bool allDecoded() const { return _decoding == nullptr; }
    // Runs `action` once `chat` is decoded (or gone, or the decoding ended
    // otherwise), at once when it is; that chat is decoded next.
    void whenDecoded(const ChatSessionPtr &chat, std::function<void()> action);
    void whenAllDecoded(std::function<void()> action);
    // After a failed read, reads again on this thread; true once the chats in
    // memory may be written. The stored chats then join this run's, which
    // stay first (the empty chat a load makes for an empty store is not one).
    bool readable(const QString &newChatTitle);
    const std::optional<QString> &readError() const { return _readError; }

    // --- changes ------------------------------------------------------------
    // Appends a record to `chat`; returns its position.
    int append(const ChatSessionPtr &chat, const ChatMessage &message);
    // Adds `piece` to the content of the record at `index`, in place; false
    // when that record no longer exists (the chat was cleared meanwhile).
    bool grow(const ChatSessionPtr &chat, int index, const QString &piece);
    // The record at `index` stopped growing: views that follow a message only
    // at its ends (its accessible name, a copy of its text) catch up.
    void endGrowth(const ChatSessionPtr &chat, int index);
    void rename(const ChatSessionPtr &chat, const QString &title);
    // Removes the newest record of `chat`; false when it has none.
    bool removeLast(const ChatSessionPtr &chat);
    // Gives the record at `index` the content `text` and removes every record
    // after it; false when that record does not exist.
    bool replaceAndTruncate(const ChatSessionPtr &chat, int index, const QString &text);
    // Removes every message and gives the chat `title`.
    void clear(const ChatSessionPtr &chat, const QString &title);
    // Appends a chat to the list.
    void add(const ChatSessionPtr &chat);
    // Makes the chat with `id` the current one.
    void setCurrent(const QString &id);
    // Replaces the list and the current id in one change.
    void replace(const ChatSessionList &sessions, const QString &currentId);

    // --- saving -------------------------------------------------------------
    // The history save as the screen asks for it: nothing is written while
    // the store cannot be opened or the stored chats could not be read (see
    // readable()); otherwise the current chat is made sure of and save()
    // runs. `done` runs in every case.
    void saveIfReadable(const QString &newChatTitle, std::function<void()> done = {});
    // Stamps the current chat's `updatedAt` with now, takes the chats as they
    // are at this moment, and writes them on the store thread. Saves are
    // written in the order asked; one still waiting when a newer one comes is
    // left out, as the newer carries everything. `done` runs on this thread
    // once a write holding this moment's chats has ended (failures are
    // logged and otherwise ignored).
    void save(std::function<void()> done = {});
    // Blocks until every save asked for so far has been written and, with
    // `fold`, the journal folded into the chats' key.
    void waitForWrites(bool fold = true);
    // Whether reading and writing run on the store thread (false when the
    // store cannot be shared: they then run at once on this thread).
    bool threaded() const;
    // Tests make a smaller history count as large (see HistoryStore).
    void setCheckpointAfter(qsizetype bytes) { _checkpointAfterBytes = bytes; }
    // Tests fold a smaller journal (see HistoryStore).
    void setFoldAfter(qsizetype bytes, int share = HistoryStore::kFoldShare)
    {
        _foldAfterBytes = bytes;
        _foldShare = share;
    }

    // A journal past its bound is folded once the store thread has had no
    // save for this long, so that folding never holds up a save in a burst.
    static constexpr std::chrono::milliseconds kFoldWhenQuietFor{2000};

signals:
    void messageAppended(const ChatSessionPtr &chat, int index);
    void messageGrew(const ChatSessionPtr &chat, int index);
    void growthEnded(const ChatSessionPtr &chat, int index);
    // The messages of `chat` changed other than by one append or growth.
    void messagesReset(const ChatSessionPtr &chat);
    // A chat's title or time changed.
    void chatChanged(const ChatSessionPtr &chat);
    // Chats were added, removed or replaced.
    void chatsChanged();
    void currentChanged();
    // These chats' messages were decoded (they had none before).
    void chatsDecoded(const ChatSessionList &chats);
    void allChatsDecoded();

private:
    struct Job
    {
        quint64 serial = 0;
        ChatSnapshot chats;
        QString currentId;
        bool keepAside = false;
    };
    struct Waiter
    {
        quint64 serial;
        std::function<void()> done;
    };

    void writeLatest(PreferenceStore &store);
    HistoryStore::Limits limits() const;
    // On the store thread: folds the journal when it is past its bound, or
    // whenever it holds anything with `always`.
    void fold(PreferenceStore &store, bool always);
    // `error` is empty when the write succeeded.
    void written(quint64 serial, bool backupPending, const QString &error, bool cannotOpen);
    void reportRead(const std::optional<QString> &error, bool cannotOpen);
    void startDecoding();
    void stopDecoding();
    // Takes what the decoding thread has decoded so far.
    void takeDecoded();
    void decodingFailed(const QString &error);
    void runDecodeWaiters();
    // Decodes `chat` at once when a change needs its messages.
    void decodeForChange(const ChatSessionPtr &chat);
    // Tells the store thread of chats decoded here (see HistoryStore::learnDecoded).
    void storeLearns(HistoryStore::Decoded decoded);

    PreferenceStore &_prefs;
    Clock &_clock;
    StoreStatus *_status;
    std::atomic<qsizetype> _checkpointAfterBytes{HistoryStore::kCheckpointAfterBytes};
    std::atomic<qsizetype> _foldAfterBytes{HistoryStore::kFoldAfterBytes};
    std::atomic<int> _foldShare{HistoryStore::kFoldShare};
    // What the store holds; used on the store thread only.
    HistoryStore::Written _written;
    ChatSessionList _sessions;
    QString _currentId;
    std::optional<QString> _readError;
    // The stored chats could not be read, and no save has put them aside yet.
    bool _unreadable = false;

    quint64 _lastSerial = 0;
    QList<Waiter> _waiting;
    // The newest save not yet taken by the store thread; guarded by
    // _latestMutex, which the store thread takes too.
    std::shared_ptr<struct HistoryModelLatest> _latest;
    std::unique_ptr<StoreThread> _thread;
    bool _threaded = false;

    // The decoding of the chats a read left in the stored text.
    std::shared_ptr<struct HistoryModelDecoding> _decoding;
    QThread *_decoder = nullptr;
    QHash<const ChatSource *, std::weak_ptr<ChatSession>> _bySource;
    QList<std::pair<std::weak_ptr<ChatSession>, std::function<void()>>> _decodeWaiters;
    QList<std::function<void()>> _allDecodedWaiters;
    // The new-chat title of the read, for the chat that replaces unusable ones.
    QString _readTitle;
};
