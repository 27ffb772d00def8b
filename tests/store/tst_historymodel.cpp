#include <limits>

#include <QDateTime>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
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

    // The chats as the next start reads them: the key with the journal of
    // later changes applied.
    ChatSessionList stored() const
    {
        SqlitePreferenceStore again(path());
        FakeClock clock;
        return HistoryStore(again, clock).load([] { return QStringLiteral("New chat"); }).sessions;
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

    // The record operations of the message actions: each tells the views
    // the chat's list changed, and what they leave is what a save stores.
    void removingTheNewestAndReplacingWithWhatFollowsCut_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<bool>("changed");
        QTest::newRow("remove the newest") << "removeLast" << -1 << QStringList{"u1", "m1", "u2"} << true;
        QTest::newRow("replace the newest user message") << "replace" << 2 << QStringList{"u1", "m1", "edited"} << true;
        QTest::newRow("replace the first message") << "replace" << 0 << QStringList{"edited"} << true;
        QTest::newRow("replace the last record") << "replace" << 3 << QStringList{"u1", "m1", "u2", "edited"} << true;
        QTest::newRow("replace past the end") << "replace" << 4 << QStringList{"u1", "m1", "u2", "m2"} << false;
        QTest::newRow("replace before the start") << "replace" << -1 << QStringList{"u1", "m1", "u2", "m2"} << false;
    }
    void removingTheNewestAndReplacingWithWhatFollowsCut()
    {
        QFETCH(QString, operation);
        QFETCH(int, index);
        QFETCH(QStringList, left);
        QFETCH(bool, changed);
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        HistoryModel history(prefs, clock);
        const ChatSessionPtr chat = chatWith(QStringLiteral("a"), QStringLiteral("u1"));
        // A field the program does not know stays with the edited record.
        chat->messages[0].setValue(QStringLiteral("extra"), QStringLiteral("kept"));
        for (const char *text : {"model:m1", "user:u2", "model:m2"}) {
            const QStringList parts = QString::fromLatin1(text).split(QLatin1Char(':'));
            chat->messages.append(ChatMessage(parts[0], parts[1]));
        }
        history.replace({chat}, chat->id);
        QSignalSpy reset(&history, &HistoryModel::messagesReset);
        const bool done = operation == QStringLiteral("removeLast")
                              ? history.removeLast(chat)
                              : history.replaceAndTruncate(chat, index, QStringLiteral("edited"));
        QCOMPARE(done, changed);
        QCOMPARE(reset.count(), changed ? 1 : 0);
        QStringList contents;
        for (const ChatMessage &m : std::as_const(chat->messages))
            contents.append(m.content());
        QCOMPARE(contents, left);
        QCOMPARE(chat->messages.first().value(QStringLiteral("extra")), std::optional<QString>(QStringLiteral("kept")));
        history.save();
        history.waitForWrites();
        const ChatSessionList again = stored();
        QCOMPARE(again.size(), 1);
        QStringList storedContents;
        for (const ChatMessage &m : std::as_const(again.first()->messages))
            storedContents.append(m.content());
        QCOMPARE(storedContents, left);
    }

    void removingFromAnEmptyChatChangesNothing()
    {
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        HistoryModel history(prefs, clock);
        auto chat = std::make_shared<ChatSession>();
        QSignalSpy reset(&history, &HistoryModel::messagesReset);
        QVERIFY(!history.removeLast(chat));
        QCOMPARE(reset.count(), 0);
    }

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

    // A stored history that is there but not stored as a text (a kind other
    // than "text", no value at all) is unreadable, not absent: the first save
    // keeps the row aside, as it was, before it writes the chats.
    void aRowOfAnotherKindIsKeptAsideNotOverwritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value"); // an SQL literal
        const QString three =
            QStringLiteral(R"('[{"id":"1","title":"A"},{"id":"2","title":"B"},{"id":"3","title":"C"}]')");
        // clang-format off
        QTest::newRow("TEXT") << "TEXT" << three;
        QTest::newRow("json") << "json" << three;
        QTest::newRow("text without a value") << "text" << "NULL";
        QTest::newRow("int") << "int" << "7";
        // clang-format on
    }
    void aRowOfAnotherKindIsKeptAsideNotOverwritten()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        const QString look = QStringLiteral("look-aside");
        {
            SqlitePreferenceStore setup(path());
            QVERIFY(setup.open());
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), look);
            db.setDatabaseName(path());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("INSERT INTO preferences(key, kind, value) VALUES('chat_sessions', '%1', %2)")
                               .arg(kind, value)));
        }
        CapturingLog log;
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        clock.now = 1700000000000;
        HistoryModel history(prefs, clock);
        std::optional<HistoryStore::Loaded> loaded;
        history.read(QStringLiteral("New"), [&](HistoryStore::Loaded l) { loaded = std::move(l); });
        QTRY_VERIFY(loaded.has_value());
        QVERIFY(!loaded->readError);
        QVERIFY(loaded->unreadable);
        QVERIFY(log.contains(QStringLiteral("Error loading sessions: ")));
        history.apply(*loaded);
        QCOMPARE(history.sessions().size(), 1);

        history.append(history.current(QStringLiteral("New")),
                       ChatMessage(QStringLiteral("user"), QStringLiteral("hi")));
        history.save();
        history.save();
        history.waitForWrites();
        QSqlQuery q(QSqlDatabase::database(look));
        QVERIFY(q.exec(QStringLiteral("SELECT key, kind, quote(value) FROM preferences "
                                      "WHERE key LIKE 'chat_sessions%' ORDER BY key")));
        QStringList rows;
        while (q.next())
            rows.append(q.value(0).toString() + QLatin1Char(' ') + q.value(1).toString() + QLatin1Char(' ')
                        + q.value(2).toString());
        QCOMPARE(rows.size(), 2);
        QVERIFY(rows.at(0).startsWith(QStringLiteral("chat_sessions text '[{")));
        QCOMPARE(rows.at(1),
                 QStringLiteral("chat_sessions_unreadable_")
                     + QDateTime::fromMSecsSinceEpoch(clock.now).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"))
                     + QLatin1Char(' ') + kind + QLatin1Char(' ') + value);
        QCOMPARE(stored().first()->messages.first().content(), QStringLiteral("hi"));
        QSqlDatabase::removeDatabase(look);
    }

    // Saving a large history again and again keeps the database and its log
    // near the size of the chats: after a large write the log goes into the
    // main file and is emptied. Left alone, the log keeps a copy of the
    // largest write beside the database.
    void repeatedLargeSavesKeepTheStoreNearItsDataSize_data()
    {
        QTest::addColumn<qsizetype>("checkpointAfter");
        QTest::addColumn<bool>("withinLimit");
        QTest::newRow("checkpoint after large writes") << qsizetype(256 * 1024) << true;
        QTest::newRow("no checkpoint") << std::numeric_limits<qsizetype>::max() << false;
    }
    void repeatedLargeSavesKeepTheStoreNearItsDataSize()
    {
        QFETCH(qsizetype, checkpointAfter);
        SqlitePreferenceStore prefs(path());
        FakeClock clock;
        HistoryModel history(prefs, clock);
        history.setCheckpointAfter(checkpointAfter);
        // The window's own connection reads now and then, as it does.
        QVERIFY(prefs.open());
        ChatSessionList chats;
        for (int i = 0; i < 40; ++i)
            chats.append(chatWith(QString::number(i), QString(100000, QChar(u'a' + i % 26))));
        history.replace(chats, chats.first()->id);
        const qsizetype text = ChatHistory::encode(ChatHistory::snapshot(chats)).size();
        qint64 largest = 0;
        for (int round = 0; round < 5; ++round) {
            history.grow(chats.at(round), 0, QStringLiteral(" more"));
            bool done = false;
            history.save([&done] { done = true; });
            QTRY_VERIFY(done);
            QVERIFY(prefs.getString(QStringLiteral("current_session_id")));
            const qint64 onDisk = QFileInfo(path()).size() + QFileInfo(path() + QStringLiteral("-wal")).size();
            largest = std::max(largest, onDisk);
        }
        qInfo("text %lld bytes, database + log at most %lld bytes (%.2fx)", qint64(text), largest,
              double(largest) / double(text));
        QFETCH(bool, withinLimit);
        QCOMPARE(largest <= text * 3 / 2, withinLimit);
        QCOMPARE(stored().size(), 40);
    }
};

// Provides a QCoreApplication without a window system: the callbacks from the store thread need an
// event loop on this thread.
QTEST_GUILESS_MAIN(TstHistoryModel)
#include "tst_historymodel.moc"
