#include "localsingleinstance.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "platform/debuglog.h"

namespace {

// A request is one short line; anything longer is not from this program.
constexpr qint64 kLongestLine = 64;

QString canonicalFolder(const QString &folder)
{
    const QFileInfo info(folder);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

} // namespace

LocalSingleInstance::LocalSingleInstance(const QString &dataFolder, SingleInstanceLimits limits, QObject *parent)
    : SingleInstance(parent)
    , _dataFolder(dataFolder)
    , _limits(limits)
    , _lock(QDir(dataFolder).filePath(QString::fromLatin1(kLockFileName)))
{
    // The lock is held for the whole run: only a holder that is gone makes
    // it stale, never its age.
    _lock.setStaleLockTime(0);
}

LocalSingleInstance::~LocalSingleInstance()
{
    if (_server)
        _server->close();
}

QString LocalSingleInstance::socketPath(const QString &dataFolder)
{
    const QByteArray hash =
        QCryptographicHash::hash(canonicalFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex();
    // The runtime folder belongs to the user alone (mode 0700).
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("velmok-%1.socket").arg(QString::fromLatin1(hash.left(32))));
}

SingleInstance::Claim LocalSingleInstance::claim()
{
    if (_lock.isLocked())
        return Claim::First;
    if (!QDir().mkpath(_dataFolder)) {
        DebugLog::line(QStringLiteral("Profile lock unavailable: cannot create ") + _dataFolder);
        return Claim::Unavailable;
    }
    // A lock left by a program that was killed is taken over here.
    if (_lock.tryLock(0)) {
        listen();
        return Claim::First;
    }
    if (_lock.error() == QLockFile::LockFailedError)
        return Claim::Running;
    DebugLog::line(QStringLiteral("Profile lock unavailable: cannot write ") + _lock.fileName());
    return Claim::Unavailable;
}

bool LocalSingleInstance::listen()
{
    const QString path = socketPath(_dataFolder);
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // Holding the lock, no live program listens on this profile's socket: a
    // socket file left by a killed one is removed.
    QLocalServer::removeServer(path);
    if (!_server->listen(path)) {
        DebugLog::line(QStringLiteral("Cannot listen for later starts: ") + _server->errorString());
        return false;
    }
    connect(_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            answer(socket);
        }
    });
    return true;
}

void LocalSingleInstance::answer(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kLongestLine)
            socket->abort();
        return;
    }
    if (socket->readLine(kLongestLine + 1) != kRaiseRequest) {
        socket->abort();
        return;
    }
    emit raiseRequested();
    socket->write(kRaiseAnswer);
    socket->disconnectFromServer();
}

void LocalSingleInstance::askRunningToRaise()
{
    _handOverEnded = false;
    _sinceAsked.start();
    if (!_retry) {
        _retry = new QTimer(this);
        _retry->setSingleShot(true);
        connect(_retry, &QTimer::timeout, this, &LocalSingleInstance::tryConnect);
        _deadline = new QTimer(this);
        _deadline->setSingleShot(true);
        // Runs once a program took the request: one that does not answer
        // in time has hung. One that does not listen is waited for by
        // retryOrGiveUp.
        connect(_deadline, &QTimer::timeout, this, [this] { endHandOver(false); });
    }
    tryConnect();
}

void LocalSingleInstance::tryConnect()
{
    if (_handOverEnded)
        return;
    auto *socket = new QLocalSocket(this);
    _asking = socket;
    connect(socket, &QLocalSocket::connected, this, [this, socket] {
        socket->write(kRaiseRequest);
        _deadline->start(_limits.handOverMs);
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (socket->canReadLine())
            endHandOver(socket->readLine(kLongestLine + 1) == kRaiseAnswer);
    });
    // Not listening yet, or gone before it answered: try again until the
    // time is up.
    connect(socket, &QLocalSocket::errorOccurred, this, [this, socket] {
        if (socket != _asking)
            return;
        _asking = nullptr;
        socket->deleteLater();
        // A program that took the request and then went (it is ending) is
        // waited for like one that does not listen.
        _deadline->stop();
        retryOrGiveUp();
    });
    socket->connectToServer(socketPath(_dataFolder));
}

void LocalSingleInstance::retryOrGiveUp()
{
    if (_handOverEnded)
        return;
    if (claimIfReleased())
        return;
    // Not listening: the holder has just started and is about to, or it is
    // ending and the profile will be free once it has stored the chats.
    const qint64 limit = std::max(_limits.handOverMs, _limits.endingMs);
    if (_sinceAsked.elapsed() + _limits.connectRetryMs >= limit) {
        endHandOver(false);
        return;
    }
    _retry->start(_limits.connectRetryMs);
}

bool LocalSingleInstance::claimIfReleased()
{
    if (!_lock.tryLock(0))
        return false;
    DebugLog::line(QStringLiteral("The program that held this profile has ended; this start runs the window"));
    _handOverEnded = true;
    _retry->stop();
    _deadline->stop();
    listen();
    emit claimedLater();
    return true;
}

void LocalSingleInstance::stopAnswering()
{
    if (!_server)
        return;
    // Closing removes the socket, so a later start finds nobody to ask and
    // waits for the lock instead of for an answer that would come too late.
    _server->close();
    _server->deleteLater();
    _server = nullptr;
}

void LocalSingleInstance::endHandOver(bool answered)
{
    if (_handOverEnded)
        return;
    _handOverEnded = true;
    _retry->stop();
    _deadline->stop();
    if (QLocalSocket *socket = _asking) {
        _asking = nullptr;
        socket->abort();
        socket->deleteLater();
    }
    emit handOverEnded(answered);
}
