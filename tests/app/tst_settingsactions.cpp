#include <QDirIterator>
#include <QtTest>

#include <memory>

#include <QTemporaryDir>

#include "app/jwtpayload.h"
#include "app/settingsactions.h"
#include "localization/l10n.h"
#include "platform/sqlitepreferencestore.h"
#include "platform/urllauncher.h"
#include "store/settingsmodel.h"
#include "store/storestatus.h"
#include "support/fakes.h"

namespace {

// Answers canOpen and open as told, and records what it was asked to open.
class ScriptedLauncher final : public QObject, public UrlLauncher
{
public:
    bool canOpen(const QUrl &url) const override
    {
        asked.append(url);
        return openable;
    }
    void open(const QUrl &url, Mode mode, Callback done) override
    {
        opened.append({url, mode});
        // Copied now, so the answer follows the setting at the time of the call even if a test
        // changes it before the timer fires.
        const bool ok = opens;
        // The zero timer delivers the answer only after open() has returned and the event loop
        // runs. With this as its context, the answer is dropped if the launcher is destroyed
        // first.
        QTimer::singleShot(0, this, [this, done, ok] {
            Result r;
            r.ok = ok;
            // The callback runs before the counter rises, so a test that waits for answered knows
            // the callback has finished.
            done(r);
            ++answered;
        });
    }
    bool openable = true;
    bool opens = true;
    int answered = 0;
    // Mutable because canOpen is const and still has to record the question.
    mutable QList<QUrl> asked;
    QList<std::pair<QUrl, Mode>> opened;
};

// Builds a token of three parts in which only the payload varies. The payload is base64url without
// padding, and the last part is a fixed text, not a computed signature.
QString tokenWith(const QByteArray &json)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.")
           + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
           + QStringLiteral(".sig");
}

// The settings and their actions on the real SQLite store in a temporary
// folder, with fake clock, system, clipboard and secure store.
struct SettingsFixture
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("velmok/preferences.db"));
    SqlitePreferenceStore prefs{path};
    MemorySecureStore secure;
    FakeClock clock;
    FakeSystemInfo system;
    FakeClipboard clipboard;
    UrlLauncher *launcher = nullptr;
    L10n l10n{nullptr};
    StoreStatus status{path};
    std::unique_ptr<SettingsModel> model;
    std::unique_ptr<SettingsActions> actions;

    static DeploymentSettings deployment()
    {
        return {QStringLiteral("velmok.example"), QString(), QStringLiteral("https://account.velmok.example/"),
                QStringLiteral("https://velmok.example/")};
    }

    // Builds the settings and their actions; with `load`, reads the stored
    // token and settings as the start does.
    void start(bool load = true)
    {
        model = std::make_unique<SettingsModel>(
            SettingsModel::Collaborators{prefs, secure, &system, deployment(), l10n, &status});
        actions = std::make_unique<SettingsActions>(
            SettingsActions::Collaborators{*model, l10n, deployment(), clock, &clipboard, launcher});
        if (!load)
            return;
        std::optional<std::optional<QString>> token;
        model->readToken([&token](std::optional<QString> read) { token = std::move(read); });
        if (!QTest::qWaitFor([&token] { return token.has_value(); }, 5000))
            qFatal("the token read did not finish");
        model->load(*token);
    }

    // A second store on the same file, to look at what was written.
    SqlitePreferenceStore reopen() const { return SqlitePreferenceStore(path); }
};

// Waits until the unawaited save has reached the secure store as well.
bool waitForSave(SettingsFixture &f, int writesBefore, int removesBefore)
{
    return QTest::qWaitFor([&] { return f.secure.writes > writesBefore || f.secure.removes > removesBefore; }, 5000);
}

} // namespace

class TstSettingsActions : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // A zone with a half-hour offset makes a UTC shown by mistake visible.
        qputenv("TZ", "Asia/Kolkata");
        // Makes the C library read TZ again, in case it has already settled on another zone.
        tzset();
    }

    // A row expecting 7869 is one whose text must be rejected, since parsesPorts passes that
    // number as the fallback.
    void parsesPorts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("port");
        // 0 and 65536 lie just outside the accepted range, while 1 and 65535 further down are its
        // two ends.
        QTest::newRow("zero") << QStringLiteral("0") << 7869;
        QTest::newRow("65536") << QStringLiteral("65536") << 7869;
        QTest::newRow("negative") << QStringLiteral("-5") << 7869;
        QTest::newRow("word") << QStringLiteral("port") << 7869;
        QTest::newRow("empty") << QString() << 7869;
        // A plus sign is accepted before digits, as in "+8080", but is not a number by itself.
        QTest::newRow("sign only") << QStringLiteral("+") << 7869;
        QTest::newRow("spaces around") << QStringLiteral(" 8080 ") << 8080;
        QTest::newRow("plus sign") << QStringLiteral("+8080") << 8080;
        QTest::newRow("one") << QStringLiteral("1") << 1;
        QTest::newRow("65535") << QStringLiteral("65535") << 65535;
        // Leading zeros do not mean octal: "0080" is 80.
        QTest::newRow("leading zeros") << QStringLiteral("0080") << 80;
        QTest::newRow("inner space") << QStringLiteral("80 80") << 7869;
        QTest::newRow("fraction") << QStringLiteral("80.5") << 7869;
        QTest::newRow("hex") << QStringLiteral("0x50") << 7869;
        // Too large for any integer type in use here; it must give the fallback, not a wrapped
        // number that happens to be in range.
        QTest::newRow("too many digits") << QStringLiteral("99999999999999999999999") << 7869;
        // These Arabic-Indic digits spell 80, but only ASCII digits count.
        QTest::newRow("arabic digits") << QStringLiteral("٨٠") << 7869;
    }

    void parsesPorts()
    {
        QFETCH(QString, typed);
        // QTEST compares the result with the value of the named column in the current row.
        QTEST(SettingsActions::parsePort(typed, 7869), "port");
    }

    // The first three columns are what the user types. The last three are what both the live state
    // and the reopened store must hold afterwards.
    void savesConnectionSettings_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<QString>("storedModel");
        QTest::newRow("as typed") << QString::fromUtf8("h.example") << QString::fromUtf8("8080")
                                  << QString::fromUtf8("llama") << QString::fromUtf8("h.example") << 8080
                                  << QString::fromUtf8("llama");
        QTest::newRow("trimmed") << QString::fromUtf8("  h.example \t") << QString::fromUtf8(" 8080 ")
                                 << QString::fromUtf8("  llama ") << QString::fromUtf8("h.example") << 8080
                                 << QString::fromUtf8("llama");
        // A blank host falls back to the deployment's host, while the port and model typed beside
        // it are still saved.
        QTest::newRow("blank host") << QString::fromUtf8("   ") << QString::fromUtf8("1") << QString::fromUtf8("m")
                                    << QString::fromUtf8("velmok.example") << 1 << QString::fromUtf8("m");
        // An empty model is stored as the literal name "default", and 65535 passes as the highest
        // port.
        QTest::newRow("empty model") << QString::fromUtf8("h") << QString::fromUtf8("65535") << QString::fromUtf8("")
                                     << QString::fromUtf8("h") << 65535 << QString::fromUtf8("default");
        // This and the following rows show that a bad port becomes 7869 without blocking the save
        // of the other fields.
        QTest::newRow("port 0") << QString::fromUtf8("h") << QString::fromUtf8("0") << QString::fromUtf8("m")
                                << QString::fromUtf8("h") << 7869 << QString::fromUtf8("m");
        QTest::newRow("port 65536") << QString::fromUtf8("h") << QString::fromUtf8("65536") << QString::fromUtf8("m")
                                    << QString::fromUtf8("h") << 7869 << QString::fromUtf8("m");
        QTest::newRow("port -5") << QString::fromUtf8("h") << QString::fromUtf8("-5") << QString::fromUtf8("m")
                                 << QString::fromUtf8("h") << 7869 << QString::fromUtf8("m");
        QTest::newRow("port word") << QString::fromUtf8("h") << QString::fromUtf8("eighty") << QString::fromUtf8("m")
                                   << QString::fromUtf8("h") << 7869 << QString::fromUtf8("m");
        QTest::newRow("port empty") << QString::fromUtf8("h") << QString::fromUtf8("") << QString::fromUtf8("m")
                                    << QString::fromUtf8("h") << 7869 << QString::fromUtf8("m");
    }

    void savesConnectionSettings()
    {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, model);
        SettingsFixture f;
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("tok"));
        f.start();
        Settings before = f.model->values();
        before.streamingEnabled = false;
        before.ragEnabled = false;
        before.ragHost = QStringLiteral("rag.example");
        f.model->set(before);
        f.l10n.setCurrent(QStringLiteral("de"));
        QSignalSpy changed(f.model.get(), &SettingsModel::changed);
        const int writes = f.secure.writes;

        f.actions->saveConnectionSettings(host, port, model);

        QCOMPARE(changed.count(), 1);
        QTEST(f.model->host(), "storedHost");
        QTEST(f.model->port(), "storedPort");
        QTEST(f.model->modelName(), "storedModel");
        QVERIFY(waitForSave(f, writes, f.secure.removes));
        SqlitePreferenceStore stored = f.reopen();
        QVERIFY(stored.open());
        QTEST(stored.getString(QStringLiteral("host")).value_or(QString()), "storedHost");
        QTEST(int(stored.getInt(QStringLiteral("port")).value_or(0)), "storedPort");
        QTEST(stored.getString(QStringLiteral("model_name")).value_or(QString()), "storedModel");
        // Everything else is written back unchanged.
        QCOMPARE(stored.getBool(QStringLiteral("streaming_enabled")), std::optional<bool>(false));
        QCOMPARE(stored.getBool(QStringLiteral("rag_enabled")), std::optional<bool>(false));
        QCOMPARE(stored.getString(QStringLiteral("rag_host")), std::optional<QString>(QStringLiteral("rag.example")));
        QCOMPARE(stored.getString(QStringLiteral("app_language")), std::optional<QString>(QStringLiteral("de")));
        QTRY_COMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), QStringLiteral("tok"));
        QCOMPARE(f.model->accessToken(), std::optional<QString>(QStringLiteral("tok")));
    }

    void savesRagSettings_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("storedHost");
        QTest::addColumn<int>("storedPort");
        QTest::addColumn<QString>("storedModel");
        QTest::addColumn<QString>("notice");
        QTest::newRow("configured")
            << true << QString::fromUtf8(" r.example ") << QString::fromUtf8("9000") << QString::fromUtf8("qwen")
            << QString::fromUtf8("r.example") << 9000 << QString::fromUtf8("qwen")
            << "RAG upload configured: \u2068r.example\u2069:\u20689000\u2069 (model: \u2068qwen\u2069)";
        QTest::newRow("blank host")
            << true << QString::fromUtf8("") << QString::fromUtf8("9000") << QString::fromUtf8("qwen")
            << QString::fromUtf8("velmok.example") << 9000 << QString::fromUtf8("qwen")
            << "RAG upload configured: \u2068velmok.example\u2069:\u20689000\u2069 (model: \u2068qwen\u2069)";
        QTest::newRow("port out of range")
            << true << QString::fromUtf8("r") << QString::fromUtf8("65536") << QString::fromUtf8("")
            << QString::fromUtf8("r") << 7870 << QString::fromUtf8("default")
            << "RAG upload configured: \u2068r\u2069:\u20687870\u2069 (model: \u2068default\u2069)";
        // The fields are stored also while upload is off.
        QTest::newRow("switched off") << false << QString::fromUtf8("r2") << QString::fromUtf8("1")
                                      << QString::fromUtf8("m2") << QString::fromUtf8("r2") << 1
                                      << QString::fromUtf8("m2") << "RAG upload disabled — upload button hidden";
    }

    void savesRagSettings()
    {
        QFETCH(bool, enabled);
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, model);
        SettingsFixture f;
        f.start();
        QSignalSpy snacks(f.actions.get(), &SettingsActions::snackRequested);
        const int writes = f.secure.writes, removes = f.secure.removes;

        f.actions->saveRagSettings(enabled, host, port, model);

        QCOMPARE(f.model->ragEnabled(), enabled);
        QCOMPARE(f.model->isRagConfigured(), enabled);
        QTEST(f.model->ragHost(), "storedHost");
        QTEST(f.model->ragPort(), "storedPort");
        QTEST(f.model->ragModelName(), "storedModel");
        QCOMPARE(snacks.count(), 1);
        QTEST(snacks.first().at(0).toString(), "notice");
        QCOMPARE(snacks.first().at(1).toInt(), 2000);
        QVERIFY(waitForSave(f, writes, removes));
        SqlitePreferenceStore stored = f.reopen();
        QVERIFY(stored.open());
        QCOMPARE(stored.getBool(QStringLiteral("rag_enabled")), std::optional<bool>(enabled));
        QTEST(stored.getString(QStringLiteral("rag_host")).value_or(QString()), "storedHost");
        QTEST(int(stored.getInt(QStringLiteral("rag_port")).value_or(0)), "storedPort");
        QTEST(stored.getString(QStringLiteral("rag_model_name")).value_or(QString()), "storedModel");
        // The chat server's settings are written as they were.
        QCOMPARE(stored.getString(QStringLiteral("host")), std::optional<QString>(QStringLiteral("velmok.example")));
        QCOMPARE(stored.getInt(QStringLiteral("port")), std::optional<qint64>(7869));
    }

    void ragNoticeIsInTheCurrentLanguage()
    {
        SettingsFixture f;
        f.start();
        f.l10n.setCurrent(QStringLiteral("ar"));
        QSignalSpy snacks(f.actions.get(), &SettingsActions::snackRequested);
        f.actions->saveRagSettings(false, QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("m"));
        QCOMPARE(snacks.first().at(0).toString(), f.l10n.tr(QStringLiteral("rag_disabled")));
        QVERIFY(snacks.first().at(0).toString() != QStringLiteral("RAG upload disabled — upload button hidden"));
    }

    void savesTheProfile_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("hasToken");
        QTest::addColumn<QString>("token");
        QTest::newRow("token trimmed") << QString::fromUtf8(" \n tok.en.x  ") << QString::fromUtf8("ar") << true
                                       << QString::fromUtf8("tok.en.x");
        // Blank input must remove the token, not store an empty one, which is why presence has a
        // column of its own.
        QTest::newRow("blank is absent") << QString::fromUtf8("   ") << QString::fromUtf8("fr") << false
                                         << QString::fromUtf8("");
        // The same white space as the Authorization header: a byte order mark
        // goes, a next-line character stays.
        QTest::newRow("byte order mark is white space") << QString::fromUtf8("\xE3\x80\x80\xEF\xBB\xBFtok\xEF\xBB\xBF")
                                                        << QString::fromUtf8("de") << true << QString::fromUtf8("tok");
        // The bytes C2 85 are U+0085, which isWhiteSpace does not count, so the character stays at
        // the end of the token.
        QTest::newRow("next line is not")
            << QString::fromUtf8("tok\xC2\x85") << QString::fromUtf8("de") << true << QString::fromUtf8("tok\xC2\x85");
        QTest::newRow("empty is absent") << QString::fromUtf8("") << QString::fromUtf8("en") << false
                                         << QString::fromUtf8("");
    }

    void savesTheProfile()
    {
        QFETCH(QString, typed);
        QFETCH(QString, language);
        QFETCH(bool, hasToken);
        QFETCH(QString, token);
        SettingsFixture f;
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("old-token"));
        f.start();
        QCOMPARE(f.actions->currentToken(), QStringLiteral("old-token"));
        CapturingLog log;
        const int writes = f.secure.writes, removes = f.secure.removes;

        f.actions->saveProfile(typed, language);

        QCOMPARE(f.l10n.current(), language);
        QCOMPARE(f.model->accessToken().has_value(), hasToken);
        QCOMPARE(f.model->accessToken().value_or(QString()), token);
        QVERIFY(waitForSave(f, writes, removes));
        QTRY_COMPARE(f.secure.entries.contains(QStringLiteral("jwt_token")), hasToken);
        QTRY_COMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), token);
        QCOMPARE(f.actions->currentToken(), token);
        SqlitePreferenceStore stored = f.reopen();
        QVERIFY(stored.open());
        QCOMPARE(stored.getString(QStringLiteral("app_language")), std::optional<QString>(language));
        QVERIFY(!stored.getString(QStringLiteral("jwt_token")));
        if (hasToken) {
            // Neither the log nor any file of the preference store holds it.
            for (const QString &line : std::as_const(log.lines))
                QVERIFY(!line.contains(token));
            QDirIterator files(f.dir.path(), QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                QVERIFY(file.open(QIODevice::ReadOnly));
                QVERIFY2(!file.readAll().contains(token.toUtf8()), qPrintable(file.fileName()));
            }
        }
    }

    void readsTheClipboard_data()
    {
        QTest::addColumn<QString>("clipboard");
        QTest::addColumn<QString>("pasted");
        QTest::newRow("trimmed") << QString::fromUtf8(" \t a.b.c \n") << QString::fromUtf8("a.b.c");
        QTest::newRow("blank") << QString::fromUtf8(" \n\t ") << QString::fromUtf8("");
        // The literal is split because a hex escape takes in every hex digit that follows. Without
        // the break, "\xBF" and the "a" after it would be read as one escape.
        QTest::newRow("byte order mark") << QString::fromUtf8(" \xEF\xBB\xBF"
                                                              "a.b.c\xEF\xBB\xBF")
                                         << QString::fromUtf8("a.b.c");
        QTest::newRow("empty") << QString::fromUtf8("") << QString::fromUtf8("");
    }

    void readsTheClipboard()
    {
        QFETCH(QString, clipboard);
        SettingsFixture f;
        f.start();
        f.clipboard.content = clipboard;
        QTEST(f.actions->clipboardToken(), "pasted");
    }

    void describesTheToken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("linkLabel");
        QTest::addColumn<bool>("hasExpiry");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<QString>("expiration");
        // The fixture's clock stands at 1700000000000 ms.
        QTest::newRow("empty field") << QString::fromUtf8("") << QString::fromUtf8("no_active_token")
                                     << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        // Only a truly empty field means that there is no token. Spaces count as input that cannot
        // be decoded.
        QTest::newRow("spaces only") << QString::fromUtf8("   ") << QString::fromUtf8("token_undecodable")
                                     << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        QTest::newRow("rubbish") << QString::fromUtf8("not a token") << QString::fromUtf8("token_undecodable")
                                 << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        // A subject alone is enough for the token to count as decoded; it then simply has no
        // expiry.
        QTest::newRow("sub without exp") << tokenWith(R"({"sub":"u"})") << QString::fromUtf8("")
                                         << QString::fromUtf8("no_token_get") << false << false
                                         << QString::fromUtf8("");
        // An expiry given as a string is ignored, which leaves this token without any usable
        // claim.
        QTest::newRow("exp as string") << tokenWith(R"({"exp":"1700000000"})") << QString::fromUtf8("token_undecodable")
                                       << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        // A company claim alone does not make a token count as decoded, although the payload
        // reader does pick it up.
        QTest::newRow("company only") << tokenWith(R"({"company":"ACME"})") << QString::fromUtf8("token_undecodable")
                                      << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        // One second after the fixture's clock, so still valid. 1700000001 is 22:13:21 UTC on 14
        // November 2023, and adding 5:30 for the test's zone gives 03:43:21 on the next day.
        QTest::newRow("valid") << tokenWith(R"({"exp":1700000001})") << QString::fromUtf8("")
                               << QString::fromUtf8("no_token_get") << true << false
                               << QString::fromUtf8("2023-11-15 03:43:21");
        // The token counts as expired only after this instant, so equality with the clock is still
        // valid.
        QTest::newRow("at the exact instant")
            << tokenWith(R"({"exp":1700000000})") << QString::fromUtf8("") << QString::fromUtf8("no_token_get") << true
            << false << QString::fromUtf8("2023-11-15 03:43:20");
        // One millisecond before the clock is already expired. The fraction is cut off and not
        // rounded for display, hence 19 and not 20 seconds.
        QTest::newRow("expired") << tokenWith(R"({"email":"e","exp":1699999999.999})") << QString::fromUtf8("")
                                 << QString::fromUtf8("get_new_token") << true << true
                                 << QString::fromUtf8("2023-11-15 03:43:19");
        // 1.5 seconds after the epoch is 00:00:01 UTC once the fraction is cut, shown as 05:30:01
        // in the test's zone.
        QTest::newRow("fraction 1.5") << tokenWith(R"({"exp":1.5})") << QString::fromUtf8("")
                                      << QString::fromUtf8("get_new_token") << true << true
                                      << QString::fromUtf8("1970-01-01 05:30:01");
        // Spaces and a line break around a token do not stop it from being decoded.
        QTest::newRow("spaces around a token")
            << QString::fromUtf8("  ") + tokenWith(R"({"sub":"u"})") + "\n"
            << QString::fromUtf8("") << QString::fromUtf8("no_token_get") << false << false << QString::fromUtf8("");
    }

    void describesTheToken()
    {
        QFETCH(QString, text);
        SettingsFixture f;
        f.start();
        const QVariantMap shown = f.actions->decodeToken(text);
        QTEST(shown.value(QStringLiteral("notice")).toString(), "notice");
        QTEST(shown.value(QStringLiteral("linkLabel")).toString(), "linkLabel");
        QTEST(shown.value(QStringLiteral("hasExpiry")).toBool(), "hasExpiry");
        QTEST(shown.value(QStringLiteral("expired")).toBool(), "expired");
        QTEST(shown.value(QStringLiteral("expiration")).toString(), "expiration");
        QCOMPARE(shown.value(QStringLiteral("expiration")).isValid(),
                 shown.value(QStringLiteral("hasExpiry")).toBool());
    }

    void absentClaimsAreUndefined()
    {
        SettingsFixture f;
        f.start();
        const QVariantMap shown = f.actions->decodeToken(tokenWith(R"({"sub":"s1","company_name":"N"})"));
        QCOMPARE(shown.value(QStringLiteral("sub")).toString(), QStringLiteral("s1"));
        QCOMPARE(shown.value(QStringLiteral("username")).toString(), QStringLiteral("s1"));
        QCOMPARE(shown.value(QStringLiteral("companyName")).toString(), QStringLiteral("N"));
        QCOMPARE(shown.value(QStringLiteral("company")).toString(), QStringLiteral("N"));
        QVERIFY(shown.contains(QStringLiteral("email")));
        QVERIFY(!shown.value(QStringLiteral("email")).isValid());
        QVERIFY(!shown.value(QStringLiteral("expiration")).isValid());
    }

    void launchesPages_data()
    {
        QTest::addColumn<bool>("account");
        QTest::addColumn<bool>("openable");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("notice");
        QTest::newRow("account page") << true << true << true << QString::fromUtf8("");
        QTest::newRow("home page") << false << true << true << QString::fromUtf8("");
        QTest::newRow("account page cannot open")
            << true << false << true << QString::fromUtf8("Unable to open \u2068account.velmok.example\u2069");
        QTest::newRow("home page cannot open")
            << false << false << true << QString::fromUtf8("Unable to open \u2068velmok.example\u2069");
        QTest::newRow("browser does not start")
            << true << true << false << QString::fromUtf8("Unable to open \u2068account.velmok.example\u2069");
    }

    void launchesPages()
    {
        QFETCH(bool, account);
        QFETCH(bool, openable);
        QFETCH(bool, opens);
        QFETCH(QString, notice);
        SettingsFixture f;
        ScriptedLauncher launcher;
        launcher.openable = openable;
        launcher.opens = opens;
        f.launcher = &launcher;
        f.start(false);
        QSignalSpy snacks(f.actions.get(), &SettingsActions::snackRequested);
        const QUrl url(account ? SettingsFixture::deployment().accountPageUrl
                               : SettingsFixture::deployment().homePageUrl);

        if (account)
            f.actions->_launchAccountPage();
        else
            f.actions->_launchVelmok();

        QCOMPARE(launcher.asked, QList<QUrl>{url});
        if (openable) {
            QCOMPARE(launcher.opened.size(), 1);
            QCOMPARE(launcher.opened.first().first, url);
            QVERIFY(launcher.opened.first().second == UrlLauncher::Mode::ExternalApplication);
        } else {
            QVERIFY(launcher.opened.isEmpty());
        }
        if (notice.isEmpty()) {
            QTRY_COMPARE(launcher.answered, 1);
            QCOMPARE(snacks.count(), 0);
        } else {
            QTRY_COMPARE(snacks.count(), 1);
            QCOMPARE(snacks.first().at(0).toString(), notice);
        }
    }

    void launchAnswerAfterTheScreenIsGone()
    {
        SettingsFixture f;
        ScriptedLauncher launcher;
        launcher.opens = false;
        f.launcher = &launcher;
        f.start(false);
        f.actions->_launchVelmok();
        f.actions.reset();
        // The late answer must not touch the destroyed actions.
        QTRY_COMPARE(launcher.answered, 1);
    }
};

// Creates an application object, whose event loop the zero timers and the waiting macros above
// need.
QTEST_MAIN(TstSettingsActions)
#include "tst_settingsactions.moc"
