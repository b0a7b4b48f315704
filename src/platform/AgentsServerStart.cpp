/*
 * Brings up the agents server and waits for its port. start() first asks systemd for the socket
 * unit, if the plan names one; when that fails it runs the launcher as a detached process that
 * writes to a fresh log. Either way the sign of success is listening(), polled every 50 ms, and
 * not a message from the server. The log serves the second way alone: its last line becomes the
 * error when the process ends early.
 */
#include "platform/AgentsServerStart.h"

#include "platform/Awaiters.h"
#include "platform/FinderError.h"
#include "platform/HomePath.h"
#include "platform/ListeningSockets.h"
#include "platform/RuntimeFolder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <csignal>

namespace {

constexpr std::chrono::milliseconds poll{50};
// The limit for systemctl itself; it runs inside the plan's own wait.
constexpr std::chrono::seconds unitWait{15};

// Whether the started process still runs: a process that ended stays a
// zombie until whoever adopted it reaps it.
bool alive(qint64 pid)
{
    // Signal 0 sends nothing and just tests whether the process can be signalled.
    if (::kill(pid_t(pid), 0) != 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the name in parentheses. In "812 (a) b) Z 1" the last parenthesis
    // is the one after b, and two characters on stands Z.
    const qsizetype end = line.lastIndexOf(')'); // the name may hold anything
    return end < 0 || line.mid(end + 2, 1) != "Z";
}

// The last line the server printed, without its name in front.
QString lastLine(const QString &log)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Reads at most the final 64 KiB, however much the server printed.
    if (file.size() > 64 * 1024)
        file.seek(file.size() - 64 * 1024);
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // Splitting an empty log still gives one empty element, so last() is valid and the result is
    // an empty string.
    QString line = QString::fromUtf8(lines.last()).trimmed();
    const QLatin1String name("orvane-agents: ");
    if (line.startsWith(name))
        line = line.mid(name.size());
    return line;
}

// Starts the socket unit; false when it is not installed, or there is no
// user manager to ask.
QCoro::Task<bool> startUnit(const QString &unit, const Cancellation &cancel)
{
    QProcess systemctl;
    systemctl.setStandardInputFile(QProcess::nullDevice());
    systemctl.setProcessChannelMode(QProcess::MergedChannels);
    systemctl.start(QStringLiteral("systemctl"), {QStringLiteral("--user"), QStringLiteral("start"), unit});
    const QDeadlineTimer deadline(unitWait);
    // Polled with pauses so that the event loop keeps running and the panel is not blocked while
    // systemctl works.
    while (systemctl.state() != QProcess::NotRunning && !deadline.hasExpired() && !cancel.isCancelled())
        co_await Awaiters::pause(poll, cancel);
    if (systemctl.state() != QProcess::NotRunning) {
        // Reached on a time-out or a cancellation. The process is ended and reaped before its
        // QProcess goes out of scope; then a cancellation throws, while a time-out returns false
        // and lets start() try the launcher.
        systemctl.kill();
        systemctl.waitForFinished(1000);
        cancel.throwIfCancelled();
        co_return false;
    }
    co_return systemctl.exitStatus() == QProcess::NormalExit &&systemctl.exitCode() == 0;
}

} // namespace

bool AgentsServerStart::listening(const QHostAddress &address, quint16 port)
{
    return !ListeningSockets::owners(address, port).isEmpty();
}

QString AgentsServerStart::logFile()
{
    return RuntimeFolder::ensure() + QStringLiteral("/agents.log");
}

// Both parameters are taken by value because the coroutine goes on after the caller's arguments
// may be gone.
QCoro::Task<void> AgentsServerStart::start(Plan plan, Cancellation cancel)
{
    cancel.throwIfCancelled();
    // Set before the unit is tried, so both ways share one limit: if systemctl uses its full 15
    // seconds, about 45 of the default minute remain for the launcher.
    const QDeadlineTimer deadline(plan.wait);
    if (!plan.socketUnit.isEmpty() && co_await startUnit(plan.socketUnit, cancel)) {
        // Once the unit has started there is no falling back to the launcher: a port that stays
        // closed ends in an error.
        while (!listening(plan.address, plan.port)) {
            if (deadline.hasExpired())
                throw FinderError(QCoreApplication::translate(
                                          "AgentsServerStart",
                                          "The agents server's socket %1 started, but nothing listens on port %2.")
                                          .arg(plan.socketUnit)
                                          .arg(plan.port));
            co_await Awaiters::pause(poll, cancel);
            cancel.throwIfCancelled();
        }
        co_return;
    }

    // The log of this start only, private like the folder that holds it.
    const QString log = logFile();
    {
        // Emptied first, so that lastLine() can't report an error from an earlier start. The block
        // closes the file before the server opens it.
        QFile file(log);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            throw FinderError(QCoreApplication::translate("AgentsServerStart",
                                                          "Orvane can't write the agents server's log %1: %2.")
                                      .arg(log, file.errorString()));
    }
    QProcess launcher;
    launcher.setProgram(plan.launcher);
    launcher.setArguments({QStringLiteral("--port"), QString::number(plan.port), QStringLiteral("--host"),
                           plan.address.toString(), QStringLiteral("--idle-exit"), QString::number(plan.idleMinutes)});
    launcher.setStandardInputFile(QProcess::nullDevice());
    // Output and errors open the same file separately; appending keeps one from overwriting the
    // other.
    launcher.setStandardOutputFile(log, QIODevice::Append);
    launcher.setStandardErrorFile(log, QIODevice::Append);
    // The server outlives the app and should not keep the app's working folder, or the volume it
    // is on, in use.
    launcher.setWorkingDirectory(QStringLiteral("/"));
    qint64 pid = 0;
    // Detached, in a session of its own: the terminal's signals and the app's
    // end do not reach it, and it stops by itself when unused.
    if (!launcher.startDetached(&pid))
        throw FinderError(
                QCoreApplication::translate("AgentsServerStart", "Orvane can't start the agents server %1: %2.")
                        .arg(HomePath::abbreviate(plan.launcher), launcher.errorString()));
    for (;;) {
        // The port is tested before the process and the deadline, so a server that is ready at the
        // last moment still counts as started.
        if (listening(plan.address, plan.port))
            co_return;
        if (!alive(pid)) {
            // Another start may have won the port meanwhile.
            if (listening(plan.address, plan.port))
                co_return;
            const QString line = lastLine(log);
            if (line.isEmpty())
                throw FinderError(
                        QCoreApplication::translate("AgentsServerStart", "The agents server did not start; see %1.")
                                .arg(HomePath::abbreviate(log)));
            throw FinderError(
                    QCoreApplication::translate("AgentsServerStart", "The agents server did not start: %1").arg(line));
        }
        // The process still runs but has not opened the port. It is left running, as it is after a
        // cancellation; just the wait ends.
        if (deadline.hasExpired())
            throw FinderError(
                    QCoreApplication::translate("AgentsServerStart",
                                                "The agents server did not answer on port %1 in %2 seconds; see %3.")
                            .arg(plan.port)
                            .arg(std::chrono::duration_cast<std::chrono::seconds>(plan.wait).count())
                            .arg(HomePath::abbreviate(log)));
        co_await Awaiters::pause(poll, cancel);
        cancel.throwIfCancelled();
    }
}
