#include "tools/Spotlight.h"

#include "platform/InstallPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcoroprocess.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <coroutine>
#include <limits>
#include <thread>
#include <vector>

namespace {

constexpr int maxKept = 1000;

QMutex programLock;
QString programOverride;

// Resumes the search when the program has printed a full line or has ended.
// The resumption is queued so that the search never continues (and possibly
// destroys the process) inside one of the process's own signals.
struct OutputOrEnd {
    QProcess &process;
    QMetaObject::Connection output;
    QMetaObject::Connection ended;

    bool await_ready() const { return process.canReadLine() || process.state() == QProcess::NotRunning; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        auto wake = [this, waiting] {
            QObject::disconnect(output);
            QObject::disconnect(ended);
            QTimer::singleShot(0, &process, [waiting] { waiting.resume(); });
        };
        output = QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this, wake] {
            if (process.canReadLine())
                wake();
        });
        ended = QObject::connect(&process, &QProcess::stateChanged, &process, [wake](QProcess::ProcessState s) {
            if (s == QProcess::NotRunning)
                wake();
        });
    }
    void await_resume() const { }
};

// Resumes once the program is running or has failed to start.
struct StartedOrFailed {
    QProcess &process;
    QMetaObject::Connection changed;

    bool await_ready() const { return process.state() != QProcess::Starting; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        changed = QObject::connect(&process, &QProcess::stateChanged, &process,
                                   [this, waiting](QProcess::ProcessState s) {
                                       if (s == QProcess::Starting)
                                           return;
                                       QObject::disconnect(changed);
                                       QTimer::singleShot(0, &process, [waiting] { waiting.resume(); });
                                   });
    }
    bool await_resume() const { return process.state() == QProcess::Running; }
};

// The program leads its own process group; stopping the group stops anything
// it started as well. Only called on the process's thread while it runs, so
// the group cannot have been reaped and its id reused.
void stopGroup(QProcess &process)
{
    if (process.state() == QProcess::Running && process.processId() > 0)
        ::kill(-static_cast<pid_t>(process.processId()), SIGTERM);
}

bool keep(const QString &path, const QString &home)
{
    return !path.contains(QLatin1String("/.")) && !path.startsWith(home + QLatin1String("/Library/"))
            && !path.contains(QLatin1String("/node_modules/"));
}

} // namespace

void Spotlight::setProgram(QString path)
{
    QMutexLocker guard(&programLock);
    programOverride = std::move(path);
}

QString Spotlight::program()
{
    QMutexLocker guard(&programLock);
    if (!programOverride.isEmpty())
        return programOverride;
    return InstallPaths::helperFolder() + QLatin1String("/orvane-mdfind");
}

QCoro::Task<QStringList> Spotlight::search(QString name, int limit, Cancellation cancel)
{
    if (limit <= 0 || cancel.isCancelled())
        co_return QStringList{};

    const QString home = QDir::cleanPath(QDir::homePath());
    QProcess process;
    process.setProgram(program());
    process.setArguments({QStringLiteral("-onlyin"), home, QStringLiteral("-name"), name});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(QIODevice::ReadOnly);

    QStringList kept;
    if (co_await StartedOrFailed{process, {}}) {
        // The caller may cancel from any thread; the stop runs on the
        // process's thread.
        Cancellation::Hook hook = cancel.onCancel([guard = QPointer<QProcess>(&process)] {
            QMetaObject::invokeMethod(guard.data(), [guard] {
                if (guard)
                    stopGroup(*guard);
            });
        });
        auto take = [&](const QByteArray &raw) {
            QString line = QString::fromUtf8(raw);
            if (line.endsWith(QLatin1Char('\n')))
                line.chop(1);
            if (!line.isEmpty() && keep(line, home))
                kept << line;
        };
        while (kept.size() < maxKept) {
            while (kept.size() < maxKept && process.canReadLine())
                take(process.readLine());
            if (kept.size() >= maxKept)
                break;
            if (process.state() == QProcess::NotRunning) {
                // A last line without a line break.
                const QByteArray rest = process.readAll();
                if (!rest.isEmpty())
                    take(rest);
                break;
            }
            co_await OutputOrEnd{process, {}, {}};
        }
        hook.reset();
        if (process.state() == QProcess::Running) {
            stopGroup(process);
            if (!co_await qCoro(process).waitForFinished(std::chrono::seconds(3))) {
                process.kill();
                co_await qCoro(process).waitForFinished(std::chrono::seconds(3));
            }
        }
    }

    struct Dated {
        QString path;
        qint64 modified;
    };
    std::vector<Dated> dated(static_cast<std::size_t>(kept.size()));
    QString *paths = kept.data();
    auto date = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            // One stat(2) per path, following links like the content's date does.
            struct stat st;
            const bool known = ::stat(QFile::encodeName(paths[i]).constData(), &st) == 0;
            dated[i] = {std::move(paths[i]),
                        known ? qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec
                              : std::numeric_limits<qint64>::min()};
        }
    };
    // Hundreds of look-ups, each walking a path of several folders, are
    // shared among a few threads; a handful are not worth a thread.
    constexpr std::size_t perThread = 128;
    const std::size_t threads = std::min<std::size_t>(4, (dated.size() + perThread - 1) / perThread);
    if (threads <= 1) {
        date(0, dated.size());
    } else {
        const std::size_t per = (dated.size() + threads - 1) / threads;
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t)
            pool.emplace_back(date, std::min(dated.size(), t * per), std::min(dated.size(), (t + 1) * per));
        date(0, std::min(dated.size(), per));
        for (auto &t : pool)
            t.join();
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const Dated &a, const Dated &b) { return a.modified > b.modified; });

    QStringList result;
    for (std::size_t i = 0; i < dated.size() && result.size() < limit; ++i)
        result << std::move(dated[i].path);
    co_return result;
}
