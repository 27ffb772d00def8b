/*
 * Wraps each keychain operation in a job and passes it to runOnce(), which races the job's answer
 * against a timer. The three public methods differ only in the job they create and in how they
 * turn its error code into a result. Both outcomes arrive through the event loop of the thread
 * that made the call.
 */
#include "keychainsecurestore.h"

#include <memory>
#include <utility>

#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

QString describe(QKeychain::Job *job)
{
    return QStringLiteral("keychain error %1: %2").arg(int(job->error())).arg(job->errorString());
}

// Starts `job` for the entry `name`. Exactly one of `answered` and `timedOut`
// runs: whichever comes first, the job's answer or the end of the time limit.
// A job that answers late is left to finish on its own.
void runOnce(QObject *context, int timeLimitMs, QKeychain::Job *job, const QString &name,
             std::function<void(QKeychain::Job *)> answered, std::function<void()> timedOut)
{
    // Shared by both lambdas, because either may run last, long after this function has returned.
    auto over = std::make_shared<bool>(false);
    // The job deletes itself after finishing, so nobody here keeps or frees the pointer.
    job->setAutoDelete(true);
    job->setKey(name);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [over, answered = std::move(answered)](QKeychain::Job *j) {
                         // exchange() sets the flag and returns its old value: the first to arrive
                         // sees false and goes on, the second sees true and does nothing.
                         if (!std::exchange(*over, true))
                             answered(j);
                     });
    QTimer::singleShot(timeLimitMs, context, [over, timedOut = std::move(timedOut)] {
        if (!std::exchange(*over, true))
            timedOut();
    });
    // Started last, once both the answer and the time limit are being watched.
    job->start();
}

QString timeOutText()
{
    return QStringLiteral("keychain did not answer in time");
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
    runOnce(
        this, _timeLimitMs, new QKeychain::ReadPasswordJob(_service), name,
        [done](QKeychain::Job *j) {
            ReadResult result;
            if (j->error() == QKeychain::NoError) {
                result.ok = true;
                // The cast holds because runOnce() hands back the very job created above.
                result.value = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
            } else if (j->error() == QKeychain::EntryNotFound) {
                // A missing entry is a successful read with no value, which lets the caller tell
                // it from a keychain that failed.
                result.ok = true;
            } else {
                result.error = describe(j);
            }
            done(result);
        },
        [done] {
            ReadResult result;
            result.error = timeOutText();
            done(result);
        });
}

void KeychainSecureStore::write(const QString &name, const QString &value, WriteCallback done)
{
    auto *job = new QKeychain::WritePasswordJob(_service);
    job->setTextData(value);
    // Running out of time does not cancel the job, so a write reported as failed may still reach
    // the keychain.
    runOnce(
        this, _timeLimitMs, job, name,
        [done](QKeychain::Job *j) {
            if (j->error() == QKeychain::NoError)
                done(true, QString());
            else
                done(false, describe(j));
        },
        [done] { done(false, timeOutText()); });
}

void KeychainSecureStore::remove(const QString &name, WriteCallback done)
{
    runOnce(
        this, _timeLimitMs, new QKeychain::DeletePasswordJob(_service), name,
        [done](QKeychain::Job *j) {
            // Deleting an entry that is not there leaves the wanted state.
            if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound)
                done(true, QString());
            else
                done(false, describe(j));
        },
        [done] { done(false, timeOutText()); });
}
