#include "platform/Keyring.h"

#include "platform/Awaiters.h"

#include <QCoreApplication>
#include <QTimer>
#include <qt6keychain/keychain.h>

#include <utility>

std::chrono::milliseconds Keyring::timeout{5000};

namespace {

struct Outcome {
    int error = 0;
    QByteArray data;
};

// Runs a prepared job and waits for it, at most `Keyring::timeout`. The
// outcome is handed over by whichever comes first, the job's `finished` or
// the time limit; the job deletes itself once finished, and nothing here
// touches it afterwards.
QCoro::Task<int> run(QKeychain::Job *job, QByteArray *data)
{
    Awaiters::OneShot<Outcome> done;
    QTimer::singleShot(Keyring::timeout, QCoreApplication::instance(), [done] {
        done.wake({QKeychain::OtherError, {}});
    });
    QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job *finished) {
        QByteArray bytes;
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            bytes = reader->binaryData();
        done.wake({finished->error(), bytes});
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->start();
    Outcome outcome = co_await done;
    if (data)
        *data = std::move(outcome.data);
    co_return outcome.error;
}

} // namespace

QCoro::Task<Keyring::Read> Keyring::read(QString service, QString key)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(key);
    Read result;
    result.error = co_await run(job, &result.data);
    co_return result;
}

QCoro::Task<int> Keyring::write(QString service, QString key, QByteArray data)
{
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(key);
    job->setBinaryData(data);
    co_return co_await run(job, nullptr);
}

QCoro::Task<int> Keyring::remove(QString service, QString key)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(key);
    co_return co_await run(job, nullptr);
}
