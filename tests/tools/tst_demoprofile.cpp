// The run command's demo profile: the demo peer points an empty profile at
// itself, and the app started on that profile gets a streamed reply from it.
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "conversation/sendflow.h"
#include "support/statefixture.h"

namespace {

// Limits each single wait, not a whole test: a test with several waits can take a multiple of
// these 20 seconds before it fails.
constexpr int kTimeoutMs = 20000;

// Runs `velmok-demopeer --seed-profile` on the profile under `dataHome`.
bool seed(const QString &dataHome)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set only in the child's copy of the environment, so the test process keeps its own data
    // directory setting.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(VELMOK_DEMOPEER), {QStringLiteral("--seed-profile")});
    // The order matters: waitForFinished() is false on a failed start or a timeout, and an exit
    // code means nothing after a crash, so the exit status is checked before it.
    return process.waitForFinished(kTimeoutMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Listening on port 0 makes the system pick an unused port. The probe closes when it goes out of
// scope, which frees the number for the peer to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TstDemoProfile : public QObject
{
    Q_OBJECT
private slots:
    void anEmptyProfileIsPointedAtThePeer()
    {
        StateFixture f;
        // Seeding comes before start(), so the app state under test begins from a profile the peer
        // has already written.
        QVERIFY(seed(f.dir.path()));
        ChatScreenState &state = f.start();
        QCOMPARE(state.settings().host, QStringLiteral("127.0.0.1"));
        QCOMPARE(state.settings().ragHost, QStringLiteral("127.0.0.1"));
        // The peer's own ports are the app's defaults.
        QCOMPARE(state.settings().port, Settings::kDefaultPort);
        QCOMPARE(state.settings().ragPort, Settings::kDefaultRagPort);
    }

    void aProfileWithAServerIsLeftAlone()
    {
        StateFixture f;
        {
            ChatScreenState &state = f.start();
            Settings s = state.settings();
            s.host = QStringLiteral("chat.example.org");
            s.ragHost = QStringLiteral("docs.example.org");
            bool saved = false;
            state.settingsModel()->set(s);
            state._saveSettings([&saved](bool, const QString &) { saved = true; });
            QVERIFY(QTest::qWaitFor([&] { return saved; }, kTimeoutMs));
            f.state.reset();
        }
        QVERIFY(seed(f.dir.path()));
        SqlitePreferenceStore prefs(f.path);
        QVERIFY(prefs.open());
        QCOMPARE(prefs.getString(QStringLiteral("host")), QStringLiteral("chat.example.org"));
        QCOMPARE(prefs.getString(QStringLiteral("rag_host")), QStringLiteral("docs.example.org"));
    }

    void aFirstMessageGetsAStreamedReply()
    {
        const quint16 chatPort = freePort();
        const quint16 uploadPort = freePort();
        QProcess peer;
        QByteArray out;
        connect(&peer, &QProcess::readyReadStandardOutput, this, [&] { out += peer.readAllStandardOutput(); });
        peer.start(QStringLiteral(VELMOK_DEMOPEER),
                   {QStringLiteral("--chat-port"), QString::number(chatPort), QStringLiteral("--upload-port"),
                    QString::number(uploadPort), QStringLiteral("--piece-delay"), QStringLiteral("1")});
        QVERIFY(QTest::qWaitFor([&] { return out.contains("upload:"); }, kTimeoutMs));

        StateFixture f;
        QVERIFY(seed(f.dir.path()));
        ChatScreenState &state = f.start();
        Settings s = state.settings();
        s.port = chatPort;
        state.settingsModel()->set(s);

        QSignalSpy grew(state.messageModel(), &MessageSource::messageGrew);
        QSignalSpy finished(state.sendFlow(), &SendFlow::runFinished);
        state.inputController()->setText(QStringLiteral("Hello"));
        state._sendMessage();
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, kTimeoutMs));
        peer.kill();
        peer.waitForFinished(kTimeoutMs);

        const QList<ChatMessage> messages = state._currentSession()->messages;
        QCOMPARE(messages.size(), 2);
        QCOMPARE(messages.at(1).role(), QStringLiteral("model"));
        // A reply with code, math, a link and an image, grown piece by piece.
        QVERIFY(messages.at(1).content().contains(QStringLiteral("```")));
        QVERIFY(messages.at(1).content().contains(QStringLiteral("https://")));
        QVERIFY(grew.count() > 5);
        QVERIFY(state.streamingEnabled());
    }
};

QTEST_GUILESS_MAIN(TstDemoProfile)
#include "tst_demoprofile.moc"
