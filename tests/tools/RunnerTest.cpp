/*
 * Exercises Runner::run against real Linux programs and checks the Result it yields: collected
 * output, cap flag, timeout flag and optional exit code. Most cases go through runShell, which
 * spins the event loop until the coroutine finishes; others call Runner::run directly to choose
 * the program, folder or environment. Later cases look at the child from inside, through /proc,
 * ulimit and TMPDIR, and at what a run leaves in the calling process. The leak check relies on
 * earlier runs having been reaped, because it starts by requiring that the process has no
 * children.
 */
#include "tools/Runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Blocks the calling slot but not its thread: waitFor runs a nested event loop, so timers set up
// beforehand still fire during the run. The std::nullopt passes no environment, which lets the
// child inherit this process's own.
Runner::Result runShell(const QString &script, bool errors = false, std::chrono::milliseconds limit = Runner::timeLimit,
                        Cancellation cancel = {})
{
    return QCoro::waitFor(Runner::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, QDir::tempPath(),
                                      std::nullopt, errors, cancel, limit));
}

int openDescriptors()
{
    // Reading the folder takes a descriptor too, and it is part of the count. Compare two results
    // with each other rather than with a fixed number.
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

bool hasChildren()
{
    // WNOWAIT leaves an exited child waitable, so this probe does not take an exit status the
    // runner still needs. WNOHANG makes waitid return 0 while children are still running, so both
    // running and unreaped children count; ECHILD is the one answer that means none.
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

} // namespace

class RunnerTest : public QObject {
    Q_OBJECT
private slots:
    void output_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("errors");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<std::optional<int>>("exitCode");

        // Same bytes as "seq 1 100000" prints, 588895 of them. The numbers up to 9999 take 48888
        // bytes, and 25185 six-byte lines bring that to 199998, so the first 200000 bytes end with
        // the "35" of 35185. A cap that only took whole chunks or lines would miss that point.
        QByteArray counted;
        for (int i = 1; i <= 100000; ++i)
            counted += QByteArray::number(i) + '\n';

        QTest::newRow("nothing") << "true" << false << QByteArray() << false << std::optional(0);
        QTest::newRow("status 3") << "printf a; exit 3" << false << QByteArray("a") << false << std::optional(3);
        // Without arguments cat copies its standard input, so an open input would keep it waiting,
        // while the null device ends it at once with status 0.
        QTest::newRow("input is the null device") << "cat" << false << QByteArray() << false << std::optional(0);
        // The program may finish before the stop reaches it.
        QTest::newRow("exactly the cap") << "head -c 200000 /dev/zero" << false << QByteArray(200000, '\0') << true
                                         << std::optional<int>();
        // The sleep keeps the shell alive after the output, so a missing exit code proves that the
        // cap ended the run.
        QTest::newRow("five times the cap") << "head -c 1000000 /dev/zero; sleep 20" << false
                                            << QByteArray(200000, '\0') << true << std::optional<int>();
        QTest::newRow("chunk crossing the cap")
                << "seq 1 100000" << false << counted.left(200000) << true << std::optional<int>();
        QTest::newRow("errors discarded") << "echo err >&2" << false << QByteArray() << false << std::optional(0);
        // Expects the two streams in the order they were written, not one after the other by
        // stream.
        QTest::newRow("errors merged") << "echo out; echo err >&2" << true << QByteArray("out\nerr\n") << false
                                       << std::optional(0);
    }
    void output()
    {
        QFETCH(QString, script);
        QFETCH(bool, errors);
        QFETCH(QByteArray, expected);
        QFETCH(bool, cut);
        QFETCH(std::optional<int>, exitCode);
        const Runner::Result r = runShell(script, errors);
        // Sizes go first so that a wrong length fails with two plain numbers instead of a dump of
        // long byte arrays.
        QCOMPARE(r.data.size(), expected.size());
        QCOMPARE(r.data, expected);
        QCOMPARE(r.cut, cut);
        QVERIFY(!r.timedOut);
        if (!cut)
            QCOMPARE(r.exitCode, exitCode);
        else if (script.contains(QLatin1String("sleep")))
            QCOMPARE(r.exitCode, std::nullopt); // stopped by the cap, not by itself
    }

    void failedStart_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("folder");
        // Each row breaks the start differently: no such file, a file without execute permission,
        // and a working folder that cannot be entered. All three must give the same kind of
        // result.
        QTest::newRow("missing program") << "/nonexistent/program" << QDir::tempPath();
        QTest::newRow("not executable") << "/etc/hostname" << QDir::tempPath();
        QTest::newRow("missing folder") << "/bin/true"
                                        << "/nonexistent/folder";
    }
    void failedStart()
    {
        QFETCH(QString, executable);
        QFETCH(QString, folder);
        const auto r = QCoro::waitFor(Runner::run(executable, {}, folder, std::nullopt, true));
        // 127 is the status shells use for a command that was not found. The size check below asks
        // for a reason after the fixed prefix.
        QCOMPARE(r.exitCode, std::optional(127));
        QVERIFY2(r.data.startsWith("The command could not start: "), r.data.constData());
        QVERIFY(r.data.size() > int(qstrlen("The command could not start: ")));
        QVERIFY(!r.timedOut);
        QVERIFY(!r.cut);
    }

    void environment()
    {
        // A given map replaces the inherited environment instead of adding to it, hence the exact
        // count of lines below.
        const QMap<QString, QString> three{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                                           {QStringLiteral("HOME"), QStringLiteral("/nowhere")},
                                           {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}};
        auto r = QCoro::waitFor(Runner::run(QStringLiteral("/usr/bin/env"), {}, QDir::tempPath(), three, false));
        QByteArrayList lines = r.data.split('\n');
        lines.removeAll(QByteArray());
        // env prints in no promised order. Sorted, TMPDIR comes after HOME, LANG and PATH, which
        // is why takeLast can remove it.
        std::sort(lines.begin(), lines.end());
        // Those three, and the run's private folder for temporary files.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines.takeLast().startsWith("TMPDIR="));
        QCOMPARE(lines, (QByteArrayList{"HOME=/nowhere", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"}));

        qputenv("ORVANE_RUNNER_INHERITED", "yes");
        r = QCoro::waitFor(Runner::run(QStringLiteral("/usr/bin/env"), {}, QDir::tempPath(), std::nullopt, false));
        QVERIFY(r.data.contains("\nORVANE_RUNNER_INHERITED=yes\n"));
    }

    void workingFolder()
    {
        QTemporaryDir dir;
        const auto r = QCoro::waitFor(Runner::run(QStringLiteral("/bin/pwd"), {}, dir.path(), std::nullopt, false));
        // pwd prints the resolved path, so the expected one is made canonical in case the
        // temporary folder lies behind a symbolic link.
        QCOMPARE(r.data, QFileInfo(dir.path()).canonicalFilePath().toUtf8() + '\n');
    }

    // The child gets standard input, output and error, and nothing else of ours.
    void childSeesOnlyThreeDescriptors()
    {
        const auto r = QCoro::waitFor(Runner::run(QStringLiteral("/bin/ls"), {QStringLiteral("/proc/self/fd")},
                                                  QDir::tempPath(), std::nullopt, false));
        // ls itself holds one more while it reads the folder.
        QCOMPARE(r.data, QByteArray("0\n1\n2\n3\n"));
    }

    void timeLimit_data()
    {
        QTest::addColumn<QString>("script");
        QTest::newRow("one program") << "sleep 60";
        // The stop reaches every program of a pipeline, not only the shell.
        QTest::newRow("pipeline") << "sleep 60 | sleep 60";
        QTest::newRow("after some output") << "echo started; sleep 60";
    }
    void timeLimit()
    {
        QFETCH(QString, script);
        QElapsedTimer clock;
        clock.start();
        const auto r = runShell(script, false, 300ms);
        QVERIFY(r.timedOut);
        QCOMPARE(r.exitCode, std::nullopt);
        // The lower bound catches a stop that comes too early. The upper one is far below the 60
        // seconds of the sleep, so a run that merely waited for its program fails.
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY2(clock.elapsed() < 20000, "the stop did not end the run");
        if (script.startsWith(QLatin1String("echo")))
            QCOMPARE(r.data, QByteArray("started\n"));
    }

    void endingBeforeTheLimitIsNotATimeout()
    {
        const auto r = runShell(QStringLiteral("exit 3"), false, 1000ms);
        // qWait keeps the event loop turning past the 1000 ms mark, so a limit timer left over
        // from the run would fire here.
        QTest::qWait(1500); // the limit passes after the run, harmlessly
        QCOMPARE(r.exitCode, std::optional(3));
        QVERIFY(!r.timedOut);
    }

    void cancellation_data()
    {
        QTest::addColumn<bool>("before");
        QTest::newRow("while running") << false;
        QTest::newRow("already cancelled") << true;
    }
    void cancellation()
    {
        QFETCH(bool, before);
        // Copies share one state: the timer's lambda cancels its own copy, and the run holding
        // another must end.
        Cancellation cancel;
        if (before)
            cancel.cancel();
        else
            QTimer::singleShot(200, [cancel]() mutable { cancel.cancel(); });
        QElapsedTimer clock;
        clock.start();
        const auto r = runShell(QStringLiteral("sleep 60"), false, Runner::timeLimit, cancel);
        QVERIFY(clock.elapsed() < 20000);
        // A cancelled run lacks an exit code just like a timed-out one; timedOut tells them apart.
        QCOMPARE(r.exitCode, std::nullopt);
        QVERIFY(!r.timedOut);
    }

    // The caller's thread keeps serving its events while the program runs.
    void neverBlocksTheCallingThread()
    {
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(20);
        runShell(QStringLiteral("sleep 1"));
        // One second at 20 ms allows about 50 ticks. Asking for 10 leaves room for a busy machine,
        // yet a blocked thread would fall far short.
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    }

    // No program has a controlling terminal to be stopped on, and every
    // program gets a private folder for temporary files and a memory limit.
    void runsInASessionOfItsOwn()
    {
        // "exec" makes the program read its own status, not that of a shell.
        const auto r = runShell(QStringLiteral("exec cat /proc/self/stat"));
        const QByteArray stat = r.data;
        // The program name in parentheses may itself hold spaces or parentheses, so splitting
        // starts after the last one. "42 (cat) R 7 42 42 0" gives R, 7, 42, 42, 0: index 3 is the
        // session and index 4 the terminal. A session id equal to the pid marks a session leader.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        QVERIFY2(fields.size() > 4, stat.constData());
        const QByteArray pid = stat.left(stat.indexOf(' '));
        QCOMPARE(fields.at(3), pid);             // the session id
        QCOMPARE(fields.at(4), QByteArray("0")); // no controlling terminal
    }

    // Run from a terminal, a program that opens it gets none to read: the
    // test runs itself again under script(1), which gives it a terminal.
    void terminalIsOutOfReach()
    {
        // Set in the inner process only, this variable selects the real check and keeps the test
        // from starting itself again without end. The isatty check makes sure there is a terminal
        // to be kept away from.
        if (qEnvironmentVariableIsSet("ORVANE_TEST_IN_TERMINAL")) {
            QVERIFY(::isatty(STDIN_FILENO));
            // A generous limit: a program that could read the terminal waits
            // for a line until then, while one that cannot fails at once.
            const auto r = runShell(QStringLiteral("head -n1 /dev/tty"), true, 1min);
            QVERIFY(!r.timedOut);
            QCOMPARE(r.exitCode, std::optional(1));
            QVERIFY2(r.data.contains("/dev/tty"), r.data.constData());
            return;
        }
        QProcess inner;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_TEST_IN_TERMINAL", "1");
        inner.setProcessEnvironment(env);
        inner.setProcessChannelMode(QProcess::MergedChannels);
        // With -e, script returns the status of its command, so an inner failure reaches exitCode
        // below. The slot name as argument limits the inner process to this one case, and the
        // three-minute wait outlasts its one-minute run limit.
        inner.start("script",
                    {"-qefc", "'" + QCoreApplication::applicationFilePath() + "' terminalIsOutOfReach", "/dev/null"});
        QVERIFY(inner.waitForFinished(180000));
        QVERIFY2(inner.exitCode() == 0, inner.readAll().constData());
    }

    void privateTemporaryFolder()
    {
        // Leaves a file behind on purpose: the folder must be gone after the run even when it is
        // not empty.
        const auto r = runShell(QStringLiteral("printf %s \"$TMPDIR\"; touch \"$TMPDIR/left\""));
        const QString folder = QString::fromLocal8Bit(r.data);
        QVERIFY2(folder.startsWith(QDir::tempPath() + "/orvane-run-"), qPrintable(folder));
        QCOMPARE(r.exitCode, std::optional(0));
        QVERIFY(!QFileInfo::exists(folder));
        // Also when an environment is given.
        const auto given =
                QCoro::waitFor(Runner::run(QStringLiteral("/bin/sh"), {"-c", "printf %s \"$TMPDIR\""}, QDir::tempPath(),
                                           QMap<QString, QString>{{"TMPDIR", "/tmp"}}, false));
        QVERIFY2(given.data.startsWith(QFile::encodeName(QDir::tempPath()) + "/orvane-run-"), given.data.constData());
    }

    void memoryLimit()
    {
        // ulimit -d reports units of 1024 bytes, hence the division.
        QCOMPARE(runShell(QStringLiteral("ulimit -d")).data, QByteArray::number(Runner::memoryLimit / 1024) + '\n');
        // A program that grows without bound fails as it would anywhere.
        // (A generous time limit: on a busy machine filling 1 GiB is slow.)
        const auto r = runShell(QStringLiteral("tail -n1 /dev/zero"), true, std::chrono::minutes(10));
        // /dev/zero holds no line feed, so tail has to keep one endless line in memory until an
        // allocation fails.
        QCOMPARE(r.data, QByteArray("tail: memory exhausted\n"));
        QCOMPARE(r.exitCode, std::optional(1));
        QVERIFY(!r.timedOut);
    }

    // A program that is stopped, or that ignores SIGTERM, still ends soon
    // after the time limit.
    void stopsWhatIgnoresTheStop_data()
    {
        QTest::addColumn<QString>("script");
        // A stopped process does not act on SIGTERM until it is continued. In the last row the
        // ignored signal is inherited by both sleeps, so SIGTERM ends neither the shell nor its
        // children.
        QTest::newRow("stopped") << "kill -STOP $$";
        QTest::newRow("stopped child") << "sleep 60 & kill -STOP $!; wait";
        QTest::newRow("ignores SIGTERM") << "trap '' TERM; sleep 60; sleep 60";
    }
    void stopsWhatIgnoresTheStop()
    {
        QFETCH(QString, script);
        // Filled in by the coroutine and polled below, so a run that never ends fails after 20
        // seconds instead of hanging in waitFor. The task starts when called and goes on after the
        // returned Task is dropped; the named lambda keeps its captures alive meanwhile.
        std::optional<Runner::Result> result;
        const QStringList arguments{QStringLiteral("-c"), script};
        auto run = [&]() -> QCoro::Task<> {
            result = co_await Runner::run(QStringLiteral("/bin/sh"), arguments, QDir::tempPath(), std::nullopt, false,
                                          Cancellation(), 200ms);
        };
        run();
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 20000);
        QVERIFY(result->timedOut);
        QVERIFY(!result->exitCode);
    }

    // Eight runs at a time, as a busy conversation would start them.
    void aThousandRunsLeaveNothingBehind()
    {
        QVERIFY(!hasChildren());
        const int before = openDescriptors();
        int next = 0;
        int done = 0;
        QStringList wrong;
        // The eight workers share next and done without a lock, since they run on one thread and
        // switch only at co_await. Every tenth run (9, 19, ...) sleeps under a 1 ms limit, so 100
        // of the 1000 take the stop path; among the others, odd numbers merge errors.
        auto worker = [&]() -> QCoro::Task<> {
            while (next < 1000) {
                const int i = next++;
                const bool stopped = i % 10 == 9;
                const QStringList arguments{QStringLiteral("-c"),
                                            stopped ? QStringLiteral("sleep 5") : QStringLiteral("echo x")};
                const Runner::Result r =
                        co_await Runner::run(QStringLiteral("/bin/sh"), arguments, QDir::tempPath(), std::nullopt,
                                             !stopped && i % 2, Cancellation(), stopped ? 1ms : Runner::timeLimit);
                if (!(r.exitCode == std::optional(0) || r.timedOut))
                    wrong << QString::number(i);
                ++done;
            }
        };
        for (int w = 0; w < 8; ++w)
            worker();
        QTRY_COMPARE_WITH_TIMEOUT(done, 1000, 300000);
        QCOMPARE(wrong, QStringList());
        // Waits for stopped children to be reaped before the descriptors are compared with the
        // count taken at the start.
        QTRY_VERIFY_WITH_TIMEOUT(!hasChildren(), 10000);
        QCOMPARE(openDescriptors(), before);
    }
};

// Supplies a QCoreApplication without a GUI, which the event loop and applicationFilePath need.
QTEST_GUILESS_MAIN(RunnerTest)
#include "RunnerTest.moc"
