#pragma once

#include "singleinstance.h"

#include <memory>

#include <QElapsedTimer>
#include <QLockFile>
#include <QPointer>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;

// Time limits of a later start's hand-over. Tests hand in shorter ones.
struct SingleInstanceLimits
{
    // How long a later start waits for the running program to answer once
    // it has taken the request.
    int handOverMs = 5000;
    // Pause between attempts to reach a program that is not listening yet.
    int connectRetryMs = 50;
    // How long a later start waits for a program that holds the profile but
    // no longer listens (it is ending, and storing the chats can take a few
    // seconds with a large history) before it gives up.
    int endingMs = 30000;
};

// A profile held through a lock file in its data folder and reached through a
// local socket in the user's private runtime folder, named after the data
// folder so that two profiles never meet.
class LocalSingleInstance final : public SingleInstance
{
    Q_OBJECT
public:
    static constexpr auto kLockFileName = "instance.lock";
    static constexpr auto kRaiseRequest = "raise\n";
    static constexpr auto kRaiseAnswer = "raised\n";

    explicit LocalSingleInstance(const QString &dataFolder, SingleInstanceLimits limits = {},
                                 QObject *parent = nullptr);
    ~LocalSingleInstance() override;

    Claim claim() override;
    void askRunningToRaise() override;
    void stopAnswering() override;

    // The socket's full path: one per profile, whatever path names its folder.
    static QString socketPath(const QString &dataFolder);
    QString lockPath() const { return _lock.fileName(); }

private:
    bool listen();
    void answer(QLocalSocket *socket);
    void tryConnect();
    void retryOrGiveUp();
    void endHandOver(bool answered);
    // Takes the profile when its holder has ended; true when it did.
    bool claimIfReleased();

    QString _dataFolder;
    SingleInstanceLimits _limits;
    QLockFile _lock;
    QLocalServer *_server = nullptr;
    QPointer<QLocalSocket> _asking;
    QTimer *_retry = nullptr;
    QTimer *_deadline = nullptr;
    QElapsedTimer _sinceAsked;
    bool _handOverEnded = false;
};
