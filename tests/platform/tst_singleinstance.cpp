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

    void aHolderThatNeverAnswersEndsTheHandOverAtTheLimit()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("velmok"));
        QVERIFY(QDir().mkpath(folder));
        // Held by a live program that does not listen.
        QLockFile held(QDir(folder).filePath(QString::fromLatin1(LocalSingleInstance::kLockFileName)));
        QVERIFY(held.tryLock(0));
        LocalSingleInstance later(folder, {.handOverMs = 300, .connectRetryMs = 20});
        QCOMPARE(later.claim(), Claim::Running);
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!handOver(later));
        QVERIFY2(timer.elapsed() >= 250, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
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
