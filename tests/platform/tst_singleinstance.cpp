#include <csignal>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/localsingleinstance.h"

using Claim = SingleInstance::Claim;

namespace {

// Another program holding a profile: the helper, run as a process of its own.
class Holder
{
public:
    explicit Holder(const QString &folder) { _process.start(QStringLiteral(VELMOK_INSTANCE_HOLDER), {folder}); }
    ~Holder()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }
    // The next line it prints, waiting up to five seconds for it.
    QByteArray nextLine()
    {
        QElapsedTimer timer;
        timer.start();
        while (!_process.canReadLine() && timer.elapsed() < 5000)
            _process.waitForReadyRead(100);
        return _process.readLine().trimmed();
    }
    void killHard()
    {
        ::kill(pid_t(_process.processId()), SIGKILL);
        _process.waitForFinished();
    }
    QProcess::ExitStatus exitStatus() const { return _process.exitStatus(); }

private:
    QProcess _process;
};

bool handOver(LocalSingleInstance &later)
{
    QSignalSpy ended(&later, &SingleInstance::handOverEnded);
    later.askRunningToRaise();
    if (!ended.wait(10000))
        return false;
    return ended.first().first().toBool();
}

} // namespace

class TstSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(_runtime.isValid());
        QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", _runtime.path().toLocal8Bit());
    }

    void aLockLeftByAKilledProgramIsTakenOver()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        Holder killed(folder);
        QCOMPARE(killed.nextLine(), QByteArray("first"));
        killed.killHard();
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        // A killed program cleans nothing up.
        LocalSingleInstance first(folder);
        QVERIFY(QFile::exists(first.lockPath()));
        QVERIFY(QFile::exists(LocalSingleInstance::socketPath(folder)));

        QCOMPARE(first.claim(), Claim::First);
        // Its socket is this program's now: a later start reaches it.
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        LocalSingleInstance later(folder);
        QCOMPARE(later.claim(), Claim::Running);
        QVERIFY(handOver(later));
        QCOMPARE(raised.size(), 1);
    }

    void aLiveHolderIsRespected_data()
    {
        QTest::addColumn<int>("lockAgeSeconds");
        QTest::newRow("fresh") << 0;
        // Older than QLockFile's default stale time of 30 s.
        QTest::newRow("a day old") << 24 * 3600;
    }
    void aLiveHolderIsRespected()
    {
        QFETCH(int, lockAgeSeconds);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        Holder holder(folder);
        QCOMPARE(holder.nextLine(), QByteArray("first"));
        LocalSingleInstance later(folder);
        if (lockAgeSeconds > 0) {
            QFile lock(later.lockPath());
            QVERIFY(lock.open(QIODevice::ReadWrite));
            QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-lockAgeSeconds),
                                     QFileDevice::FileModificationTime));
        }
        QCOMPARE(later.claim(), Claim::Running);
        QVERIFY(handOver(later));
        QCOMPARE(holder.nextLine(), QByteArray("raise"));
        // Asked again, the holder answers again and still holds the profile.
        LocalSingleInstance again(folder);
        QCOMPARE(again.claim(), Claim::Running);
        QVERIFY(handOver(again));
        QCOMPARE(holder.nextLine(), QByteArray("raise"));
    }

    void aProgramThatEndsReleasesTheProfile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        QString lockPath;
        {
            LocalSingleInstance first(folder);
            QCOMPARE(first.claim(), Claim::First);
            lockPath = first.lockPath();
            QVERIFY(QFile::exists(lockPath));
        }
        QVERIFY(!QFile::exists(lockPath));
        LocalSingleInstance next(folder);
        QCOMPARE(next.claim(), Claim::First);
    }

    // A holder that does not listen is ending (or about to listen) and is
    // waited for up to endingMs; one that took the request but does not
    // answer has hung and is given up on at handOverMs.
    void aHolderThatNeverAnswersEndsTheHandOverAtItsLimit_data()
    {
        QTest::addColumn<bool>("listens");
        QTest::addColumn<int>("limitMs");
        QTest::newRow("holds the profile, does not listen") << false << 600;
        QTest::newRow("takes the request, does not answer") << true << 300;
    }
    void aHolderThatNeverAnswersEndsTheHandOverAtItsLimit()
    {
        QFETCH(bool, listens);
        QFETCH(int, limitMs);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        QVERIFY(QDir().mkpath(folder));
        // Held by a live program.
        QLockFile held(QDir(folder).filePath(QString::fromLatin1(LocalSingleInstance::kLockFileName)));
        QVERIFY(held.tryLock(0));
        QLocalServer silent;
        if (listens)
            QVERIFY(silent.listen(LocalSingleInstance::socketPath(folder)));
        LocalSingleInstance later(folder, {.handOverMs = 300, .connectRetryMs = 20, .endingMs = 600});
        QCOMPARE(later.claim(), Claim::Running);
        QSignalSpy claimed(&later, &SingleInstance::claimedLater);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!handOver(later));
        QVERIFY2(timer.elapsed() >= limitMs - 50, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(timer.elapsed() < limitMs + 2500, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(claimed.size(), 0);
    }

    // A program that is ending stops answering: a start meanwhile waits for
    // it to end, then holds the profile itself and answers the next start.
    void aStartWhileTheHolderEndsTakesTheProfileOnceItHasEnded()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        auto ending = std::make_unique<LocalSingleInstance>(folder);
        QCOMPARE(ending->claim(), Claim::First);
        QVERIFY(QFile::exists(LocalSingleInstance::socketPath(folder)));
        ending->stopAnswering();
        QVERIFY(!QFile::exists(LocalSingleInstance::socketPath(folder)));

        LocalSingleInstance later(folder, {.handOverMs = 300, .connectRetryMs = 20, .endingMs = 10000});
        QCOMPARE(later.claim(), Claim::Running);
        QSignalSpy claimed(&later, &SingleInstance::claimedLater);
        QSignalSpy ended(&later, &SingleInstance::handOverEnded);
        later.askRunningToRaise();
        // Still storing its chats, well past the hand-over's limit.
        QTest::qWait(700);
        QCOMPARE(claimed.size(), 0);
        QCOMPARE(ended.size(), 0);
        ending.reset();
        QVERIFY(claimed.wait(5000));
        QCOMPARE(ended.size(), 0);

        QSignalSpy raised(&later, &SingleInstance::raiseRequested);
        LocalSingleInstance next(folder);
        QCOMPARE(next.claim(), Claim::Running);
        QVERIFY(handOver(next));
        QCOMPARE(raised.size(), 1);
    }

    void aHolderThatListensLateIsReachedWithinTheLimit()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        QVERIFY(QDir().mkpath(folder));
        QLockFile held(QDir(folder).filePath(QString::fromLatin1(LocalSingleInstance::kLockFileName)));
        QVERIFY(held.tryLock(0));
        LocalSingleInstance later(folder, {.handOverMs = 5000, .connectRetryMs = 20});
        QCOMPARE(later.claim(), Claim::Running);
        // The running program, between taking the lock and listening.
        QLocalServer server;
        QByteArray request;
        connect(&server, &QLocalServer::newConnection, &server, [&] {
            QLocalSocket *socket = server.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [&request, socket] {
                request += socket->readAll();
                if (request.endsWith('\n'))
                    socket->write(LocalSingleInstance::kRaiseAnswer);
            });
        });
        QTimer::singleShot(300, &server, [&] { QVERIFY(server.listen(LocalSingleInstance::socketPath(folder))); });
        QVERIFY(handOver(later));
        QCOMPARE(request, QByteArray(LocalSingleInstance::kRaiseRequest));
    }

    void aRequestOfAnotherKindRaisesNothing()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        LocalSingleInstance first(folder);
        QCOMPARE(first.claim(), Claim::First);
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);
        QLocalSocket socket;
        socket.connectToServer(LocalSingleInstance::socketPath(folder));
        QVERIFY(socket.waitForConnected(5000));
        socket.write("quit\n");
        QSignalSpy closed(&socket, &QLocalSocket::disconnected);
        QVERIFY(closed.wait(5000));
        QCOMPARE(socket.readAll(), QByteArray());
        QCOMPARE(raised.size(), 0);
    }

    void twoProfilesRunSideBySide()
    {
        QTemporaryDir dir;
        const QString folderA = dir.filePath(QStringLiteral("a/velmok"));
        const QString folderB = dir.filePath(QStringLiteral("b/velmok"));
        LocalSingleInstance a(folderA);
        LocalSingleInstance b(folderB);
        QCOMPARE(a.claim(), Claim::First);
        QCOMPARE(b.claim(), Claim::First);
        QVERIFY(LocalSingleInstance::socketPath(folderA) != LocalSingleInstance::socketPath(folderB));
        QSignalSpy raisedA(&a, &SingleInstance::raiseRequested);
        QSignalSpy raisedB(&b, &SingleInstance::raiseRequested);
        LocalSingleInstance laterB(folderB);
        QCOMPARE(laterB.claim(), Claim::Running);
        QVERIFY(handOver(laterB));
        QCOMPARE(raisedB.size(), 1);
        QCOMPARE(raisedA.size(), 0);
    }

    void theSocketIsTheProfilesWhateverPathNamesIt()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("data/velmok"));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(dir.filePath(QStringLiteral("data")), dir.filePath(QStringLiteral("alias"))));
        const QString socket = LocalSingleInstance::socketPath(folder);
        QCOMPARE(LocalSingleInstance::socketPath(dir.filePath(QStringLiteral("alias/velmok"))), socket);
        QCOMPARE(LocalSingleInstance::socketPath(folder + QStringLiteral("/")), socket);
        QCOMPARE(QFileInfo(socket).absolutePath(), _runtime.path());

        LocalSingleInstance first(folder);
        QCOMPARE(first.claim(), Claim::First);
        // Only the user may reach it.
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                                          | QFile::WriteOther | QFile::ExeOther;
        QVERIFY(QFileInfo::exists(socket));
        QCOMPARE(QFileInfo(socket).permissions() & others, QFile::Permissions());
        LocalSingleInstance later(dir.filePath(QStringLiteral("alias/velmok")));
        QCOMPARE(later.claim(), Claim::Running);
    }

private:
    QTemporaryDir _runtime;
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_singleinstance.moc"
