#include "tools/Spotlight.h"

#include "platform/Awaiters.h"
#include "platform/InstallPaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QProcess>

#include <qcoro/qcoroprocess.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

namespace {

QMutex programLock;
QString programOverride;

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
    // Paths end with a NUL: a name may hold a line feed.
    process.setArguments({QStringLiteral("-onlyin"), home, QStringLiteral("-name"), name, QStringLiteral("-0")});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start(QIODevice::ReadOnly);

    // The program prints newest first: the first paths kept are the answer.
    struct Dated {
        QString path;
        qint64 modified;
    };
    std::vector<Dated> kept;
    co_await Awaiters::until(
            &process, [&process] { return process.state() != QProcess::Starting; }, &QProcess::stateChanged);
    if (process.state() == QProcess::Running) {
        // The caller may cancel from any thread; the stop runs on the
        // process's thread.
        Cancellation::Hook hook = cancel.onCancel([guard = QPointer<QProcess>(&process)] {
            QMetaObject::invokeMethod(guard.data(), [guard] {
                if (guard)
                    stopGroup(*guard);
            });
        });
        QByteArray pending;
        // Only an absolute path of an item that exists is returned (the
        // index may be behind the disk), with its date for the final order.
        auto take = [&](const QByteArray &raw) {
            if (raw.isEmpty() || !raw.startsWith('/'))
                return;
            const QString path = QString::fromUtf8(raw);
            if (!keep(path, home))
                return;
            struct stat st;
            if (::lstat(raw.constData(), &st) != 0)
                return;
            // The content's date: through a link, as opening it would go.
            struct stat target;
            if (S_ISLNK(st.st_mode) && ::stat(raw.constData(), &target) == 0)
                st = target;
            kept.push_back({path, qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
        };
        auto takeRecords = [&] {
            for (qsizetype end; int(kept.size()) < limit && (end = pending.indexOf('\0')) >= 0;) {
                take(pending.left(end));
                pending.remove(0, end + 1);
            }
        };
        while (int(kept.size()) < limit) {
            pending += process.readAllStandardOutput();
            takeRecords();
            if (int(kept.size()) >= limit)
                break;
            if (process.state() == QProcess::NotRunning) {
                pending += process.readAllStandardOutput();
                takeRecords();
                break; // a last path without its NUL is cut short: left out
            }
            // More output, or the end.
            co_await Awaiters::until(
                    &process,
                    [&process] { return process.bytesAvailable() > 0 || process.state() == QProcess::NotRunning; },
                    &QProcess::readyReadStandardOutput, &QProcess::stateChanged);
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
    // The index orders by the dates of its last refresh; what changed since
    // among the paths kept takes its place by today's date.
    std::stable_sort(kept.begin(), kept.end(), [](const Dated &a, const Dated &b) { return a.modified > b.modified; });

    QStringList result;
    for (Dated &d : kept)
        result << std::move(d.path);
    co_return result;
}
