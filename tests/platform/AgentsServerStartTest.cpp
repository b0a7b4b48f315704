// Starting the agents server when nothing listens on its port, with stand-ins
// for systemctl and the server's launcher.
#include "platform/AgentsServerStart.h"
#include "platform/FinderError.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <unistd.h>

namespace {

// Binds 127.0.0.1:PORT, notes its process and session in PIDFILE, then
// listens until killed (or two minutes pass, should a test die first).
const char *listener = R"(import os, socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', int(sys.argv[1])))
open(sys.argv[2], 'w').write('%d %d' % (os.getpid(), os.getsid(0)))
s.listen(); time.sleep(120)
)";

// Listening without a port number lets the system pick a free one. The probe closes on return,
// which frees the number for the listener script to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// The owner's execute bit is needed because these files are started as programs.
void writeScript(const QString &path, const QByteArray &text)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// A missing file gives an empty string, and splitting that gives one empty part, so callers that
// look for two parts see that no listener ran.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

// Runs AgentsServerStart::start once per row against two shell scripts written for that row, one
// found as systemctl through PATH and one named as the launcher. Both note their calls in one
// file, so the test can check the error text, which programs ran and in what order, and which of
// them started the listener.
class AgentsServerStartTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // PATH as it was before initTestCase, put back at the end.
    QByteArray path;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkpath("bin"));
        QVERIFY(QDir(dir.path()).mkpath("runtime"));
        QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The expected log path, orvane/agents.log, lies under this folder, so the real runtime
        // folder of the user stays out of the test.
        qputenv("XDG_RUNTIME_DIR", dir.filePath("runtime").toUtf8());
        path = qgetenv("PATH");
        // The bin folder goes in front so its systemctl is found first, while sh, basename and
        // python3 are still found in the old PATH.
        qputenv("PATH", dir.filePath("bin").toUtf8() + ":" + path);
        QFile listen(dir.filePath("listen.py"));
        QVERIFY(listen.open(QIODevice::WriteOnly) && listen.write(listener) > 0);
    }

    void cleanupTestCase() { qputenv("PATH", path); }

    // unit: what systemctl does ("" when no unit is configured); launcher:
    // what the server does; ran: what started the listener.
    void starts_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("ran");
        QTest::addColumn<QString>("message");
        QTest::newRow("no unit: the launcher") << ""
                                               << "listens"
                                               << "launcher"
                                               << "";
        QTest::newRow("unit not installed: the launcher") << "missing"
                                                          << "listens"
                                                          << "launcher"
                                                          << "";
        QTest::newRow("installed unit") << "installed"
                                        << "listens"
                                        << "systemd"
                                        << "";
        // The launcher writes its reason to stderr with "orvane-agents: " in front. The message
        // shown keeps the reason but not that prefix.
        QTest::newRow("the server refuses to run")
                << "missing"
                << "fails"
                << ""
                << "The agents server did not start: the agents server needs Node.js 22 or later; /usr/bin/node is "
                   "v18.20.4.";
        QTest::newRow("the server ends silently")
                << ""
                << "ends"
                << ""
                << "The agents server did not start; see " + dir.filePath("runtime") + "/orvane/agents.log.";
        // The wait for this row is 300 ms, which is 0 in whole seconds. The port is not known
        // until the row runs, so {port} is filled in there.
        QTest::newRow("the server never listens") << ""
                                                  << "sleeps"
                                                  << ""
                                                  << "The agents server did not answer on port {port} in 0 seconds; "
                                                     "see "
                        + dir.filePath("runtime") + "/orvane/agents.log.";
    }

    void starts()
    {
        QFETCH(QString, unit);
        QFETCH(QString, launcher);
        QFETCH(QString, ran);
        QFETCH(QString, message);
        const quint16 port = freePort();
        const QString pidFile = dir.filePath("listener.pid");
        const QString calls = dir.filePath("calls");
        // Both files share their names between rows; left in place, an earlier row's process
        // number or calls would count for this one.
        QFile::remove(pidFile);
        QFile::remove(calls);
        // With exec, Python takes the place of the shell, so the process and session it notes are
        // those of the launched program itself.
        const QByteArray listen = "exec python3 " + QFile::encodeName(dir.filePath("listen.py")) + " "
                + QByteArray::number(port) + " " + QFile::encodeName(pidFile) + "\n";
        // Adds one line per call with the program's name and arguments, such as "systemctl --user
        // start orvane-agents.socket".
        const QByteArray note = "echo \"$(basename \"$0\") $*\" >> " + QFile::encodeName(calls) + "\n";
        QByteArray systemctl = "#!/bin/sh\n" + note;
        // The installed unit leaves the listener in the background and exits with 0. The
        // redirection keeps the listener from holding the caller's output streams open. Otherwise
        // the script fails with 5 and names the unit, its third argument after --user and start.
        if (unit == "installed")
            systemctl += "python3 " + QFile::encodeName(dir.filePath("listen.py")) + " " + QByteArray::number(port)
                    + " " + QFile::encodeName(pidFile) + " >/dev/null 2>&1 &\nexit 0\n";
        else
            systemctl += "echo \"Failed to start $3: Unit $3 not found.\" >&2\nexit 5\n";
        writeScript(dir.filePath("bin/systemctl"), systemctl);
        QByteArray server = "#!/bin/sh\n" + note;
        if (launcher == "listens")
            server += "echo starting\n" + listen;
        else if (launcher == "fails")
            server += "echo 'orvane-agents: the agents server needs Node.js 22 or later; /usr/bin/node is v18.20.4.' "
                      ">&2\n"
                      "exit 1\n";
        else if (launcher == "ends")
            server += "exit 1\n";
        else
            server += "exec sleep 3\n";
        writeScript(dir.filePath("orvane-agents"), server);

        AgentsServerStart::Plan plan;
        plan.address = QHostAddress(QHostAddress::LocalHost);
        plan.port = port;
        plan.launcher = dir.filePath("orvane-agents");
        plan.socketUnit = unit.isEmpty() ? QString() : QStringLiteral("orvane-agents.socket");
        // Shorter than the launcher's sleep of 3 seconds, so the wait ends while the process is
        // still alive and the row need not last the default time.
        if (launcher == "sleeps")
            plan.wait = std::chrono::milliseconds(300);
        QString error;
        // Caught inside: QCoro's waitFor does not return from a coroutine that throws.
        QCoro::waitFor([&]() -> QCoro::Task<> {
            try {
                co_await AgentsServerStart::start(plan);
            } catch (const FinderError &e) {
                error = e.message;
            }
        }());
        // The listener is killed before the first check, because a failed QCOMPARE returns at once
        // and would leave it running. Its file is written before it listens, so it is there once
        // the port answers.
        const QStringList started = readAll(pidFile).split(' ');
        if (started.size() == 2)
            ::kill(started.first().toInt(), SIGKILL);

        QCOMPARE(error, QString(message).replace("{port}", QString::number(port)));
        const QString launched = QStringLiteral("orvane-agents --port %1 --host 127.0.0.1 --idle-exit 15").arg(port);
        // A missing unit expects systemctl first and then the launcher, an installed unit
        // systemctl alone, and no unit the launcher alone. Rows that end in an error have an empty
        // "ran" and so expect the launcher too.
        QStringList expected;
        if (!unit.isEmpty())
            expected << "systemctl --user start orvane-agents.socket";
        if (ran != "systemd")
            expected << launched;
        QCOMPARE(readAll(calls).split('\n'), expected);
        // Rows that expect an error have no listener to look at.
        if (ran.isEmpty())
            return;
        QCOMPARE(started.size(), 2);
        if (ran == "launcher") {
            // A session of its own: no terminal signal of the app reaches it.
            QVERIFY(started.last().toInt() != ::getsid(0));
            // Two rows reach this line with the same log file and both expect a single "starting",
            // so a start must not add to the log of the one before.
            QCOMPARE(readAll(dir.filePath("runtime/orvane/agents.log")), QString("starting"));
        }
    }
};

QTEST_GUILESS_MAIN(AgentsServerStartTest)
#include "AgentsServerStartTest.moc"
