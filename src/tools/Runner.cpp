#include "tools/Runner.h"

#include "tools/Flag.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The started program and everything that may signal it. The program leads a
// process group of its own, so a stop reaches a whole shell pipeline, not only
// the shell. Signals go out only before the program is reaped: afterwards its
// id may belong to someone else.
struct Child {
    pid_t pid = 0;
    std::mutex lock;
    bool reaped = false;
    bool finished = false; // the reader is done; the time limit has nothing to do
    std::condition_variable wake;

    // Waits without reaping, so that the id stays ours while a stop may
    // still be sent; then reaps under the lock.
    void reap(Runner::Result &r)
    {
        siginfo_t info{};
        while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
        int status = 0;
        pid_t ended = -1;
        {
            std::lock_guard guard(lock);
            while ((ended = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
            reaped = true;
            finished = true;
        }
        wake.notify_all();
        if (ended == pid && WIFEXITED(status))
            r.exitCode = WEXITSTATUS(status);
    }

    void terminate()
    {
        std::lock_guard guard(lock);
        terminateLocked();
    }
    void terminateLocked()
    {
        if (!reaped)
            ::kill(-pid, SIGTERM);
    }
};

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe()
    {
        if (read >= 0)
            ::close(read);
        if (write >= 0)
            ::close(write);
    }
};

Runner::Result couldNotStart(int error)
{
    Runner::Result r;
    r.data = QByteArrayLiteral("The command could not start: ") + QByteArray(std::strerror(error));
    r.exitCode = 127;
    return r;
}

// Spawns the program with standard input the null device, standard output the
// pipe and no other descriptor of ours. Returns 0 or an errno value.
int spawn(const QString &executable, const QStringList &arguments, const QString &workingFolder,
          const std::optional<QMap<QString, QString>> &environment, bool errors, int pipeWrite, pid_t &pid)
{
    std::vector<QByteArray> storage;
    storage.reserve(arguments.size() + 1 + (environment ? environment->size() : 0));
    std::vector<char *> argv;
    storage.push_back(executable.toLocal8Bit());
    argv.push_back(storage.back().data());
    for (const QString &a : arguments) {
        storage.push_back(a.toLocal8Bit());
        argv.push_back(storage.back().data());
    }
    argv.push_back(nullptr);

    std::vector<char *> envp;
    if (environment) {
        for (auto it = environment->cbegin(); it != environment->cend(); ++it) {
            storage.push_back((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
            envp.push_back(storage.back().data());
        }
        envp.push_back(nullptr);
    }
    const QByteArray folder = workingFolder.toLocal8Bit();
    const QByteArray program = executable.toLocal8Bit();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeWrite, 1);
    if (errors)
        posix_spawn_file_actions_adddup2(&actions, pipeWrite, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Whatever another part of the process opened without close-on-exec
    // stays out of the child too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const int error = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(),
                                    environment ? envp.data() : environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The time limit: fires once, unless the reader finished first.
void watchTime(std::shared_ptr<Child> child, std::shared_ptr<Flag> flag, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(child->lock);
    if (child->wake.wait_until(guard, deadline, [&] { return child->finished; }))
        return;
    if (child->reaped)
        return;
    flag->set();
    child->terminateLocked();
}

// Drains the pipe (keeping the first `outputCap` bytes), waits for the
// program to end, and reaps it.
Runner::Result readAll(int fd, const std::shared_ptr<Child> &child)
{
    Runner::Result r;
    r.data.reserve(64 * 1024);
    bool stopped = false;
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const qsizetype room = Runner::outputCap - r.data.size();
        if (room > 0)
            r.data.append(chunk, std::min<qsizetype>(n, room));
        if (r.data.size() >= Runner::outputCap) {
            if (!stopped) {
                child->terminate();
                stopped = true;
            }
            r.cut = true;
        }
    }

    child->reap(r);
    return r;
}

} // namespace

QCoro::Task<Runner::Result> Runner::run(QString executable, QStringList arguments, QString workingFolder,
                                        std::optional<QMap<QString, QString>> environment, bool errors,
                                        Cancellation cancel, std::chrono::milliseconds limit)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        co_return couldNotStart(errno);
    Pipe pipe{fds[0], fds[1]};

    auto child = std::make_shared<Child>();
    const int error = spawn(executable, arguments, workingFolder, environment, errors, pipe.write, child->pid);
    if (error != 0)
        co_return couldNotStart(error);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    ::close(pipe.write);
    pipe.write = -1;

    auto flag = std::make_shared<Flag>();
    QPromise<Result> promise;
    QFuture<Result> future = promise.future();
    promise.start();
    // The reader owns the pipe from here on and outlives this coroutine if
    // the caller drops it: the program is still drained and reaped.
    try {
        std::thread([fd = pipe.read, child, flag, deadline, promise = std::move(promise)]() mutable {
            // The timer is not waited for: once the program is reaped it
            // can no longer set the flag, and it ends on its own.
            std::thread(watchTime, child, flag, deadline).detach();
            Result r = readAll(fd, child);
            ::close(fd);
            r.timedOut = flag->value();
            promise.addResult(std::move(r));
            promise.finish();
        }).detach();
        pipe.read = -1;
    } catch (const std::system_error &e) {
        // No thread to wait for the program: stop it here rather than leave
        // it running unwatched.
        ::close(std::exchange(pipe.read, -1));
        child->terminate();
        Result ignored;
        child->reap(ignored);
        co_return couldNotStart(e.code().value());
    }

    auto hook = cancel.onCancel([child] { child->terminate(); });
    co_return co_await future;
}
