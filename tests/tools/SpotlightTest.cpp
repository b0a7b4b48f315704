#include "tools/Spotlight.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <signal.h>

#include <thread>

namespace {

QString home()
{
    return QDir::cleanPath(QDir::homePath());
}

void makeFile(const QString &path, qint64 secondsAgo)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    static const qint64 now = QDateTime::currentSecsSinceEpoch();
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(now - secondsAgo), QFileDevice::FileModificationTime));
}

// A stand-in for the name-search program: records its arguments and prints
// the lines of a file, each ended by a NUL as the program's -0 asks. One that `waits` first records its process id,
// starts a long sleep in the background (recording its id too) and, after printing, waits for it, keeping the pipe
// open.
QString standIn(const QTemporaryDir &dir, const QStringList &lines, bool waits = false)
{
    QFile list(dir.filePath(QStringLiteral("lines")));
    list.open(QIODevice::WriteOnly);
    for (const QString &line : lines)
        list.write(line.toUtf8() + '\n');
    list.close();
    const QString script = dir.filePath(QStringLiteral("mdfind"));
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    // "pid" appears whole (renamed into place), and only once "child" is
    // written: a test waits for it before it cancels.
    const QString before = waits ? QStringLiteral("sleep 120 & echo $! > '%1/child'; echo $$ > '%1/pid.new'; "
                                                  "mv '%1/pid.new' '%1/pid'")
                                           .arg(dir.path())
                                 : QString();
    file.write(QStringLiteral("#!/bin/bash\n%2\nprintf '%s\\n' \"$@\" > '%1/args'\ntr '\\n' '\\0' < '%1/lines'\n%3\n")
                       .arg(dir.path(), before, waits ? QStringLiteral("wait") : QString())
                       .toUtf8());
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

QStringList run(const QString &name, int limit, Cancellation cancel = {})
{
    return QCoro::waitFor(Spotlight::search(name, limit, cancel));
}

bool gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z"; // exited, not yet reaped by init
}

void verifyStopped(const QTemporaryDir &dir)
{
    for (const char *name : {"pid", "child"}) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const qint64 pid = f.readAll().trimmed().toLongLong();
        QVERIFY(pid > 0);
        QTRY_VERIFY_WITH_TIMEOUT(gone(pid), 10000);
    }
}

} // namespace

class SpotlightTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Spotlight::setProgram({}); }

    void passesTheTextUnchanged()
    {
        QTemporaryDir dir;
        Spotlight::setProgram(standIn(dir, {}));
        QCOMPARE(run(QStringLiteral("-name report"), 50), QStringList());
        QFile args(dir.filePath(QStringLiteral("args")));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(args.readAll()),
                 QStringLiteral("-onlyin\n%1\n-name\n-name report\n-0\n").arg(home()));
    }

    void filtersAndSorts_data()
    {
        QTest::addColumn<QStringList>("lines"); // "path@age" in printed order; age in seconds, - for none
        QTest::addColumn<int>("limit");
        QTest::addColumn<QStringList>("expected"); // relative to home

        QTest::newRow("newest first") << QStringList{"a@30", "b@10", "c@20"} << 50 << QStringList{"b", "c", "a"};
        QTest::newRow("limit: the first printed, by date")
                << QStringList{"a@30", "b@10", "c@20"} << 2 << QStringList{"b", "a"};
        QTest::newRow("limit 0") << QStringList{"a@30"} << 0 << QStringList{};
        QTest::newRow("equal dates keep printed order")
                << QStringList{"z@50", "y@50", "new@1", "x@50"} << 50 << QStringList{"new", "z", "y", "x"};
        QTest::newRow("missing items left out") << QStringList{"gone1@-", "a@30", "gone2@-"} << 50 << QStringList{"a"};
        QTest::newRow("hidden") << QStringList{".secret/f@1", "d/.cache/f@1", "d/.f@1", "d/f@2"} << 50
                                << QStringList{"d/f"};
        QTest::newRow("home Library only")
                << QStringList{"Library/Caches/f@1", "Documents/Library/f@2", "LibraryNotes@3"} << 50
                << QStringList{"Documents/Library/f", "LibraryNotes"};
        QTest::newRow("node_modules") << QStringList{"p/node_modules/x@1", "p/node_modules/y/z@1", "q/node_modules@2"}
                                      << 50 << QStringList{"q/node_modules"};
    }

    void filtersAndSorts()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, limit);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QStringList printed;
        for (const QString &line : lines) {
            const QString path = home() + QLatin1Char('/') + line.section(QLatin1Char('@'), 0, 0);
            const QString age = line.section(QLatin1Char('@'), 1);
            if (age != QLatin1String("-"))
                makeFile(path, age.toInt());
            printed << path;
        }
        Spotlight::setProgram(standIn(dir, printed));
        QStringList want;
        for (const QString &e : expected)
            want << home() + QLatin1Char('/') + e;
        QCOMPARE(run(QStringLiteral("f"), limit), want);
    }

    // The program prints newest first: only the first `limit` kept paths
    // count (ordered by their dates of now), a later one never shows, and
    // the program is stopped rather than read to the end.
    void keepsTheFirstPaths()
    {
        QTemporaryDir dir;
        QStringList printed;
        for (int i = 0; i < 5000; ++i) {
            printed << home() + QStringLiteral("/many/f%1").arg(i);
            if (i % 2 == 0)
                printed << home() + QStringLiteral("/many/.hidden%1").arg(i); // never counts
        }
        for (int i = 0; i < 1000; ++i)
            makeFile(home() + QStringLiteral("/many/f%1").arg(i), 5000 - i);
        makeFile(home() + QStringLiteral("/many/f4999"), 0);
        Spotlight::setProgram(standIn(dir, printed, true));

        const QStringList result = run(QStringLiteral("f"), 50);
        verifyStopped(dir);
        QCOMPARE(result.size(), 50);
        QCOMPARE(result.first(), home() + QStringLiteral("/many/f49"));
        QCOMPARE(result.last(), home() + QStringLiteral("/many/f0"));
    }

    void cancelStopsTheProgram_data()
    {
        QTest::addColumn<bool>("fromAnotherThread");
        QTest::newRow("same thread") << false;
        QTest::newRow("another thread") << true;
    }

    void cancelStopsTheProgram()
    {
        QFETCH(bool, fromAnotherThread);
        QTemporaryDir dir;
        makeFile(home() + QStringLiteral("/first"), 10);
        // The shell waits for its sleep; the sleep holds the pipe open. Both
        // must go.
        Spotlight::setProgram(standIn(dir, {home() + QStringLiteral("/first")}, true));
        Cancellation cancel;
        QTimer poll;
        std::thread canceller;
        bool requested = false;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (requested || !QFile::exists(dir.filePath(QStringLiteral("pid"))))
                return;
            requested = true;
            if (fromAnotherThread)
                canceller = std::thread([cancel]() mutable { cancel.cancel(); });
            else
                cancel.cancel();
        });
        poll.start(10);
        const QStringList result = run(QStringLiteral("f"), 50, cancel);
        if (canceller.joinable())
            canceller.join();
        // Whatever was read before the cancellation comes back.
        QVERIFY(result.isEmpty() || result == QStringList{home() + QStringLiteral("/first")});

        verifyStopped(dir);
    }

    void missingProgramGivesNothing()
    {
        Spotlight::setProgram(QStringLiteral("/nonexistent/orvane-mdfind"));
        QCOMPARE(run(QStringLiteral("f"), 50), QStringList());
    }

    // The real program, end to end.
    void findsFilesWithTheHelperProgram()
    {
        Spotlight::setProgram(QStringLiteral(ORVANE_BINARY_DIR "/libexec/orvane-mdfind"));
        makeFile(home() + QStringLiteral("/Documents/Quarterly Report.pdf"), 100);
        makeFile(home() + QStringLiteral("/Downloads/report-final.txt"), 10);
        makeFile(home() + QStringLiteral("/.config/report"), 1);
        QCOMPARE(run(QStringLiteral("REPORT"), 50),
                 (QStringList{home() + QStringLiteral("/Downloads/report-final.txt"),
                              home() + QStringLiteral("/Documents/Quarterly Report.pdf")}));
    }

    // A name may hold a line feed: a folder "a<LF>" holding "etc" printed as
    // a line would read as "~/lf/a" and "/etc". Such an item comes back
    // whole, from the index and from the walk alike, and nothing else.
    void lineFeedsInNames_data()
    {
        QTest::addColumn<bool>("indexed");
        QTest::newRow("walk") << false;
        QTest::newRow("index") << true;
    }

    void lineFeedsInNames()
    {
        QFETCH(bool, indexed);
        const QString program = QStringLiteral(ORVANE_BINARY_DIR "/libexec/orvane-mdfind");
        Spotlight::setProgram(program);
        QDir(home() + QStringLiteral("/lf")).removeRecursively();
        QVERIFY(QDir().mkpath(home() + QStringLiteral("/lf/a\n/etc")));
        makeFile(home() + QStringLiteral("/lf/a"), 10);
        const QString cache = qEnvironmentVariableIsEmpty("XDG_CACHE_HOME") ? home() + QStringLiteral("/.cache")
                                                                            : qEnvironmentVariable("XDG_CACHE_HOME");
        QFile::remove(cache + QStringLiteral("/orvane/names.idx"));
        if (indexed) {
            QProcess update;
            update.start(program, {QStringLiteral("--update")});
            QVERIFY(update.waitForFinished(60000));
            QCOMPARE(update.exitCode(), 0);
        }
        QCOMPARE(run(QStringLiteral("etc"), 50), QStringList{home() + QStringLiteral("/lf/a\n/etc")});

        // As lines, for pipelines: every line an absolute path that exists.
        QProcess lines;
        lines.start(program, {QStringLiteral("-name"), QStringLiteral("etc")});
        QVERIFY(lines.waitForFinished(60000));
        const QByteArray out = lines.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(line.startsWith(home().toUtf8() + '/') && QFileInfo::exists(QString::fromUtf8(line)),
                         line.constData());
        }
        QFile::remove(cache + QStringLiteral("/orvane/names.idx"));
    }
};

QTEST_GUILESS_MAIN(SpotlightTest)
#include "SpotlightTest.moc"
