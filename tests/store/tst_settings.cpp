/*
 * Runs SettingsStore against a real SQLite preference file and an in-memory secure store, checking
 * how settings are loaded, saved and split between the two. Ordinary values are expected in the
 * preference file, the access token only in the secure store under "jwt_token". Tests build both
 * stores first, put entries or a failure mode in place, and then load or save through
 * SettingsStore. Token reads and saves answer through callbacks, so helpers turn them into
 * blocking calls by running the event loop until the answer arrives. A new database path per test
 * or data row keeps stored keys from leaking between cases.
 */
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/sqlitepreferencestore.h"
#include "store/settings.h"
#include "support/fakes.h"

namespace {
// With no argument the token is a null string, which SettingsStore is expected to treat as no
// default token: reading then gives nullopt. Host and both addresses are the same in every test,
// so expected defaults can be written as literals.
DeploymentSettings deployment(const QString &token = QString())
{
    return {QStringLiteral("velmok.example"), token, QStringLiteral("https://account.velmok.example/"),
            QStringLiteral("https://velmok.example/")};
}

std::optional<QString> readToken(SettingsStore &store)
{
    // The outer optional tells whether the callback has run, the inner one whether there is a
    // token. A callback passing nullopt still sets the outer one, so "no token" ends the wait
    // instead of running into the timeout.
    std::optional<std::optional<QString>> result;
    store.readToken([&](std::optional<QString> token) { result = token; });
    // MemorySecureStore answers from a zero timer, so the event loop must turn here. The callback
    // holds a reference to the local result; on timeout qFatal aborts, so the function never
    // returns with that callback still pending. QVERIFY would not compile in a function that
    // returns a value.
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000))
        qFatal("token read did not finish");
    return *result;
}

bool save(SettingsStore &store, const Settings &s, const QString &language)
{
    std::optional<bool> result;
    store.save(s, language, [&](bool ok, const QString &) { result = ok; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 5000))
        qFatal("save did not finish");
    return *result;
}
} // namespace

class TstSettings : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir _dir;
    // Counts up for the whole run because _dir is shared by all tests: the paths are p1.db, p2.db
    // and so on, and no data row opens the file of an earlier one.
    int _n = 0;
    QString freshPath() { return _dir.filePath(QStringLiteral("p%1.db").arg(++_n)); }

private slots:
    void absentKeysGiveDefaults()
    {
        SqlitePreferenceStore prefs(freshPath());
        MemorySecureStore secure;
        SettingsStore store(prefs, secure, deployment());
        Settings s;
        store.readInto(s);
        Settings expected = Settings::defaults(deployment());
        QCOMPARE(s.host, QStringLiteral("velmok.example"));
        QCOMPARE(s.ragHost, QStringLiteral("velmok.example"));
        QCOMPARE(s.port, 7869);
        QCOMPARE(s.ragPort, 7870);
        QCOMPARE(s.modelName, QStringLiteral("default"));
        QCOMPARE(s.ragModelName, QStringLiteral("default"));
        QVERIFY(s.streamingEnabled && s.ragEnabled);
        QCOMPARE(s, expected);
    }

    // Each row stores one value under one key and names what must be loaded. Ports outside 1 to
    // 65535 and values of the wrong type fall back to the default. Hosts are trimmed and a blank
    // one gives the default, while model names are kept exactly, even when empty.
    void readingRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("loaded");
        // The qint64 cast matters: readingRules picks the setter by the variant's type, and a
        // plain int would be stored as text.
        QTest::newRow("port 0") << "port" << QVariant(qint64(0)) << QVariant(7869);
        QTest::newRow("port 65536") << "port" << QVariant(qint64(65536)) << QVariant(7869);
        QTest::newRow("port -1") << "port" << QVariant(qint64(-1)) << QVariant(7869);
        QTest::newRow("port 1") << "port" << QVariant(qint64(1)) << QVariant(1);
        QTest::newRow("port 65535") << "port" << QVariant(qint64(65535)) << QVariant(65535);
        QTest::newRow("port stored as text") << "port" << QVariant(QStringLiteral("8080")) << QVariant(7869);
        // The two ports have different defaults, 7869 and 7870, so a fallback taken from the wrong
        // one shows up.
        QTest::newRow("rag_port 65536") << "rag_port" << QVariant(qint64(65536)) << QVariant(7870);
        QTest::newRow("rag_port 443") << "rag_port" << QVariant(qint64(443)) << QVariant(443);
        QTest::newRow("host with spaces")
            << "host" << QVariant(QStringLiteral("  example.org \t")) << QVariant(QStringLiteral("example.org"));
        QTest::newRow("host of spaces") << "host" << QVariant(QStringLiteral("   "))
                                        << QVariant(QStringLiteral("velmok.example"));
        QTest::newRow("rag_host empty") << "rag_host" << QVariant(QStringLiteral(""))
                                        << QVariant(QStringLiteral("velmok.example"));
        QTest::newRow("model_name empty stays empty")
            << "model_name" << QVariant(QStringLiteral("")) << QVariant(QStringLiteral(""));
        QTest::newRow("model_name as stored")
            << "model_name" << QVariant(QStringLiteral(" m ")) << QVariant(QStringLiteral(" m "));
        QTest::newRow("streaming off") << "streaming_enabled" << QVariant(false) << QVariant(false);
        QTest::newRow("rag off") << "rag_enabled" << QVariant(false) << QVariant(false);
        // An integer 0 is not read as false: the type does not match, so the default true is
        // loaded.
        QTest::newRow("bool stored as int") << "rag_enabled" << QVariant(qint64(0)) << QVariant(true);
    }
    void readingRules()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, loaded);
        SqlitePreferenceStore prefs(freshPath());
        // The setter follows the type of the variant, so a row can store a value under a type its
        // key does not normally have, as "port stored as text" does with "8080".
        if (stored.typeId() == QMetaType::Bool)
            QVERIFY(prefs.setBool(key, stored.toBool()));
        else if (stored.typeId() == QMetaType::LongLong)
            QVERIFY(prefs.setInt(key, stored.toLongLong()));
        else
            QVERIFY(prefs.setString(key, stored.toString()));
        MemorySecureStore secure;
        SettingsStore store(prefs, secure, deployment());
        Settings s;
        store.readInto(s);
        // Maps stored key names to loaded fields so that one comparison serves every row. A new
        // key needs an entry here, otherwise value() returns an invalid variant and its rows fail.
        const QHash<QString, QVariant> fields{{QStringLiteral("host"), s.host},
                                              {QStringLiteral("port"), s.port},
                                              {QStringLiteral("model_name"), s.modelName},
                                              {QStringLiteral("streaming_enabled"), s.streamingEnabled},
                                              {QStringLiteral("rag_enabled"), s.ragEnabled},
                                              {QStringLiteral("rag_host"), s.ragHost},
                                              {QStringLiteral("rag_port"), s.ragPort},
                                              {QStringLiteral("rag_model_name"), s.ragModelName}};
        QCOMPARE(fields.value(key), loaded);
    }

    void saveWritesEveryKeyAndTheToken()
    {
        const QString path = freshPath();
        SqlitePreferenceStore prefs(path);
        MemorySecureStore secure;
        SettingsStore store(prefs, secure, deployment());
        Settings s = Settings::defaults(deployment());
        // The default is true, so reading false back proves that the value came from the save.
        s.streamingEnabled = false;
        // A null name must come back as empty text. Empty text survives a load, whereas an absent
        // key would turn into "default".
        s.modelName = QString();
        s.accessToken = QStringLiteral("tok");
        QVERIFY(save(store, s, QStringLiteral("de")));
        QCOMPARE(prefs.getString(QStringLiteral("host")), QStringLiteral("velmok.example"));
        QCOMPARE(prefs.getInt(QStringLiteral("port")), 7869);
        QCOMPARE(prefs.getString(QStringLiteral("model_name")), QStringLiteral(""));
        QCOMPARE(prefs.getBool(QStringLiteral("streaming_enabled")), false);
        QCOMPARE(prefs.getBool(QStringLiteral("rag_enabled")), true);
        QCOMPARE(prefs.getString(QStringLiteral("rag_host")), QStringLiteral("velmok.example"));
        QCOMPARE(prefs.getInt(QStringLiteral("rag_port")), 7870);
        QCOMPARE(prefs.getString(QStringLiteral("rag_model_name")), QStringLiteral("default"));
        QCOMPARE(prefs.getString(QStringLiteral("app_language")), QStringLiteral("de"));
        QCOMPARE(secure.entries.value(QStringLiteral("jwt_token")), QStringLiteral("tok"));
        // The token never lands in the preference store.
        QVERIFY(!prefs.getString(QStringLiteral("jwt_token")));

        // A cleared token deletes the entry; the next start gets the default.
        s.accessToken.reset();
        QVERIFY(save(store, s, QStringLiteral("de")));
        QVERIFY(!secure.entries.contains(QStringLiteral("jwt_token")));
        // Both stores share the same preferences and secure entries and differ only in the
        // deployment token. After the deletion one yields "factory-token" and the other nothing.
        SettingsStore withDefault(prefs, secure, deployment(QStringLiteral("factory-token")));
        QCOMPARE(readToken(withDefault), QStringLiteral("factory-token"));
        QCOMPARE(readToken(store), std::nullopt);
    }

    void aFailedWriteStopsTheSave()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.db"));
        SqlitePreferenceStore prefs(path);
        // Opening first creates the preferences table, which must exist before a trigger can be
        // attached to it.
        QVERIFY(prefs.open());
        MemorySecureStore secure;
        SettingsStore store(prefs, secure, deployment());
        // Make the table read-only behind the store's back.
        {
            // A second, named connection to the same file, in its own block: the query and the
            // database handle must be gone before removeDatabase is called, or Qt warns that the
            // connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("trig"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            // Only the row with key streaming_enabled is refused, so the save fails midway rather
            // than at its first write.
            QVERIFY(
                q.exec(QStringLiteral("CREATE TRIGGER stop BEFORE INSERT ON preferences "
                                      "WHEN NEW.key = 'streaming_enabled' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("trig"));
        Settings s = Settings::defaults(deployment());
        s.accessToken = QStringLiteral("t");
        QVERIFY(!save(store, s, QStringLiteral("en")));
        // Pins the order of writes: model_name comes before the refused key and stays stored,
        // rag_enabled comes after it and is never written. The save is therefore not rolled back
        // as a whole.
        QCOMPARE(prefs.getString(QStringLiteral("model_name")), QStringLiteral("default"));
        QVERIFY(!prefs.getBool(QStringLiteral("rag_enabled")));
        // The counter rises as soon as write() is called, so zero means the secure store was not
        // even asked.
        QCOMPARE(secure.writes, 0);
    }

    // Each way the secure store can fail has its own log line, and none of
    // them stops the save.
    void secureStoreFailuresAreLoggedApart_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("logged");
        // clang-format off
        QTest::newRow("write") << "tok" << "Secure store write failed, token kept for this run only: ";
        // An empty token leaves accessToken unset, and saving then deletes the entry instead of
        // writing one.
        QTest::newRow("delete") << "" << "Secure store delete failed: ";
        // clang-format on
    }
    void secureStoreFailuresAreLoggedApart()
    {
        QFETCH(QString, token);
        SqlitePreferenceStore prefs(freshPath());
        MemorySecureStore secure;
        SettingsStore store(prefs, secure, deployment());
        secure.mode = MemorySecureStore::Mode::Failing;
        // Captures only while it lives, so it has to exist before the save starts.
        CapturingLog log;
        Settings s = Settings::defaults(deployment());
        if (!token.isEmpty())
            s.accessToken = token;
        QVERIFY(save(store, s, QStringLiteral("en")));
        QFETCH(QString, logged);
        QVERIFY2(log.contains(logged), qPrintable(log.lines.join(QLatin1Char('\n'))));
    }

    // The plain-text copy an older version kept is gone from the files once
    // it is moved, not only from the table: no page of the database or its
    // write-ahead log still holds it.
    void aMovedPlainTokenLeavesNoCopyOnDisk()
    {
        const QString path = freshPath();
        const QByteArray token = "plain-token-2f9c1d7e4b8a6053";
        SqlitePreferenceStore prefs(path);
        // Settings written before and after the token surround it in the table; the last check
        // shows that removing the token leaves model_name intact.
        QVERIFY(prefs.setString(QStringLiteral("host"), QStringLiteral("h")));
        QVERIFY(prefs.setString(QStringLiteral("jwt_token"), QString::fromLatin1(token)));
        QVERIFY(prefs.setString(QStringLiteral("model_name"), QStringLiteral("m")));
        MemorySecureStore secure;
        SettingsStore store(prefs, secure, deployment());
        QCOMPARE(readToken(store), QString::fromLatin1(token));
        QCOMPARE(secure.entries.value(QStringLiteral("jwt_token")), QString::fromLatin1(token));
        // Searches the raw bytes, since a deleted row can linger in free space that no query
        // shows. The token is plain ASCII, so its bytes are the same in SQLite's UTF-8 text. A
        // missing log file has nothing to search.
        for (const QString &file : {path, path + QStringLiteral("-wal")}) {
            QFile f(file);
            if (!f.exists())
                continue;
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(token), qPrintable(file));
        }
        QCOMPARE(prefs.getString(QStringLiteral("model_name")), QStringLiteral("m"));
    }

    // The secure entry wins over a plain one, and a plain copy goes away only when the secure
    // store works. With "p" stored and the store failing, "p" is still returned and kept, because
    // it is the only copy.
    void tokenReading_data()
    {
        QTest::addColumn<QString>("secureEntry"); // empty: none
        QTest::addColumn<QString>("plainEntry");  // empty: none
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("token"); // empty: absent
        QTest::addColumn<QString>("secureAfter");
        QTest::addColumn<bool>("plainAfter");
        const int working = int(MemorySecureStore::Mode::Working);
        const int failing = int(MemorySecureStore::Mode::Failing);
        // clang-format off
        QTest::newRow("secure entry") << "s" << "" << working << "s" << "s" << false;
        QTest::newRow("old plain copy is moved") << "" << "p" << working << "p" << "p" << false;
        QTest::newRow("stale plain copy is removed") << "s" << "p" << working << "s" << "s" << false;
        QTest::newRow("nothing stored") << "" << "" << working << "" << "" << false;
        QTest::newRow("store unavailable keeps the old copy") << "" << "p" << failing << "p" << "" << true;
        QTest::newRow("store unavailable, nothing stored") << "" << "" << failing << "" << "" << false;
        // clang-format on
    }
    void tokenReading()
    {
        QFETCH(QString, secureEntry);
        QFETCH(QString, plainEntry);
        QFETCH(int, mode);
        SqlitePreferenceStore prefs(freshPath());
        MemorySecureStore secure;
        // Filled directly rather than through write(), so the entry is there at once, without an
        // event loop turn.
        if (!secureEntry.isEmpty())
            secure.entries.insert(QStringLiteral("jwt_token"), secureEntry);
        if (!plainEntry.isEmpty())
            QVERIFY(prefs.setString(QStringLiteral("jwt_token"), plainEntry));
        secure.mode = MemorySecureStore::Mode(mode);
        CapturingLog log;
        SettingsStore store(prefs, secure, deployment());
        const std::optional<QString> got = readToken(store);
        QFETCH(QString, token);
        QCOMPARE(got, token.isEmpty() ? std::nullopt : std::optional<QString>(token));
        // value() gives a null string for a missing entry, which compares equal to the empty text
        // that means "none" in the table.
        QTEST(secure.entries.value(QStringLiteral("jwt_token")), "secureAfter");
        QTEST(prefs.getString(QStringLiteral("jwt_token")).has_value(), "plainAfter");
        for (const QString &line : log.lines) {
            // Compares whole words, because the one-letter token "p" also occurs inside ordinary
            // words such as "kept".
            if (!plainEntry.isEmpty())
                QVERIFY2(!line.split(QLatin1Char(' ')).contains(plainEntry), qPrintable(line));
        }
    }
};

// No window system is needed, but the core application it creates supplies the event loop that the
// waiting helpers depend on.
QTEST_GUILESS_MAIN(TstSettings)
#include "tst_settings.moc"
