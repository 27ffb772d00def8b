/*
 * Runs the history model against a real SQLite file and checks what reaches the file and when.
 * Chats go in through replace(), save() hands their present state to the store thread, and its
 * callback comes back through the event loop of the test thread. stored() then looks at the file
 * through a connection of its own. Loading goes the other way: read() delivers the decoded chats
 * to a callback, and apply() puts them into the model.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "support/fakes.h"

// The history model on the real store: saves run on its store thread, each
// one holding the chats of the moment it was asked for.
class TstHistoryModel : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    QString path() const { return _dir.filePath(QStringLiteral("preferences.db")); }

    // Opens a second connection, so it sees what has been committed to the file and not what the
    // model holds in memory. A missing key becomes "[]" and gives an empty list, because decode
    // throws on empty text.
    ChatSessionList stored() const
    {
        SqlitePreferenceStore again(path());
        return ChatHistory::decode(again.getUtf8(QStringLiteral("chat_sessions")).value_or(QByteArray("[]")), 0);
    }

    static ChatSessionPtr chatWith(const QString &id, const QString &content)
    {
        auto chat = std::make_shared<ChatSession>();
        chat->id = id;
        chat->title = QStringLiteral("Title ") + id;
        chat->messages.append(ChatMessage(QStringLiteral("user"), content));
        return chat;
    }

private slots:
    // Runs before each test slot. The slots share one directory and one file name, so without this
    // a test could find the chats of the one before.
    void init() { QFile::remove(path()); }

    void aSaveHoldsTheChatsOfItsMoment()
    {
        // Store and clock are declared before the model that refers to them. Locals are destroyed
        // in reverse order, so both outlive it.
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        HistoryModel history(prefs, clock);
        // Without a store thread the save could finish inside the call, and the checks on later
        // changes would prove little.
        QVERIFY(history.threaded());
        const ChatSessionPtr chat = chatWith(QStringLiteral("a"), QStringLiteral("first"));
        history.replace({chat}, chat->id);
        QSignalSpy appended(&history, &HistoryModel::messageAppended);
        QSignalSpy grew(&history, &HistoryModel::messageGrew);

        bool done = false;
        // Set after replace() and before save(): the updatedAt of 42 found in the file shows that
        // the time was taken when the save was asked for.
        clock.now = 42;
        history.save([&done] { done = true; });
        // The callback must not run inside save(). It arrives once QTRY_VERIFY below lets the
        // event loop run.
        QVERIFY(!done);
        // Changes made after the save was asked for are not part of it, even
        // while the store thread is still writing.
        history.rename(chat, QStringLiteral("later"));
        QVERIFY(history.grow(chat, 0, QStringLiteral(" more")));
        QCOMPARE(history.append(chat, ChatMessage(QStringLiteral("model"), QStringLiteral("new"))), 1);
        // The chat has two messages by now, so index 5 is out of range: grow() returns false and
        // sends no signal, which is why one messageGrew is counted and not two.
        QVERIFY(!history.grow(chat, 5, QStringLiteral("x")));
        QCOMPARE(grew.count(), 1);
        QCOMPARE(appended.count(), 1);
        QCOMPARE(appended.first().at(1).toInt(), 1);
        QTRY_VERIFY(done);

        ChatSessionList got = stored();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first()->title, QStringLiteral("Title a"));
        QCOMPARE(got.first()->updatedAt, 42);
        QCOMPARE(got.first()->messages,
                 (QList<ChatMessage>{ChatMessage(QStringLiteral("user"), QStringLiteral("first"))}));

        history.save();
        // Blocks until the pending write is done. This save has no callback to wait for, and the
        // file is read right after.
        history.waitForWrites();
        got = stored();
        QCOMPARE(got.first()->title, QStringLiteral("later"));
        QCOMPARE(got.first()->messages.size(), 2);
        QCOMPARE(got.first()->messages.first().content(), QStringLiteral("first more"));
        QCOMPARE(chat->messages.first().content(), QStringLiteral("first more"));
    }

    // Saves end in the order they were asked for, and the newest chats are
    // what is stored, however many saves were left out on the way.
    void savesEndInOrderWithTheNewestStored()
    {
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        HistoryModel history(prefs, clock);
        QList<int> ended;
        for (int i = 1; i <= 6; ++i) {
            // 200000 characters per chat make each write slow enough for later saves to queue up
            // behind it.
            const ChatSessionPtr chat = chatWith(QString::number(i), QString(200000, QLatin1Char('x')));
            history.replace({chat}, chat->id);
            // Each save gets its callback, even one whose chats were passed over for newer ones.
            // `i` is captured by value so that each callback reports its own number.
            history.save([&ended, i] { ended.append(i); });
        }
        QTRY_COMPARE(ended, (QList<int>{1, 2, 3, 4, 5, 6}));
        const ChatSessionList got = stored();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first()->id, QStringLiteral("6"));
        QCOMPARE(SqlitePreferenceStore(path()).getString(QStringLiteral("current_session_id")), QStringLiteral("6"));
    }

    // Quitting right after a save loses nothing.
    void aSaveAskedBeforeTheEndIsWritten()
    {
        {
            // The inner block ends without waiting and without running the event loop. Destroying
            // the model must therefore finish the pending write by itself; the million letters,
            // two bytes each in UTF-8, keep that write from being over at once.
            SqlitePreferenceStore prefs(path());
            FakeClock clock;
            HistoryModel history(prefs, clock);
            const ChatSessionPtr chat = chatWith(QStringLiteral("b"), QString(1000000, QChar(0x00E9)));
            history.replace({chat}, chat->id);
            history.save();
        }
        const ChatSessionList got = stored();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got.first()->messages.first().content(), QString(1000000, QChar(0x00E9)));
    }

    // The chats are read and decoded on the store thread and handed over on
    // this one.
    void theReadIsHandedOverOnThisThread()
    {
        {
            SqlitePreferenceStore prefs(path());
            QVERIFY(prefs.setString(QStringLiteral("chat_sessions"),
                                    QStringLiteral(R"([{"id":"x","title":"X"},{"id":"y","title":"Y"}])")));
            QVERIFY(prefs.setString(QStringLiteral("current_session_id"), QStringLiteral("y")));
        }
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        HistoryModel history(prefs, clock);
        // Empty until the callback has run, which lets QTRY_VERIFY tell a finished read from one
        // still under way.
        std::optional<HistoryStore::Loaded> loaded;
        QThread *thread = nullptr;
        history.read(QStringLiteral("New"), [&](HistoryStore::Loaded l) {
            loaded = std::move(l);
            thread = QThread::currentThread();
        });
        QTRY_VERIFY(loaded.has_value());
        QCOMPARE(thread, QThread::currentThread());
        QSignalSpy current(&history, &HistoryModel::currentChanged);
        // read() just delivers the data; the model changes here. The current id comes from the
        // stored "y" and not from the first chat in the list.
        history.apply(*loaded);
        QCOMPARE(current.count(), 1);
        QCOMPARE(history.sessions().size(), 2);
        QCOMPARE(history.currentId(), QStringLiteral("y"));
        // The argument is a title for the case that no current chat exists. Here "y" is found, so
        // its own title is returned.
        QCOMPARE(history.current(QStringLiteral("New"))->title, QStringLiteral("Y"));
    }
};

// Provides a QCoreApplication without a window system: the callbacks from the store thread need an
// event loop on this thread.
QTEST_GUILESS_MAIN(TstHistoryModel)
#include "tst_historymodel.moc"
