#include <atomic>
#include <csignal>
#include <thread>

#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "journalscript.h"
#include "platform/sqlitepreferencestore.h"
#include "store/chatsession.h"
#include "store/historystore.h"
#include "support/fakes.h"

class TstPreferenceStore : public QObject
{
    Q_OBJECT

    // Starts the writer with `arguments`, lets it commit at least once, then
    // kills it at a random moment; `lastDone` is the last write it reported.
    static void killAtRandom(const QStringList &arguments, int *lastDone)
    {
        // A failed QVERIFY leaves just this helper and not the test that called it, so callers
        // must check QTest::currentTestFailed() afterwards. `lastDone` keeps the caller's value if
        // no report line is found.
        QProcess writer;
        writer.start(QStringLiteral(VELMOK_PREFSTORE_WRITER), arguments);
        QVERIFY(writer.waitForStarted());
        QByteArray output;
        // The macro evaluates its condition again on each poll, and each evaluation adds the
        // output that arrived since. Waiting for the first report guarantees that the file holds
        // at least one committed generation before the kill.
        QTRY_VERIFY_WITH_TIMEOUT((output += writer.readAllStandardOutput()).contains("done"), 20000);
        // Between 5 and 249 milliseconds, so that over several rounds the kill falls at different
        // points of a write.
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 250)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished());
        // The writer returns an error code when opening or writing fails. A crash exit shows that
        // it was still running and was ended by the signal.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        // Collects reports printed just before the kill. Without them lastDone would be too low,
        // and the check for lost writes would be weaker than the writer's own promise.
        output += writer.readAllStandardOutput();
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith("done "))
                *lastDone = line.mid(5).toInt();
        }
    }
private slots:
    void valuesKeepTheirKind()
    {
        QTemporaryDir dir;
        // The directory "sub" does not exist yet, so opening the store has to create it.
        const QString path = dir.filePath(QStringLiteral("sub/preferences.db"));
        {
            // The block closes the first store, so the values below come from the file and not
            // from anything this object may keep.
            SqlitePreferenceStore store(path);
            QVERIFY(store.open());
            QVERIFY(store.setString(QStringLiteral("host"), QStringLiteral("ünïcode ☕")));
            // A null QString is stored as an empty text. It must read back as present, which
            // has_value() checks below: empty and absent are different answers.
            QVERIFY(store.setString(QStringLiteral("empty"), QString()));
            QVERIFY(store.setInt(QStringLiteral("port"), 65535));
            // This is 2^53 + 1, the first whole number a double cannot hold. A detour through
            // floating point would return 9007199254740992.
            QVERIFY(store.setInt(QStringLiteral("big"), Q_INT64_C(9007199254740993)));
            QVERIFY(store.setBool(QStringLiteral("flag"), false));
        }
        SqlitePreferenceStore store(path);
        QCOMPARE(store.getString(QStringLiteral("host")), QStringLiteral("ünïcode ☕"));
        QCOMPARE(store.getString(QStringLiteral("empty")), QString(QLatin1String("")));
        QVERIFY(store.getString(QStringLiteral("empty")).has_value());
        QCOMPARE(store.getInt(QStringLiteral("port")), 65535);
        QCOMPARE(store.getInt(QStringLiteral("big")), Q_INT64_C(9007199254740993));
        QCOMPARE(store.getBool(QStringLiteral("flag")), false);
        // The wrong kind reads as absent.
        QVERIFY(!store.getInt(QStringLiteral("host")));
        QVERIFY(!store.getString(QStringLiteral("port")));
        // An integer is not taken as a truth value, although both kinds may be stored as numbers:
        // the kind saved with the value decides.
        QVERIFY(!store.getBool(QStringLiteral("port")));
        QVERIFY(!store.getString(QStringLiteral("missing")));
        // Overwriting may change the kind; removing makes it absent.
        QVERIFY(store.setBool(QStringLiteral("port"), true));
        QCOMPARE(store.getBool(QStringLiteral("port")), true);
        QVERIFY(!store.getInt(QStringLiteral("port")));
        QVERIFY(store.remove(QStringLiteral("port")));
        QVERIFY(!store.getBool(QStringLiteral("port")));
    }

    // Text that begins with what UTF-16 would take for a byte-order mark is
    // stored as it is, and so is what follows it.
    void textsKeepALeadingByteOrderMark_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("U+FEFF") << QChar(0xFEFF) + QStringLiteral("A");
        QTest::newRow("two U+FEFF") << QString(2, QChar(0xFEFF)) + QStringLiteral("ü");
        QTest::newRow("U+FEFF alone") << QString(QChar(0xFEFF));
        QTest::newRow("U+FEFF inside") << QStringLiteral("A") + QChar(0xFEFF);
    }
    void textsKeepALeadingByteOrderMark()
    {
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        {
            SqlitePreferenceStore store(path);
            QVERIFY(store.setString(QStringLiteral("current_session_id"), text));
            QCOMPARE(store.getString(QStringLiteral("current_session_id")), text);
        }
        SqlitePreferenceStore store(path);
        QCOMPARE(store.getString(QStringLiteral("current_session_id")), text);
        // And the stored bytes are the text's own UTF-8.
        QCOMPARE(store.getUtf8(QStringLiteral("current_session_id")).value_or(QByteArray()), text.toUtf8());
    }

    void theDocumentedSchema()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        SqlitePreferenceStore store(path);
        QVERIFY(store.setBool(QStringLiteral("rag_enabled"), true));
        QVERIFY(store.setString(QStringLiteral("host"), QStringLiteral("h")));
        // Reads the table with a plain connection while the store is still open. The connection
        // has its own name so that it does not become the default one.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        {
            // The block ends the query before the connection is closed and removed; Qt warns about
            // a connection that is removed while a query still uses it.
            QSqlQuery q(db);
            // Sorted by key, "host" comes before "rag_enabled", so the first row is the text and
            // the second the flag. typeof() shows how SQLite really holds the value, whatever the
            // kind column says.
            QVERIFY(q.exec(QStringLiteral("SELECT key, kind, value, typeof(value) FROM preferences ORDER BY key")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("host"));
            QCOMPARE(q.value(1).toString(), QStringLiteral("text"));
            QCOMPARE(q.value(3).toString(), QStringLiteral("text"));
            QVERIFY(q.next());
            QCOMPARE(q.value(1).toString(), QStringLiteral("bool"));
            QCOMPARE(q.value(2).toLongLong(), 1);
            QCOMPARE(q.value(3).toString(), QStringLiteral("integer"));
        }
        db.close();
        // Drops the last handle to the connection, which removeDatabase needs in order to remove
        // it without a warning.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("peek"));
    }

    void defaultPathFollowsXdgDataHome()
    {
        const QByteArray saved = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", "/tmp/velmok-xdg");
        QCOMPARE(SqlitePreferenceStore::defaultPath(), QStringLiteral("/tmp/velmok-xdg/velmok/preferences.db"));
        // An empty variable counts as unset, as the XDG rules ask, so the path falls back to
        // .local/share in the home directory.
        qputenv("XDG_DATA_HOME", "");
        QCOMPARE(SqlitePreferenceStore::defaultPath(),
                 QDir::homePath() + QStringLiteral("/.local/share/velmok/preferences.db"));
        qputenv("XDG_DATA_HOME", saved);
    }

    void anUnusablePathFailsToOpen()
    {
        // No directory can be created under /proc, not even by root, so opening fails for every
        // user who runs the test. A write on such a store must return false and not crash.
        SqlitePreferenceStore store(QStringLiteral("/proc/velmok/preferences.db"));
        QVERIFY(!store.open());
        QVERIFY(!store.lastError().isEmpty());
        QVERIFY(!store.setString(QStringLiteral("a"), QStringLiteral("b")));
    }

    // Bytes in and out stay text: the same value reads back either way, and
    // an older reader of the file sees text, not a blob.
    void utf8ValuesAreText()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        SqlitePreferenceStore store(path);
        // Mixes characters of one, two, three and four UTF-8 bytes with quotes, so a wrong
        // conversion in either direction changes the text.
        const QString text = QStringLiteral("gr\u00FC\u00DFe \u03B1\u03B2 \u4E2D \U0001F600 \"q\"");
        // Key "a" goes in as bytes and comes out as a string, key "b" the other way round. Both
        // pairs of functions must therefore share one stored form.
        QVERIFY(store.setUtf8(QStringLiteral("a"), text.toUtf8()));
        QCOMPARE(store.getString(QStringLiteral("a")), text);
        QVERIFY(store.setString(QStringLiteral("b"), text));
        QCOMPARE(store.getUtf8(QStringLiteral("b")), text.toUtf8());
        // A null byte array must be stored as empty text too and not as an SQL NULL that would
        // read as absent.
        QVERIFY(store.setUtf8(QStringLiteral("empty"), QByteArray()));
        QCOMPARE(store.getUtf8(QStringLiteral("empty")), QByteArray(""));
        QCOMPARE(store.getString(QStringLiteral("empty")), QString(QLatin1String("")));
        QVERIFY(!store.getUtf8(QStringLiteral("missing")));
        QVERIFY(store.setInt(QStringLiteral("n"), 5));
        QVERIFY(!store.getUtf8(QStringLiteral("n")));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("look"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // Declared after the handle, so it is destroyed first, and both are gone when the
            // connection is removed below.
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT typeof(value) FROM preferences WHERE key = 'a'")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("text"));
            QVERIFY(q.exec(QStringLiteral("PRAGMA encoding")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("UTF-8"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("look"));
    }

    // A row written by another program, of any kind and value type: its
    // kind is told, and a copy is the same row under another key.
    void rowsOfAnyKindAreToldAndCopiedAsStored_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value"); // an SQL literal
        // clang-format off
        QTest::newRow("upper-case kind") << "TEXT" << "'[{\"id\":\"a\"}]'";
        QTest::newRow("json kind") << "json" << "'[]'";
        QTest::newRow("a blob") << "text" << "x'00ff10'";
        QTest::newRow("no value") << "text" << "NULL";
        QTest::newRow("a number") << "int" << "12";
        // clang-format on
    }
    void rowsOfAnyKindAreToldAndCopiedAsStored()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        SqlitePreferenceStore store(path);
        QVERIFY(store.open());
        const QString look = QStringLiteral("look-kinds");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), look);
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(
                QStringLiteral("INSERT INTO preferences(key, kind, value) VALUES('k', '%1', %2)").arg(kind, value)));
        }
        QCOMPARE(store.kindOf(QStringLiteral("k")), kind);
        QVERIFY(!store.kindOf(QStringLiteral("missing")));
        QVERIFY(!store.kindOf(QStringLiteral("missing")).failed());
        QVERIFY(store.copy(QStringLiteral("k"), QStringLiteral("aside")));
        // Copying a key that has no row writes nothing.
        QVERIFY(store.copy(QStringLiteral("missing"), QStringLiteral("nothing")));
        QVERIFY(!store.kindOf(QStringLiteral("nothing")));
        {
            QSqlDatabase db = QSqlDatabase::database(look);
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("SELECT a.kind = b.kind, typeof(a.value) = typeof(b.value), "
                                          "a.value IS b.value FROM preferences a, preferences b "
                                          "WHERE a.key = 'k' AND b.key = 'aside'")));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toInt(), 1);
            QCOMPARE(q.value(1).toInt(), 1);
            QCOMPARE(q.value(2).toInt(), 1);
        }
        QSqlDatabase::removeDatabase(look);
    }

    // The store thread and the window open their connections to a new file
    // at the same moment: both open, and both read and write.
    void twoConnectionsSetUpANewFileAtOnce()
    {
        // The clash depends on timing and happens just while the file is new, so each round starts
        // in a fresh directory.
        for (int round = 0; round < 20; ++round) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("preferences.db"));
            std::atomic<bool> otherOk = false;
            QString otherError;
            std::thread other([&] {
                // Each thread uses its own store object, since a Qt SQL connection may be used
                // just by the thread that created it.
                SqlitePreferenceStore store(path);
                // Whether "a" is already there depends on which thread is faster, so its absence
                // is fine. failed() singles out a read that went wrong.
                otherOk = store.open() && !store.getString(QStringLiteral("a")).failed()
                          && store.setString(QStringLiteral("b"), QStringLiteral("2"));
                otherError = store.lastError();
            });
            SqlitePreferenceStore store(path);
            const bool ok = store.open() && !store.getString(QStringLiteral("b")).failed()
                            && store.setString(QStringLiteral("a"), QStringLiteral("1"));
            // Must come before the checks: a failed QVERIFY2 returns at once, and destroying a
            // std::thread that is still joinable ends the program. It also makes otherError
            // readable here, as the other thread has finished writing it.
            other.join();
            QVERIFY2(ok, qPrintable(store.lastError()));
            QVERIFY2(otherOk, qPrintable(otherError));
        }
    }

    // A writer killed at any instant leaves every key at a whole value, and
    // never loses a write that it had seen committed.
    // Opening switches the file to write-ahead logging, which needs a lock;
    // another program holding it for a moment is waited for, not an error.
    void openingWaitsForALockHeldAMoment()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        std::atomic<bool> locked = false;
        std::thread holder([&] {
            // The connection is opened and used within this thread, as Qt requires, and given a
            // name so that it can be removed later.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            db.setDatabaseName(path);
            db.open();
            {
                QSqlQuery q(db);
                q.exec(QStringLiteral("CREATE TABLE other(x)"));
                // An exclusive transaction keeps other connections from writing, and from changing
                // the journal mode, until the COMMIT.
                q.exec(QStringLiteral("BEGIN EXCLUSIVE"));
                q.exec(QStringLiteral("INSERT INTO other VALUES(1)"));
                // Set after the lock is taken. Set earlier, it could let the store open before
                // there was anything to wait for.
                locked = true;
                // Long enough for the open() on the main thread to run into the lock, and short
                // enough to be waited out.
                QThread::msleep(400);
                q.exec(QStringLiteral("COMMIT"));
            }
            db.close();
        });
        while (!locked)
            QThread::msleep(5);
        SqlitePreferenceStore store(path);
        // The result is kept and checked after the join, because an early return would leave the
        // thread unjoined.
        const bool opened = store.open();
        holder.join();
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        QVERIFY2(opened, qPrintable(store.lastError()));
        QVERIFY(store.setString(QStringLiteral("k"), QStringLiteral("v")));
    }

    // A removed secret leaves no copy in the database or its log, even after
    // writes that freed space without overwriting it moved its row around;
    // a plain removal does leave one (which is why secrets are removed
    // apart).
    void aRemovedSecretLeavesNoCopy_data()
    {
        QTest::addColumn<bool>("asSecret");
        QTest::newRow("removed as a secret") << true;
        QTest::newRow("removed plainly") << false;
    }
    void aRemovedSecretLeavesNoCopy()
    {
        QFETCH(bool, asSecret);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        const QByteArray token = "sk-velmok-test-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        const auto copies = [&path, &token] {
            int found = 0;
            for (const QString &file : {path, path + QStringLiteral("-wal")}) {
                QFile f(file);
                if (f.open(QIODevice::ReadOnly))
                    found += f.readAll().count(token);
            }
            return found;
        };
        SqlitePreferenceStore store(path);
        QVERIFY(store.setString(QStringLiteral("a_token"), QString::fromLatin1(token)));
        // Rows before and after it, rewritten, grown and removed: pages
        // split and free space with the row in them.
        for (int round = 0; round < 30; ++round) {
            for (int k = 0; k < 20; ++k)
                QVERIFY(store.setString(QStringLiteral("k%1").arg(k), QString(40 * round + k, QChar(u'v'))));
            QVERIFY(store.setUtf8(QStringLiteral("chat_sessions"), QByteArray(20000 + 997 * round, 'c')));
            if (round % 7 == 0)
                QVERIFY(store.checkpoint());
        }
        QVERIFY(copies() > 0);
        if (asSecret) {
            QVERIFY2(store.removeSecret(QStringLiteral("a_token")), qPrintable(store.lastError()));
            QCOMPARE(copies(), 0);
        } else {
            QVERIFY(store.remove(QStringLiteral("a_token")));
            QVERIFY(copies() > 0);
        }
        QVERIFY(!store.getString(QStringLiteral("a_token")));
        QCOMPARE(store.getUtf8(QStringLiteral("chat_sessions"))->size(), 20000 + 997 * 29);
        QCOMPARE(store.getString(QStringLiteral("k19")), QString(40 * 29 + 19, QChar(u'v')));
    }

    void killedWritersLeaveOldOrNewValues()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        // About three million letters of one byte each, so that a write takes long enough to be
        // hit by the kill.
        const int size = 3 * 1024 * 1024;
        int killsMidWrite = 0;
        for (int round = 0; round < 12; ++round) {
            int lastDone = 0;
            killAtRandom({path, QString::number(size)}, &lastDone);
            // The helper's failure does not stop this function. Going on would judge a file whose
            // writer may never have started.
            if (QTest::currentTestFailed())
                return;

            SqlitePreferenceStore store(path);
            QVERIFY(store.open());
            const std::optional<QString> value = store.getString(QStringLiteral("chat_sessions"));
            const std::optional<qint64> generation = store.getInt(QStringLiteral("generation"));
            QVERIFY(value && generation);
            // The value looks like "gen:7:...:end:7", and section 1 between the colons is the
            // generation, here 7. The ending must then carry the same number, or the value mixes
            // two writes.
            const int stored = value->section(QLatin1Char(':'), 1, 1).toInt();
            QVERIFY2(value->endsWith(QStringLiteral(":end:%1").arg(stored)), "torn value");
            // For generation 7 the frame "gen:7::end:7" is 12 characters, so the whole value must
            // have size + 12.
            QCOMPARE(value->size(), size + QStringLiteral("gen:%1::end:%1").arg(stored).size());
            // Checks 64 letters spread evenly through the body instead of comparing it all. The
            // step is 3145728 / 64 = 49152. For generation 7 the body starts with 'h', and the
            // sample with i = 1 is letter (7 + 49152) % 26 = 19, which is 't'.
            for (int i = 0; i < 64; ++i) {
                const int at = QStringLiteral("gen:%1:").arg(stored).size() + i * (size / 64);
                QCOMPARE(value->at(at), QChar(u'a' + (stored + i * (size / 64)) % 26));
            }
            // Runs restart at generation 1, so compare within this round only.
            QVERIFY(stored == *generation || stored == *generation + 1);
            if (lastDone > 0) {
                // A report follows both commits, so the stored number may not be below the last
                // one reported. It may be one higher when the kill came after the commit and
                // before the line was printed.
                QVERIFY2(*generation >= lastDone, "a committed write was lost");
                QVERIFY(*generation <= lastDone + 1);
                if (stored != *generation)
                    ++killsMidWrite;
            }
        }
        // Printed but not required to be above zero, as the kills are random and may miss that gap
        // in a run.
        qInfo("rounds killed between the two writes of one generation: %d", killsMidWrite);
    }

    // The same for chats saved by the history model: its writes happen on a
    // store thread, and a kill during one leaves the old or the new chats.
    void killedHistoryWritersLeaveOldOrNewChats()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.db"));
        const int size = 3 * 1024 * 1024;
        for (int round = 0; round < 8; ++round) {
            int lastDone = 0;
            killAtRandom({path, QString::number(size), QStringLiteral("history")}, &lastDone);
            if (QTest::currentTestFailed())
                return;

            SqlitePreferenceStore store(path);
            QVERIFY(store.open());
            // A start applies what the journal holds before reading.
            FakeClock clock;
            QString error;
            QVERIFY2(HistoryStore(store, clock).recover(&error), qPrintable(error));
            const Stored<QByteArray> text = store.getUtf8(QStringLiteral("chat_sessions"));
            QVERIFY(text);
            const ChatSessionList chats = ChatHistory::decode(*text, 0);
            QCOMPARE(chats.size(), 1);
            const int stored = chats.first()->title.section(QLatin1Char(':'), 1, 1).toInt();
            QCOMPARE(chats.first()->messages.size(), 1);
            const QString value = chats.first()->messages.first().content();
            QVERIFY2(value.startsWith(QStringLiteral("gen:%1:").arg(stored))
                         && value.endsWith(QStringLiteral(":end:%1").arg(stored)),
                     "torn chats");
            QCOMPARE(value.size(), size + QStringLiteral("gen:%1::end:%1").arg(stored).size());
            // The current id is written with the chats.
            const QString currentId = store.getString(QStringLiteral("current_session_id")).value_or(QString());
            QVERIFY(currentId == QString::number(stored) || currentId == QString::number(stored + 1));
            QVERIFY2(stored >= lastDone, "a save reported written was lost");
            QVERIFY(stored <= lastDone + 1);
        }
    }

    // The history model saving changes as journal entries and folding them
    // now and then, killed at random moments: a start then finds, in the
    // chats' key alone, exactly the chats of the last save reported stored
    // or of the one after it, byte for byte as a whole save writes them.
    // VELMOK_KILL_ROUNDS sets how many kills.
    void killedJournalWritersLoseNothingStored()
    {
        const int rounds = qEnvironmentVariableIntValue("VELMOK_KILL_ROUNDS") > 0
                               ? qEnvironmentVariableIntValue("VELMOK_KILL_ROUNDS")
                               : 16;
        int withJournal = 0;
        int folded = 0;
        int atNext = 0;
        int steps = 0;
        for (int round = 0; round < rounds; ++round) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("preferences.db"));
            {
                SqlitePreferenceStore seed(path);
                QVERIFY(seed.setUtf8(HistoryStore::kSessionsKey, ChatHistory::encode(JournalScript::seed())));
                QVERIFY(seed.setString(HistoryStore::kCurrentKey, QStringLiteral("s0")));
            }
            int lastDone = 0;
            // A small bound: folds happen every few steps, so kills land in
            // them too.
            killAtRandom({path, QString::number(16 * 1024), QStringLiteral("journal")}, &lastDone);
            if (QTest::currentTestFailed())
                return;
            QVERIFY(lastDone > 0);
            steps += lastDone;

            SqlitePreferenceStore store(path);
            QVERIFY(store.open());
            const Stored<QList<PreferenceStore::JournalEntry>> journal = store.readJournal();
            QVERIFY(journal);
            if (!journal->isEmpty())
                ++withJournal;
            if (store.getUtf8(HistoryStore::kSessionsKey) != ChatHistory::encode(JournalScript::seed()))
                ++folded;
            FakeClock clock;
            QString error;
            QVERIFY2(HistoryStore(store, clock).recover(&error), qPrintable(error));
            QCOMPARE(store.readJournal()->size(), 0);
            const QByteArray stored = store.getUtf8(HistoryStore::kSessionsKey).value_or(QByteArray());
            const QString current = store.getString(HistoryStore::kCurrentKey).value_or(QString());
            const JournalScript::Plain last = JournalScript::after(lastDone);
            const JournalScript::Plain next = JournalScript::after(lastDone + 1);
            const bool isLast = stored == ChatHistory::encode(last.list) && current == last.current;
            const bool isNext = stored == ChatHistory::encode(next.list) && current == next.current;
            QVERIFY2(isLast || isNext, qPrintable(QStringLiteral("round %1: stored chats are neither step %2 nor %3")
                                                      .arg(round)
                                                      .arg(lastDone)
                                                      .arg(lastDone + 1)));
            if (!isLast)
                ++atNext;
        }
        qInfo("kills: %d, steps saved: %d, folded during the run: %d, left a journal to apply: %d, "
              "held the step in flight: %d",
              rounds, steps, folded, withJournal, atNext);
    }
};

// Gives the tests a QCoreApplication, which the Qt SQL drivers, the timed waits and the child
// process rely on, without needing a display.
QTEST_GUILESS_MAIN(TstPreferenceStore)
#include "tst_preferencestore.moc"
