#include "ContentFixtures.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/syscall.h>
#include <unistd.h>

using namespace ContentFixtures;

// The indexer's keeping mode under changes to the files, and across a
// restart. Each step waits for the answer to change, never for a time; the
// keeper keeps the test's priority, so that a busy machine does not starve
// it.
class ContentKeeperTest : public QObject {
    Q_OBJECT

    QTemporaryDir home, cache;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    std::unique_ptr<QProcess> keeper;
    QByteArray reports;

    QString path(const QString &relative) const { return home.filePath(relative); }

    QStringList found(const QString &text) const
    {
        QStringList list = QString::fromUtf8(run("orvane-mdfind", {text}, env).out).split('\n', Qt::SkipEmptyParts);
        list.sort();
        return list;
    }

    QString status() const { return QString::fromUtf8(run("orvane-mdfind", {"--status"}, env).out); }

    bool startKeeper()
    {
        reports.clear();
        keeper = std::make_unique<QProcess>();
        keeper->setProcessEnvironment(env);
        connect(keeper.get(), &QProcess::readyReadStandardOutput, this,
                [this] { reports += keeper->readAllStandardOutput(); });
        keeper->start(helpers + "/orvane-index-contents", {"--keep", "--keep-priority"});
        return keeper->waitForStarted(60000);
    }

    void stopKeeper()
    {
        keeper->terminate();
        QVERIFY(keeper->waitForFinished(60000));
        keeper.reset();
    }

private slots:
    void initTestCase()
    {
        env.insert("HOME", home.path());
        env.insert("XDG_CACHE_HOME", cache.path());
        QVERIFY(write(path("Documents/old.txt"), "heron\n"));
        QVERIFY(write(path("Projects/deep/er/notes.md"), "ibis\n"));
        QVERIFY(startKeeper());
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains("complete 2\n"), 60000);
        QCOMPARE(found("heron"), QStringList{path("Documents/old.txt")});
    }

    // While it runs it answers searches itself, so that orvane-mdfind does
    // them without its module; a socket left by a keeper that ended is
    // passed over.
    void answersSearches()
    {
        QTemporaryDir alone;
        const QString program = alone.filePath("orvane-mdfind");
        QVERIFY(QFile::copy(helpers + "/orvane-mdfind", program));
        auto search = [&] {
            QProcess p;
            p.setProcessEnvironment(env);
            p.start(program, {"heron"});
            p.waitForFinished(60000);
            return Run{p.exitCode(), false, p.readAllStandardOutput(), QString::fromUtf8(p.readAllStandardError())};
        };
        Run r = search();
        QCOMPARE(r.err, QString());
        QCOMPARE(QString::fromUtf8(r.out), path("Documents/old.txt") + "\n");
        stopKeeper();
        r = search();
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("orvane-contents.so cannot be loaded"), qPrintable(r.err));
        QCOMPARE(found("heron"), QStringList{path("Documents/old.txt")});
        QVERIFY(startKeeper());
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains("complete 2\n"), 60000);
        QCOMPARE(QString::fromUtf8(search().out), path("Documents/old.txt") + "\n");
    }

    // Left to itself it yields the processor and the disk to everything
    // else, but for the thread that answers searches, which someone waits
    // on.
    void runsAtIdlePriority()
    {
        QTemporaryDir otherHome, otherCache;
        QProcessEnvironment otherEnv = env;
        otherEnv.insert("HOME", otherHome.path());
        otherEnv.insert("XDG_CACHE_HOME", otherCache.path());
        QProcess idle;
        idle.setProcessEnvironment(otherEnv);
        idle.start(helpers + "/orvane-index-contents", {"--keep"});
        QVERIFY(idle.waitForStarted(60000));
        const QString task = QStringLiteral("/proc/%1/task").arg(idle.processId());
        auto policy = [&](const QString &thread) {
            QFile f(task + "/" + thread + "/sched");
            if (!f.open(QIODevice::ReadOnly))
                return QByteArray();
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.startsWith("policy"))
                    return line.simplified();
            return QByteArray();
        };
        constexpr int ioprioWhoProcess = 1, ioprioClassIdle = 3;
        auto ioClass = [&](const QString &thread) {
            return static_cast<int>(::syscall(SYS_ioprio_get, ioprioWhoProcess, thread.toInt())) >> 13;
        };
        const QString main = QString::number(idle.processId());
        QTRY_COMPARE_WITH_TIMEOUT(policy(main), QByteArray("policy : 5"), 60000); // SCHED_IDLE
        QTRY_COMPARE_WITH_TIMEOUT(ioClass(main), ioprioClassIdle, 60000);
        QStringList answering;
        for (const QString &thread : QDir(task).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (policy(thread) == "policy : 0" && ioClass(thread) != ioprioClassIdle)
                answering << thread;
        QCOMPARE(answering.size(), 1);
        idle.terminate();
        QVERIFY(idle.waitForFinished(60000));
    }

    void cleanupTestCase()
    {
        if (keeper)
            stopKeeper();
    }

    void followsChanges()
    {
        const QString doc = path("Documents/plan.docx");
        QVERIFY(docx(doc, "<w:p><w:r><w:t>pelican crossing</w:t></w:r></w:p>"));
        QTRY_COMPARE_WITH_TIMEOUT(found("pelican"), QStringList{doc}, 60000);

        // Modified: the old words go, the new ones come.
        QVERIFY(docx(doc, "<w:p><w:r><w:t>flamingo crossing</w:t></w:r></w:p>"));
        QTRY_COMPARE_WITH_TIMEOUT(found("flamingo"), QStringList{doc}, 60000);
        QCOMPARE(found("pelican"), QStringList{});

        // Renamed: found under its new name, also by that name.
        const QString renamed = path("Documents/route.docx");
        QVERIFY(QFile::rename(doc, renamed));
        QTRY_COMPARE_WITH_TIMEOUT(found("route"), QStringList{renamed}, 60000);
        QCOMPARE(found("flamingo"), QStringList{renamed});

        // Deleted: gone from the index itself, not only from the answers.
        QVERIFY(QFile::remove(renamed));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("contents: complete (2 files)\n"), 60000);
        QCOMPARE(found("flamingo"), QStringList{});
    }

    // A folder deleted with what is in it: the deletion of each is seen, and
    // the files' words go once.
    void followsAFolderDeleted()
    {
        const QString log = path("Trips/2024/log.txt");
        QVERIFY(write(log, "albatross\n"));
        QTRY_COMPARE_WITH_TIMEOUT(found("albatross"), QStringList{log}, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("contents: complete (3 files)\n"), 60000);
        QVERIFY(QDir(path("Trips")).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("contents: complete (2 files)\n"), 60000);
        QCOMPARE(found("albatross"), QStringList{});
    }

    // A folder moved: its files are found under the new path only, and
    // their documents go along without being read again.
    void followsAFolderMove()
    {
        const QString plan = path("Projects/deep/plan.docx");
        QVERIFY(docx(plan, "<w:p><w:r><w:t>osprey nest</w:t></w:r></w:p>"));
        QVERIFY(QDir().mkpath(path("Archive")));
        QTRY_COMPARE_WITH_TIMEOUT(found("osprey"), QStringList{plan}, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(status() == "contents: complete (3 files)\n", 60000);
        reports.clear();
        QVERIFY(QDir().rename(path("Projects"), path("Archive/Projects 2025")));
        const QString moved = path("Archive/Projects 2025/deep/er/notes.md");
        QTRY_COMPARE_WITH_TIMEOUT(found("ibis"), QStringList{moved}, 60000);
        QCOMPARE(found("osprey"), QStringList{path("Archive/Projects 2025/deep/plan.docx")});
        QCOMPARE(found("2025"), QStringList{}); // a folder's name is not its files'
        QCOMPARE(status(), QString("contents: complete (3 files)\n"));
        QTRY_VERIFY2_WITH_TIMEOUT(reports.contains("read 0 moved 2 removed 0\n"), reports.constData(), 60000);
    }

    // Changes made while it was stopped are found when it starts again: a
    // file changed or new is read, a folder moved is followed unread, and
    // what did not change is not read again.
    void catchesUpAfterARestart()
    {
        stopKeeper();
        QVERIFY(write(path("Documents/old.txt"), "egret\n"));
        QVERIFY(write(path("Documents/new.txt"), "stork\n"));
        QVERIFY(QFile::remove(path("Archive/Projects 2025/deep/er/notes.md")));
        QVERIFY(QDir().rename(path("Archive/Projects 2025"), path("Projects")));
        QVERIFY(startKeeper());
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains("complete 3\n"), 60000);
        QCOMPARE(found("egret"), QStringList{path("Documents/old.txt")});
        QCOMPARE(found("heron"), QStringList{});
        QCOMPARE(found("stork"), QStringList{path("Documents/new.txt")});
        QCOMPARE(found("ibis"), QStringList{});
        QCOMPARE(found("osprey"), QStringList{path("Projects/deep/plan.docx")});
        QCOMPARE(status(), QString("contents: complete (3 files)\n"));
        QTRY_VERIFY2_WITH_TIMEOUT(reports.contains("read 2 moved 1 removed 1\n"), reports.constData(), 60000);
    }
};

QTEST_GUILESS_MAIN(ContentKeeperTest)
#include "ContentKeeperTest.moc"
