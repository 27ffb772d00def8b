// Where the time of reading and writing a large history goes, stage by
// stage: bench_history <history.json> (a stored chat list, e.g. the one
// bench/large_history.py generates). Prints each stage's median of a few
// rounds, then the whole read and the whole save as the history model runs
// them on its store thread.
#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/clock.h"
#include "platform/sqlitepreferencestore.h"
#include "benchutil.h"
#include "chat/chatsearchcache.h"
#include "store/historymodel.h"

namespace {

constexpr int kRounds = 3;

template <typename Run> double medianMs(Run run)
{
    QList<double> times;
    for (int i = 0; i < kRounds; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        times.append(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(kRounds / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_history <history.json>\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 3;
    const QByteArray text = file.readAll();
    QTemporaryDir dir;
    SqlitePreferenceStore store(dir.filePath(QStringLiteral("preferences.db")));
    if (!store.open() || !store.setUtf8(QStringLiteral("chat_sessions"), text))
        return 4;
    const QString key = QStringLiteral("chat_sessions");
    std::printf("history: %.1f MB\n", double(text.size()) / 1e6);

    QByteArray read;
    std::printf("read as UTF-8 bytes        %8.1f ms\n", medianMs([&] { read = *store.getUtf8(key); }));
    std::printf("read as a QString          %8.1f ms\n", medianMs([&] { (void)store.getString(key); }));
    ChatSessionList chats;
    std::printf("decode into chats          %8.1f ms\n", medianMs([&] { chats = ChatHistory::decode(read, 0); }));
    const ChatSnapshot snapshot = ChatHistory::snapshot(chats);
    std::printf("take a snapshot            %8.3f ms\n", medianMs([&] { (void)ChatHistory::snapshot(chats); }));
    QByteArray encoded;
    std::printf("encode into bytes          %8.1f ms\n", medianMs([&] { encoded = ChatHistory::encode(snapshot); }));
    std::printf("write the bytes            %8.1f ms\n", medianMs([&] { store.setUtf8(key, encoded); }));
    std::printf("write as a QString         %8.1f ms\n",
                medianMs([&] { store.setString(key, QString::fromUtf8(encoded)); }));

    // The search entries made ahead of the first search: the parts on the
    // window's thread (prepare, adopt) and the signatures on its own thread.
    std::shared_ptr<ChatSearchCache::Prepared> prepared;
    ChatSearchCache cache;
    std::printf("search: prepare, this thread %6.3f ms\n", medianMs([&] { prepared = cache.prepare(chats); }));
    std::printf("search: sign every text    %8.1f ms\n", medianMs([&] {
                    prepared = cache.prepare(chats);
                    ChatSearchCache::build(*prepared, [] { return false; });
                }));
    QElapsedTimer adopt;
    adopt.start();
    cache.adopt(*prepared);
    std::printf("search: adopt, this thread %8.3f ms\n", double(adopt.nsecsElapsed()) / 1e6);
    // A word cut from a chat in the middle of the list.
    const ChatSessionPtr &middle = chats.at(chats.size() / 2);
    const QString query = ChatSearch::lowerQuery(middle->messages.last().content().mid(10, 6));
    QElapsedTimer keystroke;
    keystroke.start();
    int hits = 0;
    for (const ChatSessionPtr &chat : std::as_const(chats))
        hits += cache.matches(chat, query);
    std::printf("search: a keystroke after  %8.3f ms (%d chats)\n", double(keystroke.nsecsElapsed()) / 1e6, hits);

    SystemClock clock;
    HistoryModel history(store, clock);
    std::printf("model: read on its thread  %8.1f ms\n", medianMs([&] {
                    bool done = false;
                    history.read(QStringLiteral("New"), [&](const HistoryStore::Loaded &loaded) {
                        history.apply(loaded);
                        done = true;
                    });
                    if (!QTest::qWaitFor([&] { return done; }, 60000))
                        qFatal("no answer from the store thread");
                }));
    std::printf("model: save until written  %8.1f ms\n", medianMs([&] {
                    bool done = false;
                    history.save([&] { done = true; });
                    if (!QTest::qWaitFor([&] { return done; }, 60000))
                        qFatal("no answer from the store thread");
                }));
    std::printf("model: save, this thread   %8.3f ms\n", medianMs([&] { history.save(); }));
    history.waitForWrites();
    // What repeated saves of this history leave on disk, in a store of its
    // own that only the history model has written: the database and its log.
    {
        QTemporaryDir saveDir;
        const QString db = saveDir.filePath(QStringLiteral("preferences.db"));
        SqlitePreferenceStore fresh(db);
        HistoryModel saving(fresh, clock);
        saving.replace(chats, chats.first()->id);
        qint64 largest = 0;
        for (int round = 0; round < 5; ++round) {
            bool done = false;
            saving.save([&] { done = true; });
            if (!QTest::qWaitFor([&] { return done; }, 600000))
                qFatal("no answer from the store thread");
            largest = std::max(largest, QFileInfo(db).size() + QFileInfo(db + QStringLiteral("-wal")).size());
        }
        std::printf("on disk after 5 saves      %8.1f MB (database %.1f MB, log %.1f MB), at most %.2fx the text\n",
                    double(QFileInfo(db).size() + QFileInfo(db + QStringLiteral("-wal")).size()) / 1e6,
                    double(QFileInfo(db).size()) / 1e6, double(QFileInfo(db + QStringLiteral("-wal")).size()) / 1e6,
                    double(largest) / double(text.size()));
    }
    std::printf("peak memory: %ld MiB\n", peakMemoryKiB() / 1024);
    return 0;
}
