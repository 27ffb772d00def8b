#include "keychainsecurestore.h"

#include <memory>

#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

// Runs `finish` exactly once: either with the job's answer or, when the time
// limit passes first, with a time-out. The job is left to finish on its own.
struct Once
{
    bool done = false;
};

void armTimeLimit(QObject *context, int ms, const std::shared_ptr<Once> &once,
                  std::function<void()> onTimeout)
{
    QTimer::singleShot(ms, context, [once, onTimeout = std::move(onTimeout)] {
        if (once->done)
            return;
        once->done = true;
        onTimeout();
    });
}

QString describe(QKeychain::Job *job)
{
    return QStringLiteral("keychain error %1: %2").arg(int(job->error())).arg(job->errorString());
}

} // namespace

KeychainSecureStore::KeychainSecureStore(const QString &service, int timeLimitMs, QObject *parent)
    : QObject(parent)
    , _service(service)
    , _timeLimitMs(timeLimitMs)
{
}

void KeychainSecureStore::read(const QString &name, ReadCallback done)
{
    auto once = std::make_shared<Once>();
    auto *job = new QKeychain::ReadPasswordJob(_service);
    job->setAutoDelete(true);
    job->setKey(name);
    connect(job, &QKeychain::Job::finished, this, [once, done](QKeychain::Job *j) {
        if (once->done)
            return;
        once->done = true;
        ReadResult result;
        if (j->error() == QKeychain::NoError) {
            result.ok = true;
            result.value = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        } else if (j->error() == QKeychain::EntryNotFound) {
            result.ok = true;
        } else {
            result.error = describe(j);
        }
        done(result);
    });
    armTimeLimit(this, _timeLimitMs, once, [done] {
        ReadResult result;
        result.error = QStringLiteral("keychain did not answer in time");
        done(result);
    });
    job->start();
}

void KeychainSecureStore::write(const QString &name, const QString &value, WriteCallback done)
{
    auto once = std::make_shared<Once>();
    auto *job = new QKeychain::WritePasswordJob(_service);
    job->setAutoDelete(true);
    job->setKey(name);
    job->setTextData(value);
    connect(job, &QKeychain::Job::finished, this, [once, done](QKeychain::Job *j) {
        if (once->done)
            return;
        once->done = true;
        if (j->error() == QKeychain::NoError)
            done(true, QString());
        else
            done(false, describe(j));
    });
    armTimeLimit(this, _timeLimitMs, once,
                 [done] { done(false, QStringLiteral("keychain did not answer in time")); });
    job->start();
}

void KeychainSecureStore::remove(const QString &name, WriteCallback done)
{
    auto once = std::make_shared<Once>();
    auto *job = new QKeychain::DeletePasswordJob(_service);
    job->setAutoDelete(true);
    job->setKey(name);
    connect(job, &QKeychain::Job::finished, this, [once, done](QKeychain::Job *j) {
        if (once->done)
            return;
        once->done = true;
        // Deleting an entry that is not there leaves the wanted state.
        if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound)
            done(true, QString());
        else
            done(false, describe(j));
    });
    armTimeLimit(this, _timeLimitMs, once,
                 [done] { done(false, QStringLiteral("keychain did not answer in time")); });
    job->start();
}
