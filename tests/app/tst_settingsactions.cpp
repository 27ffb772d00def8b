#include <QDirIterator>
#include <QtTest>

#include "app/jwtpayload.h"
#include "app/settingsactions.h"
#include "support/statefixture.h"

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
        const bool ok = opens;
        QTimer::singleShot(0, this, [this, done, ok] {
            Result r;
            r.ok = ok;
            done(r);
            ++answered;
        });
    }
    bool openable = true;
    bool opens = true;
    int answered = 0;
    mutable QList<QUrl> asked;
    QList<std::pair<QUrl, Mode>> opened;
};

QString tokenWith(const QByteArray &json)
{
    return QStringLiteral("eyJhbGciOiJIUzI1NiJ9.")
           + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
           + QStringLiteral(".sig");
}

// Waits until the unawaited save has reached the secure store as well.
bool waitForSave(StateFixture &f, int writesBefore, int removesBefore)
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
        tzset();
    }

    void parsesPorts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("port");
        QTest::newRow("zero") << QStringLiteral("0") << 7869;
        QTest::newRow("65536") << QStringLiteral("65536") << 7869;
        QTest::newRow("negative") << QStringLiteral("-5") << 7869;
        QTest::newRow("word") << QStringLiteral("port") << 7869;
        QTest::newRow("empty") << QString() << 7869;
        QTest::newRow("sign only") << QStringLiteral("+") << 7869;
        QTest::newRow("spaces around") << QStringLiteral(" 8080 ") << 8080;
        QTest::newRow("plus sign") << QStringLiteral("+8080") << 8080;
        QTest::newRow("one") << QStringLiteral("1") << 1;
        QTest::newRow("65535") << QStringLiteral("65535") << 65535;
        QTest::newRow("leading zeros") << QStringLiteral("0080") << 80;
        QTest::newRow("inner space") << QStringLiteral("80 80") << 7869;
        QTest::newRow("fraction") << QStringLiteral("80.5") << 7869;
        QTest::newRow("hex") << QStringLiteral("0x50") << 7869;
        QTest::newRow("too many digits") << QStringLiteral("99999999999999999999999") << 7869;
        QTest::newRow("arabic digits") << QStringLiteral("٨٠") << 7869;
    }

    void parsesPorts()
    {
        QFETCH(QString, typed);
        QTEST(SettingsActions::parsePort(typed, 7869), "port");
    }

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
        QTest::newRow("blank host") << QString::fromUtf8("   ") << QString::fromUtf8("1") << QString::fromUtf8("m")
                                    << QString::fromUtf8("velmok.example") << 1 << QString::fromUtf8("m");
        QTest::newRow("empty model") << QString::fromUtf8("h") << QString::fromUtf8("65535") << QString::fromUtf8("")
                                     << QString::fromUtf8("h") << 65535 << QString::fromUtf8("default");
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
        StateFixture f;
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("tok"));
        ChatScreenState &state = f.start();
        Settings before = state.settings();
        before.streamingEnabled = false;
        before.ragEnabled = false;
        before.ragHost = QStringLiteral("rag.example");
        state.setSettings(before);
        f.l10n.setCurrent(QStringLiteral("de"));
        QSignalSpy changed(&state, &ChatScreenState::settingsChanged);
        const int writes = f.secure.writes;

        state.settingsActions()->saveConnectionSettings(host, port, model);

        QCOMPARE(changed.count(), 1);
        QTEST(state.settingsModel()->host(), "storedHost");
        QTEST(state.settingsModel()->port(), "storedPort");
        QTEST(state.settingsModel()->modelName(), "storedModel");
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
        QCOMPARE(state.settingsModel()->accessToken(), std::optional<QString>(QStringLiteral("tok")));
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
        QTest::newRow("configured") << true << QString::fromUtf8(" r.example ") << QString::fromUtf8("9000")
                                    << QString::fromUtf8("qwen") << QString::fromUtf8("r.example") << 9000
                                    << QString::fromUtf8("qwen")
                                    << "RAG upload configured: r.example:9000 (model: qwen)";
        QTest::newRow("blank host") << true << QString::fromUtf8("") << QString::fromUtf8("9000")
                                    << QString::fromUtf8("qwen") << QString::fromUtf8("velmok.example") << 9000
                                    << QString::fromUtf8("qwen")
                                    << "RAG upload configured: velmok.example:9000 (model: qwen)";
        QTest::newRow("port out of range")
            << true << QString::fromUtf8("r") << QString::fromUtf8("65536") << QString::fromUtf8("")
            << QString::fromUtf8("r") << 7870 << QString::fromUtf8("default")
            << "RAG upload configured: r:7870 (model: default)";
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
        StateFixture f;
        ChatScreenState &state = f.start();
        QSignalSpy snacks(&state, &ChatScreenState::snackRequested);
        const int writes = f.secure.writes, removes = f.secure.removes;

        state.settingsActions()->saveRagSettings(enabled, host, port, model);

        QCOMPARE(state.settingsModel()->ragEnabled(), enabled);
        QCOMPARE(state.settingsModel()->isRagConfigured(), enabled);
        QTEST(state.settingsModel()->ragHost(), "storedHost");
        QTEST(state.settingsModel()->ragPort(), "storedPort");
        QTEST(state.settingsModel()->ragModelName(), "storedModel");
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
        StateFixture f;
        ChatScreenState &state = f.start();
        f.l10n.setCurrent(QStringLiteral("ar"));
        QSignalSpy snacks(&state, &ChatScreenState::snackRequested);
        state.settingsActions()->saveRagSettings(false, QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("m"));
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
        QTest::newRow("blank is absent") << QString::fromUtf8("   ") << QString::fromUtf8("fr") << false
                                         << QString::fromUtf8("");
        // The same white space as the Authorization header: a byte order mark
        // goes, a next-line character stays.
        QTest::newRow("byte order mark is white space") << QString::fromUtf8("\xE3\x80\x80\xEF\xBB\xBFtok\xEF\xBB\xBF")
                                                        << QString::fromUtf8("de") << true << QString::fromUtf8("tok");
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
        StateFixture f;
        f.secure.entries.insert(QStringLiteral("jwt_token"), QStringLiteral("old-token"));
        ChatScreenState &state = f.start();
        QCOMPARE(state.settingsActions()->currentToken(), QStringLiteral("old-token"));
        CapturingLog log;
        const int writes = f.secure.writes, removes = f.secure.removes;

        state.settingsActions()->saveProfile(typed, language);

        QCOMPARE(f.l10n.current(), language);
        QCOMPARE(state.settingsModel()->accessToken().has_value(), hasToken);
        QCOMPARE(state.settingsModel()->accessToken().value_or(QString()), token);
        QVERIFY(waitForSave(f, writes, removes));
        QTRY_COMPARE(f.secure.entries.contains(QStringLiteral("jwt_token")), hasToken);
        QTRY_COMPARE(f.secure.entries.value(QStringLiteral("jwt_token")), token);
        QCOMPARE(state.settingsActions()->currentToken(), token);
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
        QTest::newRow("byte order mark") << QString::fromUtf8(" \xEF\xBB\xBF"
                                                              "a.b.c\xEF\xBB\xBF")
                                         << QString::fromUtf8("a.b.c");
        QTest::newRow("empty") << QString::fromUtf8("") << QString::fromUtf8("");
    }

    void readsTheClipboard()
    {
        QFETCH(QString, clipboard);
        StateFixture f;
        ChatScreenState &state = f.start();
        f.clipboard.content = clipboard;
        QTEST(state.settingsActions()->clipboardToken(), "pasted");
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
        QTest::newRow("spaces only") << QString::fromUtf8("   ") << QString::fromUtf8("token_undecodable")
                                     << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        QTest::newRow("rubbish") << QString::fromUtf8("not a token") << QString::fromUtf8("token_undecodable")
                                 << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        QTest::newRow("sub without exp") << tokenWith(R"({"sub":"u"})") << QString::fromUtf8("")
                                         << QString::fromUtf8("no_token_get") << false << false
                                         << QString::fromUtf8("");
        QTest::newRow("exp as string") << tokenWith(R"({"exp":"1700000000"})") << QString::fromUtf8("token_undecodable")
                                       << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        QTest::newRow("company only") << tokenWith(R"({"company":"ACME"})") << QString::fromUtf8("token_undecodable")
                                      << QString::fromUtf8("get_new_token") << false << false << QString::fromUtf8("");
        QTest::newRow("valid") << tokenWith(R"({"exp":1700000001})") << QString::fromUtf8("")
                               << QString::fromUtf8("no_token_get") << true << false
                               << QString::fromUtf8("2023-11-15 03:43:21");
        QTest::newRow("at the exact instant")
            << tokenWith(R"({"exp":1700000000})") << QString::fromUtf8("") << QString::fromUtf8("no_token_get") << true
            << false << QString::fromUtf8("2023-11-15 03:43:20");
        QTest::newRow("expired") << tokenWith(R"({"email":"e","exp":1699999999.999})") << QString::fromUtf8("")
                                 << QString::fromUtf8("get_new_token") << true << true
                                 << QString::fromUtf8("2023-11-15 03:43:19");
        QTest::newRow("fraction 1.5") << tokenWith(R"({"exp":1.5})") << QString::fromUtf8("")
                                      << QString::fromUtf8("get_new_token") << true << true
                                      << QString::fromUtf8("1970-01-01 05:30:01");
        QTest::newRow("spaces around a token")
            << QString::fromUtf8("  ") + tokenWith(R"({"sub":"u"})") + "\n"
            << QString::fromUtf8("") << QString::fromUtf8("no_token_get") << false << false << QString::fromUtf8("");
    }

    void describesTheToken()
    {
        QFETCH(QString, text);
        StateFixture f;
        ChatScreenState &state = f.start();
        const QVariantMap shown = state.settingsActions()->decodeToken(text);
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
        StateFixture f;
        ChatScreenState &state = f.start();
        const QVariantMap shown = state.settingsActions()->decodeToken(tokenWith(R"({"sub":"s1","company_name":"N"})"));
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
            << true << false << true << QString::fromUtf8("Unable to open account.velmok.example");
        QTest::newRow("home page cannot open")
            << false << false << true << QString::fromUtf8("Unable to open velmok.example");
        QTest::newRow("browser does not start")
            << true << true << false << QString::fromUtf8("Unable to open account.velmok.example");
    }

    void launchesPages()
    {
        QFETCH(bool, account);
        QFETCH(bool, openable);
        QFETCH(bool, opens);
        QFETCH(QString, notice);
        StateFixture f;
        ScriptedLauncher launcher;
        launcher.openable = openable;
        launcher.opens = opens;
        f.state = std::make_unique<ChatScreenState>(
            [&] {
                Platform p = f.platform();
                p.urlLauncher = &launcher;
                return p;
            }(),
            StateFixture::deployment(), &f.l10n);
        ChatScreenState &state = *f.state;
        QSignalSpy snacks(&state, &ChatScreenState::snackRequested);
        const QUrl url(account ? StateFixture::deployment().accountPageUrl : StateFixture::deployment().homePageUrl);

        if (account)
            state.settingsActions()->_launchAccountPage();
        else
            state.settingsActions()->_launchVelmok();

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
        StateFixture f;
        ScriptedLauncher launcher;
        launcher.opens = false;
        Platform p = f.platform();
        p.urlLauncher = &launcher;
        auto state = std::make_unique<ChatScreenState>(p, StateFixture::deployment(), &f.l10n);
        state->settingsActions()->_launchVelmok();
        state.reset();
        // The late answer must not touch the destroyed state.
        QTRY_COMPARE(launcher.answered, 1);
    }
};

QTEST_MAIN(TstSettingsActions)
#include "tst_settingsactions.moc"
