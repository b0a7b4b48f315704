#include "tools/Runner.h"

#include "tools/Flag.h"

#include <QDir>
#include <QFile>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// How long a stopped program gets to end on SIGTERM before the whole group
// is killed.
constexpr std::chrono::seconds stopGrace{2};

// The started program and everything that may signal it. The program leads a
// session (and so a process group) of its own: a stop reaches a whole shell
// pipeline, and no program has a controlling terminal that could stop it on
// reading. Signals go out only before the program is reaped: afterwards its
// id may belong to someone else.
struct Child {
    pid_t pid = 0;
    std::mutex lock;
    bool reaped = false;
    bool finished = false; // the reader is done; the watch has nothing to do
    bool stopping = false; // SIGTERM went out; SIGKILL follows after the grace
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
        if (reaped)
            return;
        ::kill(-pid, SIGTERM);
        // A stopped program would never see the SIGTERM.
        ::kill(-pid, SIGCONT);
        if (!stopping) {
            stopping = true;
            wake.notify_all();
        }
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

// A private folder for the program's temporary files, removed after the run,
// so that no program leaves files in a shared one.
struct PrivateTemporary {
    QByteArray path;
    PrivateTemporary()
    {
        QByteArray pattern = QFile::encodeName(QDir::tempPath()) + "/orvane-run-XXXXXX";
        if (::mkdtemp(pattern.data()))
            path = pattern;
    }
    void remove() const
    {
        if (path.isEmpty() || ::rmdir(path.constData()) == 0)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
    }
};

// Everything the child needs, prepared before fork: after it only
// async-signal-safe calls may run.
struct Launch {
    std::vector<QByteArray> storage;
    std::vector<char *> argv;
    std::vector<char *> envp;
    QByteArray folder;
    QByteArray program;
};

Launch prepare(const QString &executable, const QStringList &arguments, const QString &workingFolder,
               const std::optional<QMap<QString, QString>> &environment, const QByteArray &temporary)
{
    Launch l;
    std::vector<QByteArray> &storage = l.storage;
    storage.push_back(executable.toLocal8Bit());
    for (const QString &a : arguments)
        storage.push_back(a.toLocal8Bit());
    const size_t argc = storage.size();
    if (environment) {
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            if (it.key() != QLatin1String("TMPDIR"))
                storage.push_back((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
    } else {
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0)
                storage.emplace_back(*e);
    }
    storage.push_back("TMPDIR=" + temporary);
    for (size_t i = 0; i < storage.size(); ++i)
        (i < argc ? l.argv : l.envp).push_back(storage[i].data());
    l.argv.push_back(nullptr);
    l.envp.push_back(nullptr);
    l.folder = workingFolder.toLocal8Bit();
    l.program = executable.toLocal8Bit();
    return l;
}

[[noreturn]] void failInChild(int report, int error)
{
    [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

// Starts the program in a session of its own with standard input the null
// device, standard output the pipe, no other descriptor of ours and the
// memory limit. Returns 0 or an errno value.
int spawn(const Launch &l, bool errors, int pipeWrite, pid_t &pid)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid = ::vfork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return error;
    }
    if (pid == 0) {
        ::setsid();
        const struct rlimit memory {
            Runner::memoryLimit, Runner::memoryLimit
        };
        if (::setrlimit(RLIMIT_DATA, &memory) != 0)
            failInChild(report[1], errno);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP) {
                struct sigaction a { };
                a.sa_handler = SIG_DFL;
                ::sigaction(signal, &a, nullptr);
            }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(pipeWrite, 1) < 0 || ::dup2(errors ? pipeWrite : null, 2) < 0)
            failInChild(report[1], errno);
        // Whatever another part of the process opened without close-on-exec
        // stays out of the child too.
        if (report[1] > 3)
            ::close_range(3, unsigned(report[1] - 1), 0);
        ::close_range(unsigned(report[1] + 1), ~0U, 0);
        if (::chdir(l.folder.constData()) != 0)
            failInChild(report[1], errno);
        ::execve(l.program.constData(), l.argv.data(), l.envp.data());
        failInChild(report[1], errno);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) { }
    ::close(report[0]);
    if (n == sizeof error) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        return error;
    }
    return 0;
}

// The time limit, and the grace after any stop: SIGTERM at the deadline,
// SIGKILL to the whole group if the program outlives the grace.
void watch(std::shared_ptr<Child> child, std::shared_ptr<Flag> flag, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock guard(child->lock);
    if (!child->wake.wait_until(guard, deadline, [&] { return child->finished || child->stopping; })) {
        flag->set();
        child->terminateLocked();
    }
    if (child->finished)
        return;
    if (child->wake.wait_for(guard, stopGrace, [&] { return child->finished; }))
        return;
    if (!child->reaped)
        ::kill(-child->pid, SIGKILL);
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

    const PrivateTemporary temporary;
    if (temporary.path.isEmpty())
        co_return couldNotStart(errno);
    auto child = std::make_shared<Child>();
    const int error = spawn(prepare(executable, arguments, workingFolder, environment, temporary.path), errors,
                            pipe.write, child->pid);
    if (error != 0) {
        temporary.remove();
        co_return couldNotStart(error);
    }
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
        std::thread([fd = pipe.read, child, flag, deadline, temporary, promise = std::move(promise)]() mutable {
            // The watch is not waited for: once the program is reaped it can
            // no longer set the flag or send a signal, and it ends on its own.
            std::thread(watch, child, flag, deadline).detach();
            Result r = readAll(fd, child);
            ::close(fd);
            temporary.remove();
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
        temporary.remove();
        co_return couldNotStart(e.code().value());
    }

    auto hook = cancel.onCancel([child] { child->terminate(); });
    co_return co_await future;
}
