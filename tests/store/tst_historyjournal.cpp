#include <atomic>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/sqlitepreferencestore.h"
#include "store/historymodel.h"
#include "store/historystore.h"
#include "store/storethread.h"
#include "support/fakes.h"
#include "support/faultystore.h"

namespace {

ChatSessionPtr chatWith(const QString &id, int messages, qint64 at = 1000)
{
    auto chat = ChatSession::create(at, QStringLiteral("Title ") + id);
    chat->id = id;
    for (int i = 0; i < messages; ++i)
        chat->messages.append(ChatMessage(i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"),
                                          QStringLiteral("%1 says %2 ").arg(id).arg(i) + QString(300, QChar(u'x'))));
    return chat;
}

ChatSessionList someChats()
{
    ChatSessionList chats;
    for (int i = 0; i < 8; ++i)
        chats.append(chatWith(QStringLiteral("c%1").arg(i), 10, 1000 + i));
    return chats;
}

QStringList kindsOf(const QList<PreferenceStore::JournalEntry> &entries)
{
    QStringList kinds;
    for (const PreferenceStore::JournalEntry &entry : entries)
        kinds.append(entry.kind);
    return kinds;
}

const QString kNew = QStringLiteral("New chat");

} // namespace

class TstHistoryJournal : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    int _files = 0;

    QString newPath() { return _dir.filePath(QStringLiteral("p%1.db").arg(++_files)); }

    // A store holding `chats` under the key, written as a whole save does.
    QString storeOf(const ChatSessionList &chats)
    {
        const QString path = newPath();
        SqlitePreferenceStore prefs(path);
        [&] { QVERIFY(prefs.setUtf8(HistoryStore::kSessionsKey, ChatHistory::encode(chats))); }();
        return path;
    }

    static QByteArray key(PreferenceStore &prefs)
    {
        return prefs.getUtf8(HistoryStore::kSessionsKey).value_or(QByteArray("(none)"));
    }

private slots:
    // Each change is stored as entries naming only what changed; the key is
    // left as it was until a fold, or a start after a crash, rewrites it
    // byte for byte as a whole save of the same chats would.
    void aChangeIsStoredAsItselfAndFoldsToTheWholeSave_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<qint64>("kept");
        QTest::newRow("a message sent") << 0 << QStringList{"base", "chat"} << qint64(10);
        QTest::newRow("the last message grew") << 1 << QStringList{"base", "chat"} << qint64(9);
        QTest::newRow("a rename") << 2 << QStringList{"base", "chat"} << qint64(10);
        QTest::newRow("a new chat") << 3 << QStringList{"base", "chat"} << qint64(0);
        QTest::newRow("a chat deleted") << 4 << QStringList{"base", "drop"} << qint64(-1);
        QTest::newRow("deleted and reordered") << 5 << QStringList{"base", "drop", "order"} << qint64(-1);
        QTest::newRow("messages cut back") << 6 << QStringList{"base", "chat"} << qint64(4);
        QTest::newRow("nothing") << 7 << QStringList{} << qint64(-1);
        QTest::newRow("an id that begins with U+FEFF") << 8 << QStringList{"base", "chat"} << qint64(0);
    }
    void aChangeIsStoredAsItselfAndFoldsToTheWholeSave()
    {
        QFETCH(int, change);
        QFETCH(QStringList, kinds);
        QFETCH(qint64, kept);
        const QString path = storeOf(someChats());
        SqlitePreferenceStore prefs(path);
        FakeClock clock;
        HistoryStore::Written written;
        HistoryStore history(prefs, clock, written, HistoryStore::Limits{});
        const HistoryStore::Loaded loaded = history.load([] { return kNew; });
        QVERIFY(!loaded.readError && !loaded.unreadable);
        ChatSessionList chats = loaded.sessions;
        const QByteArray before = key(prefs);

        const ChatSessionPtr third = chats.at(3);
        switch (change) {
        case 0: third->messages.append(ChatMessage(QStringLiteral("user"), QStringLiteral("one more"))); break;
        case 1: third->messages.last().appendContent(QStringLiteral(" and more")); break;
        case 2: third->title = QStringLiteral("Renamed"); break;
        case 3: chats.append(chatWith(QStringLiteral("fresh"), 2)); break;
        case 4: chats.removeAt(3); break;
        case 5:
            chats.removeAt(3);
            std::reverse(chats.begin(), chats.end());
            break;
        case 6: third->messages.resize(4); break;
        case 8: chats.append(chatWith(QChar(0xFEFF) + QStringLiteral("marked"), 2)); break;
        default: break;
        }
        QString error;
        QVERIFY2(history.save(ChatHistory::snapshot(chats), QStringLiteral("c1"), false, &error), qPrintable(error));

        const Stored<QList<PreferenceStore::JournalEntry>> journal = prefs.readJournal();
        QVERIFY(journal);
        QCOMPARE(kindsOf(*journal), kinds);
        if (kept >= 0) {
            const PreferenceStore::JournalEntry &entry = journal->at(1);
            QCOMPARE(entry.number, kept);
            // The entry holds the messages after the kept ones, not the chat.
            const ChatSessionList tail = ChatHistory::decode(entry.value, 0);
            QCOMPARE(tail.size(), 1);
            QCOMPARE(entry.key, kept == 0 ? chats.last()->id : third->id);
            QCOMPARE(tail.first()->messages.size(), kept == 0 ? 2 : third->messages.size() - kept);
        }
        QCOMPARE(key(prefs), before);
        QCOMPARE(prefs.getString(HistoryStore::kCurrentKey), QStringLiteral("c1"));

        // A start after a crash applies the journal first.
        const QString copy = newPath();
        QVERIFY(QFile::copy(path, copy));
        if (QFile::exists(path + QStringLiteral("-wal")))
            QVERIFY(QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        {
            SqlitePreferenceStore again(copy);
            FakeClock later;
            later.now += 99999;
            const HistoryStore::Loaded recovered = HistoryStore(again, later).load([] { return kNew; });
            QCOMPARE(ChatHistory::encode(recovered.sessions), ChatHistory::encode(chats));
            QCOMPARE(key(again), ChatHistory::encode(chats));
            QCOMPARE(again.readJournal()->size(), 0);
        }

        QVERIFY2(history.fold(&error), qPrintable(error));
        QCOMPARE(key(prefs), ChatHistory::encode(chats));
        QCOMPARE(prefs.readJournal()->size(), 0);
    }

    // Chats stored without an id or times take them from the moment they
    // were read; a start after a crash reads them as that run did, so
    // nothing is doubled and the times stay.
    void chatsStoredWithoutIdsRecoverAsTheyWereRead()
    {
        const QString path = newPath();
        {
            SqlitePreferenceStore seed(path);
            QVERIFY(seed.setUtf8(HistoryStore::kSessionsKey,
                                 R"([{"title":"bare","messages":[{"role":"user","content":"hi"}]}])"));
        }
        SqlitePreferenceStore prefs(path);
        FakeClock clock;
        HistoryStore::Written written;
        HistoryStore history(prefs, clock, written, HistoryStore::Limits{});
        ChatSessionList chats = history.load([] { return kNew; }).sessions;
        QCOMPARE(chats.size(), 1);
        chats.first()->messages.append(ChatMessage(QStringLiteral("assistant"), QStringLiteral("hello")));
        QString error;
        QVERIFY(history.save(ChatHistory::snapshot(chats), chats.first()->id, false, &error));

        FakeClock later;
        later.now += 5000;
        QVERIFY(HistoryStore(prefs, later).recover(&error));
        QCOMPARE(key(prefs), ChatHistory::encode(chats));
    }

    // Lists whose ids repeat cannot be named entry by entry: they are
    // written whole, and so are the saves while what the store holds is not
    // known, or while unreadable chats are put aside.
    void whatCannotBeJournalledIsWrittenWhole_data()
    {
        QTest::addColumn<int>("why");
        QTest::newRow("ids repeat") << 0;
        QTest::newRow("nothing read yet") << 1;
        QTest::newRow("kept aside") << 2;
        QTest::newRow("ids repeat in the store") << 3;
    }
    void whatCannotBeJournalledIsWrittenWhole()
    {
        QFETCH(int, why);
        ChatSessionList seeded = someChats();
        if (why == 3)
            seeded.append(chatWith(QStringLiteral("c2"), 1));
        SqlitePreferenceStore prefs(storeOf(seeded));
        FakeClock clock;
        HistoryStore::Written written;
        HistoryStore history(prefs, clock, written, HistoryStore::Limits{});
        ChatSessionList chats = someChats();
        if (why != 1)
            chats = history.load([] { return kNew; }).sessions;
        if (why == 0)
            chats.append(chatWith(QStringLiteral("c2"), 1));
        chats.first()->title = QStringLiteral("changed");
        QString error;
        bool aside = false;
        QVERIFY(history.save(ChatHistory::snapshot(chats), QStringLiteral("c0"), why == 2, &error, &aside));
        QCOMPARE(aside, why == 2);
        QCOMPARE(prefs.readJournal()->size(), 0);
        QCOMPARE(key(prefs), ChatHistory::encode(chats));
        // Once written whole, what is stored is known again, unless ids
        // repeat: then the chats in the same places are written whole too.
        const bool repeat = why == 0 || why == 3;
        chats.first()->title = QStringLiteral("again");
        QVERIFY(history.save(ChatHistory::snapshot(chats), QStringLiteral("c0"), false, &error));
        QCOMPARE(prefs.readJournal()->size(), repeat ? 0 : 2);
        QCOMPARE(key(prefs) == ChatHistory::encode(chats), repeat);
    }

    // A group that fails to commit leaves the store as it was and what the
    // writer believes stored unchanged: the next save carries both changes.
    void aFailedSaveIsCarriedByTheNext()
    {
        SqlitePreferenceStore real(storeOf(someChats()));
        FaultyPreferenceStore prefs(real);
        FakeClock clock;
        HistoryStore::Written written;
        HistoryStore history(prefs, clock, written, HistoryStore::Limits{});
        ChatSessionList chats = history.load([] { return kNew; }).sessions;
        chats.at(1)->title = QStringLiteral("first change");
        prefs.failCommit = true;
        QString error;
        QVERIFY(!history.save(ChatHistory::snapshot(chats), QStringLiteral("c1"), false, &error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(real.readJournal()->size(), 0);
        prefs.heal();
        chats.at(2)->title = QStringLiteral("second change");
        QVERIFY(history.save(ChatHistory::snapshot(chats), QStringLiteral("c1"), false, &error));
        QCOMPARE(kindsOf(*real.readJournal()), (QStringList{"base", "chat", "chat"}));
        QVERIFY(history.fold(&error));
        QCOMPARE(key(real), ChatHistory::encode(chats));
    }

    // A journal that does not fit the key (written over by another program
    // meanwhile) is not applied and nothing is written over the key.
    void aJournalThatDoesNotFitIsLeftAlone()
    {
        SqlitePreferenceStore prefs(storeOf(someChats()));
        QVERIFY(prefs.appendJournal(HistoryStore::kJournalChat, QStringLiteral("c9"), 3,
                                    ChatHistory::encode(ChatSessionList{chatWith(QStringLiteral("c9"), 1)})));
        const QByteArray before = key(prefs);
        FakeClock clock;
        QString error;
        QVERIFY(HistoryStore(prefs, clock).recover(&error));
        QCOMPARE(key(prefs), before);
        QCOMPARE(prefs.readJournal()->size(), 1);
    }

    // The bound: a fixed size, and a share of what the key holds.
    void theJournalIsDueForAFoldPastItsBound()
    {
        SqlitePreferenceStore prefs(storeOf(someChats()));
        FakeClock clock;
        HistoryStore::Written written;
        HistoryStore::Limits limits;
        limits.foldAfterBytes = 2000;
        limits.foldShare = 1;
        HistoryStore history(prefs, clock, written, limits);
        ChatSessionList chats = history.load([] { return kNew; }).sessions;
        const qsizetype keyBytes = key(prefs).size();
        QVERIFY(keyBytes > 2000);
        QString error;
        int saves = 0;
        while (!history.foldDue()) {
            chats.first()->messages.append(ChatMessage(QStringLiteral("user"), QString(500, QChar(u'm'))));
            QVERIFY(history.save(ChatHistory::snapshot(chats), QStringLiteral("c0"), false, &error));
            ++saves;
            QVERIFY(saves < 1000);
        }
        QVERIFY(written.journalBytes >= keyBytes);
        QVERIFY(written.journalBytes < keyBytes + 1000);
        QVERIFY(!history.foldDue(true));
        QVERIFY(history.fold(&error));
        QVERIFY(!history.foldDue());
        QCOMPARE(key(prefs), ChatHistory::encode(chats));
    }

    // The store thread's idle task runs once things have been quiet for its
    // time after a task, not while tasks keep coming, and not again until
    // another task came.
    void theIdleTaskWaitsForQuiet()
    {
        SqlitePreferenceStore prefs(newPath());
        std::atomic<int> idle{0};
        std::atomic<int> tasks{0};
        StoreThread thread(prefs.connectAgain(), prefs);
        QVERIFY(thread.threaded());
        thread.setIdleTask(std::chrono::milliseconds(300), [&idle](PreferenceStore &) { ++idle; });
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 900) {
            thread.post([&tasks](PreferenceStore &) { ++tasks; });
            QTest::qWait(20);
        }
        QCOMPARE(idle.load(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(idle.load(), 1, 5000);
        QTest::qWait(700);
        QCOMPARE(idle.load(), 1);
        thread.post([](PreferenceStore &) {});
        QTRY_COMPARE_WITH_TIMEOUT(idle.load(), 2, 5000);
    }

    // A journal past its bound is folded once no save has come for a while;
    // one within its bound stays until the end of the run.
    void aQuietStoreFoldsAJournalPastItsBound_data()
    {
        QTest::addColumn<qsizetype>("bound");
        QTest::addColumn<bool>("folded");
        QTest::newRow("past the bound") << qsizetype(100) << true;
        QTest::newRow("within the bound") << HistoryStore::kFoldAfterBytes << false;
    }
    void aQuietStoreFoldsAJournalPastItsBound()
    {
        QFETCH(qsizetype, bound);
        QFETCH(bool, folded);
        const QString path = storeOf(someChats());
        SqlitePreferenceStore prefs(path);
        FakeClock clock;
        HistoryModel history(prefs, clock);
        // Past the bound, but not so far past that the save folds at once.
        history.setFoldAfter(bound, 1000000);
        bool read = false;
        history.read(kNew, [&](const HistoryStore::Loaded &loaded) {
            history.apply(loaded);
            read = true;
        });
        QTRY_VERIFY(read);
        history.rename(history.find(QStringLiteral("c3")), QStringLiteral("quietly"));
        bool saved = false;
        history.save([&saved] { saved = true; });
        QTRY_VERIFY(saved);
        SqlitePreferenceStore look(path);
        QElapsedTimer quiet;
        quiet.start();
        if (folded) {
            QTRY_COMPARE_WITH_TIMEOUT(look.readJournal()->size(), 0, 10000);
            QVERIFY(quiet.elapsed() >= HistoryModel::kFoldWhenQuietFor.count() / 2);
            QCOMPARE(key(look), ChatHistory::encode(history.sessions()));
        } else {
            QTest::qWait(int(HistoryModel::kFoldWhenQuietFor.count()) + 500);
            // The rename, and the time stamp of the current chat.
            QCOMPARE(kindsOf(*look.readJournal()), (QStringList{"base", "chat", "chat"}));
        }
    }

    // A journal is only ever applied to the key it was written against: a
    // program that writes the key itself (an older version after a crash of
    // this one, or any other tool) leaves no journal to be applied over it.
    void aKeyWrittenByAnotherProgramDropsTheJournal_data()
    {
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("written anew, as an older version does") << false;
        QTest::newRow("updated in place") << true;
    }
    void aKeyWrittenByAnotherProgramDropsTheJournal()
    {
        QFETCH(bool, inPlace);
        const QString path = storeOf(someChats());
        {
            SqlitePreferenceStore prefs(path);
            FakeClock clock;
            HistoryStore::Written written;
            HistoryStore history(prefs, clock, written, HistoryStore::Limits{});
            ChatSessionList chats = history.load([] { return kNew; }).sessions;
            chats.first()->title = QStringLiteral("Renamed here");
            QString error;
            QVERIFY2(history.save(ChatHistory::snapshot(chats), QStringLiteral("c0"), false, &error),
                     qPrintable(error));
            QCOMPARE(prefs.readJournal()->size(), 2);
        } // killed: the journal stays

        const ChatSessionList theirs{chatWith(QStringLiteral("other"), 3)};
        const QByteArray theirKey = ChatHistory::encode(theirs);
        if (inPlace) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("another"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            q.prepare(QStringLiteral("UPDATE preferences SET value = CAST(? AS TEXT) WHERE key = 'chat_sessions'"));
            q.addBindValue(theirKey);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            q = QSqlQuery();
            db.close();
        } else {
            SqlitePreferenceStore another(path);
            QVERIFY(another.setUtf8(HistoryStore::kSessionsKey, theirKey));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("another"));

        SqlitePreferenceStore prefs(path);
        QCOMPARE(prefs.readJournal()->size(), 0);
        FakeClock clock;
        const HistoryStore::Loaded loaded = HistoryStore(prefs, clock).load([] { return kNew; });
        QCOMPARE(ChatHistory::encode(loaded.sessions), theirKey);
        QCOMPARE(key(prefs), theirKey);
    }

    // The chats' messages are decoded after the read, on a thread of their
    // own; that is no change to what is stored: once every chat is decoded,
    // a message sent into one chat journals that chat alone.
    void decodingAfterTheReadChangesNothingStored()
    {
        const QString path = storeOf(someChats());
        SqlitePreferenceStore prefs(path);
        FakeClock clock;
        HistoryModel history(prefs, clock);
        bool read = false;
        history.read(kNew, [&](const HistoryStore::Loaded &loaded) {
            history.apply(loaded);
            read = true;
        });
        QTRY_VERIFY(read);
        QTRY_VERIFY(history.allDecoded());
        history.setCurrent(QStringLiteral("c5"));
        history.append(history.find(QStringLiteral("c5")), ChatMessage(QStringLiteral("user"), QStringLiteral("q")));
        history.save();
        history.waitForWrites(false);
        const QList<PreferenceStore::JournalEntry> journal = *SqlitePreferenceStore(path).readJournal();
        QCOMPARE(kindsOf(journal), (QStringList{"base", "chat"}));
        QCOMPARE(journal.at(1).key, QStringLiteral("c5"));
        QCOMPARE(journal.at(1).number, 10);
    }

    // A change made to a chat whose messages are still in the stored text
    // works on those messages, and the save keeps them.
    void aChangeToAChatNotDecodedYetKeepsItsMessages()
    {
        const ChatSessionList seeded = someChats();
        const QString path = storeOf(seeded);
        ChatSessionList expected = seeded;
        {
            SqlitePreferenceStore prefs(path);
            FakeClock clock;
            HistoryModel history(prefs, clock);
            bool read = false;
            history.read(kNew, [&](const HistoryStore::Loaded &loaded) {
                history.apply(loaded);
                // In the same turn: no decoded chat has been handed over yet.
                const auto chat = [&history](const char *id) { return history.find(QString::fromLatin1(id)); };
                QVERIFY(!chat("c6")->decoded() && !chat("c3")->decoded() && !chat("c2")->decoded());
                history.append(chat("c6"), ChatMessage(QStringLiteral("user"), QStringLiteral("more")));
                QVERIFY(history.removeLast(chat("c3")));
                history.clear(chat("c2"), QStringLiteral("Cleared"));
                read = true;
            });
            QTRY_VERIFY(read);
            QCOMPARE(history.find(QStringLiteral("c6"))->messages.size(), 11);
            history.save();
            history.waitForWrites(false);
            QTRY_VERIFY(history.allDecoded());
            expected = history.sessions();
        }
        QCOMPARE(expected.at(6)->messages.first().content(), seeded.at(6)->messages.first().content());
        QCOMPARE(expected.at(3)->messages.size(), 9);
        QVERIFY(expected.at(2)->messages.isEmpty());
        SqlitePreferenceStore look(path);
        FakeClock clock;
        QCOMPARE(ChatHistory::encode(HistoryStore(look, clock).load([] { return kNew; }).sessions),
                 ChatHistory::encode(expected));
    }

    // At the end of a run the key alone holds every chat.
    void theEndOfARunFoldsTheJournal()
    {
        const QString path = storeOf(someChats());
        ChatSessionList expected;
        {
            SqlitePreferenceStore prefs(path);
            FakeClock clock;
            HistoryModel history(prefs, clock);
            QVERIFY(history.threaded());
            bool read = false;
            history.read(kNew, [&](const HistoryStore::Loaded &loaded) {
                history.apply(loaded);
                read = true;
            });
            QTRY_VERIFY(read);
            history.setCurrent(QStringLiteral("c4"));
            history.append(history.find(QStringLiteral("c4")),
                           ChatMessage(QStringLiteral("user"), QStringLiteral("q")));
            bool saved = false;
            history.save([&saved] { saved = true; });
            QTRY_VERIFY(saved);
            history.waitForWrites(false);
            SqlitePreferenceStore look(path);
            QCOMPARE(kindsOf(*look.readJournal()), (QStringList{"base", "chat"}));
            expected = history.sessions();
        }
        SqlitePreferenceStore look(path);
        QCOMPARE(look.readJournal()->size(), 0);
        QCOMPARE(key(look), ChatHistory::encode(expected));
    }
};

QTEST_GUILESS_MAIN(TstHistoryJournal)
#include "tst_historyjournal.moc"
