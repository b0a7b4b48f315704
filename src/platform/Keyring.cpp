#include "platform/Keyring.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

#include <memory>
#include <optional>

std::chrono::milliseconds Keyring::timeout{5000};

namespace {

// Runs a prepared job and waits for it, at most `Keyring::timeout`. The job
// deletes itself once it finishes, even after a timeout.
QCoro::Task<int> run(QKeychain::Job *job, QByteArray *data)
{
    struct Outcome {
        int error = 0;
        QByteArray data;
    };
    auto outcome = std::make_shared<std::optional<Outcome>>();
    QObject::connect(job, &QKeychain::Job::finished, job, [outcome](QKeychain::Job *finished) {
        Outcome o{finished->error(), {}};
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            o.data = reader->binaryData();
        *outcome = o;
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->start();
    if (!outcome->has_value())
        co_await qCoro(job, &QKeychain::Job::finished, Keyring::timeout);
    if (!outcome->has_value())
        co_return QKeychain::OtherError;
    if (data)
        *data = (*outcome)->data;
    co_return (*outcome)->error;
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
