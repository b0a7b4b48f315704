#include "platform/Keyring.h"

#include <QTimer>
#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

std::chrono::milliseconds Keyring::timeout{5000};

namespace {

// The outcome of one job, filled by whichever comes first: the job's
// `finished` or the time limit. It resumes the waiting coroutine directly
// and so never depends on the job object still existing: the job deletes
// itself (deleteLater) once it has finished, which can happen before a
// queued resumption would arrive.
struct JobState {
    std::optional<int> error;
    QByteArray data;
    std::coroutine_handle<> waiting;
    QTimer timer;

    void finish(int code, QByteArray bytes = {})
    {
        if (error)
            return;
        error = code;
        data = std::move(bytes);
        timer.stop();
        if (const auto handle = std::exchange(waiting, {}))
            handle.resume();
    }
};

struct JobAwaiter {
    std::shared_ptr<JobState> state;
    bool await_ready() const noexcept { return state->error.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiting = handle; }
    void await_resume() const noexcept { }
};

// Runs a prepared job and waits for it, at most `Keyring::timeout`.
QCoro::Task<int> run(QKeychain::Job *job, QByteArray *data)
{
    auto state = std::make_shared<JobState>();
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, [weak = std::weak_ptr(state)] {
        if (const auto s = weak.lock())
            s->finish(QKeychain::OtherError);
    });
    QObject::connect(job, &QKeychain::Job::finished, job, [state](QKeychain::Job *finished) {
        QByteArray bytes;
        if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            bytes = reader->binaryData();
        state->finish(finished->error(), bytes);
    });
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    state->timer.start(Keyring::timeout);
    job->start();
    JobAwaiter awaiter{state};
    co_await awaiter;
    if (data)
        *data = state->data;
    co_return *state->error;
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
