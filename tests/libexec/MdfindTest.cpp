/*
 * Runs the built command line programs as child processes and compares exit status, standard
 * output and standard error with what a user at a terminal should see. The tests go through run(),
 * which hands back a Run, except endsQuietly(), which drives its own process because it has to
 * interfere while a search is under way. initTestCase() fills one tree that several tests read, so
 * a test that changes it must keep the names in it as they are. Tests that need links, locked
 * folders or many files make a temporary folder of their own.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <unistd.h>

namespace {

// ORVANE_BINARY_DIR has to be a string literal supplied by the build, as it is joined to
// "/libexec" at compile time.
const QString helpers = QStringLiteral(ORVANE_BINARY_DIR "/libexec");

struct Run {
    int status = -1;
    bool crashed = false;
    QString out;
    QString err;
};

// With a prefix, its first element becomes the program started and the real path moves into the
// arguments: the prefix {"setpriv", "--inh-caps=-all"} gives "setpriv --inh-caps=-all <path>
// <args>". No shell is involved, so texts with spaces or a leading dash reach the program as they
// are.
Run run(const QString &program, const QStringList &args, const QStringList &prefix = {})
{
    QProcess p;
    const QString path = helpers + QLatin1Char('/') + program;
    if (prefix.isEmpty())
        p.start(path, args);
    else
        p.start(prefix.first(), prefix.mid(1) + QStringList{path} + args);
    // QProcess collects both streams while it waits, so a program with much output doesn't block
    // on a full pipe. The limit is two minutes.
    p.waitForFinished(120000);
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// For tests where the order of the answers is not the point. The empty piece after the final
// newline is skipped: "b\na\n" gives {"a", "b"}.
QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Creates the missing parent folders too, and empties a file that exists. It returns void because
// QVERIFY leaves the function with a plain return when it fails.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

class MdfindTest : public QObject {
    Q_OBJECT

    QTemporaryDir tree;

private slots:
    void initTestCase()
    {
        // Names in several spellings; the decomposed one is how some systems
        // write accents to disk.
        for (const QString &name :
             {QStringLiteral("Résumé.pdf"), QStringLiteral("RESUME.txt"), QStringLiteral("Re\u0301sume\u0301-nfd.odt"),
              QStringLiteral("Straße.doc"), QStringLiteral("İstanbul.jpg"), QStringLiteral("-rf notes"),
              QStringLiteral("plain.txt")})
            touch(tree.filePath(QStringLiteral("docs/") + name));
        touch(tree.filePath(QStringLiteral("docs/résumés/inner.txt")));
        // Several levels down, so that a search which stops early in the tree would miss it.
        touch(tree.filePath(QStringLiteral("deep/a/b/c/d/resume-deep")));
    }

    void matchesFoldedNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected"); // relative to the tree
        // The folder "docs/résumés" is expected but "inner.txt" inside it is not: the text is
        // matched against an item's own name, not against its whole path.
        const QStringList resumes{"docs/RESUME.txt", "docs/Re\u0301sume\u0301-nfd.odt", "docs/Résumé.pdf",
                                  "docs/résumés", "deep/a/b/c/d/resume-deep"};
        QTest::newRow("plain") << "resume" << resumes;
        QTest::newRow("upper, accented") << "RÉSUMÉ" << resumes;
        // The text folds to "resume.", and the dot rules out "resume-nfd.odt", "resumes" and
        // "resume-deep", which leaves the two names with the extension right after the word.
        QTest::newRow("decomposed text") << "Re\u0301SUME\u0301." << QStringList{"docs/RESUME.txt", "docs/Résumé.pdf"};
        QTest::newRow("sharp s") << "STRASSE" << QStringList{"docs/Straße.doc"};
        QTest::newRow("dotted capital I") << "istanbul" << QStringList{"docs/İstanbul.jpg"};
        // What follows -name is taken as its value even when it looks like a switch.
        QTest::newRow("text starting with a dash") << "-RF" << QStringList{"docs/-rf notes"};
        QTest::newRow("folder names too") << "inner" << QStringList{"docs/résumés/inner.txt"};
        QTest::newRow("none") << "zzz" << QStringList{};
    }

    void matchesFoldedNames()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QStringList want;
        for (const QString &e : expected)
            want << tree.filePath(e);
        // Sorted by the same QString order as sortedLines() uses, so the two lists can be compared
        // directly.
        want.sort();
        for (const QString &program : {QStringLiteral("orvane-mdfind"), QStringLiteral("mdfind")}) {
            const Run r = run(program, {"-onlyin", tree.path(), "-name", text});
            QCOMPARE(r.status, 0);
            QCOMPARE(r.err, QString());
            QCOMPARE(sortedLines(r.out), want);
        }
        // The trailing slash on the folder must not change the answer. Only the number is printed:
        // "5\n" for the row "plain", "0\n" for "none".
        const Run counted = run("orvane-mdfind", {"-count", "-onlyin", tree.path() + "/", "-name", text});
        QCOMPARE(counted.out, QString::number(want.size()) + "\n");
    }

    // A text without -name searches names and contents, from the content
    // index.
    void bareTextSearchesHome()
    {
        // Goes into the home folder the test process itself sees. The exact comparison below needs
        // a home with no other item that matches "taxes".
        touch(QDir::homePath() + "/Documents/Taxes 2026.pdf");
        // The update has to come before the search, since this kind of search is answered from
        // what the index held when it was last written.
        QCOMPARE(run("orvane-mdfind", {"--update"}).status, 0);
        const Run r = run("mdfind", {"taxes"});
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QDir::homePath() + "/Documents/Taxes 2026.pdf\n");
    }

    void usageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("nothing") << QStringList{};
        QTest::newRow("-name without value") << QStringList{"-name"};
        QTest::newRow("-onlyin without value") << QStringList{"-name", "x", "-onlyin"};
        QTest::newRow("unknown switch") << QStringList{"-live", "x"};
        QTest::newRow("two texts") << QStringList{"a", "b"};
        QTest::newRow("text twice") << QStringList{"-name", "a", "b"};
        QTest::newRow("-onlyin only") << QStringList{"-onlyin", "/tmp"};
    }

    // A wrong call gives status 1, nothing on standard output, and exactly one line on standard
    // error, so a script reading the output never takes the usage text for a path.
    void usageErrors()
    {
        QFETCH(QStringList, args);
        const Run r = run("mdfind", args);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QVERIFY(r.err.startsWith("usage: "));
        QCOMPARE(r.err.count('\n'), 1);
    }

    // Symbolic links are listed but never followed, so a loop ends; a link
    // out of the tree does not widen the search.
    void linksAreNotFollowed()
    {
        QTemporaryDir dir;
        touch(dir.filePath("a/target.txt"));
        // The target is relative to the folder "a", so the link leads back to the top of the
        // temporary folder. A search that followed it would meet "a" again and again.
        QVERIFY(QFile::link("..", dir.filePath("a/loop-target")));
        QVERIFY(QFile::link(tree.path(), dir.filePath("a/outside")));
        const Run r = run("orvane-mdfind", {"-onlyin", dir.path(), "-name", "target"});
        QCOMPARE(r.status, 0);
        QCOMPARE(sortedLines(r.out), (QStringList{dir.filePath("a/loop-target"), dir.filePath("a/target.txt")}));
        // The names that match "resume" are in the shared tree, which can be reached from here
        // only through the link "outside". An empty answer shows that it was not entered.
        QCOMPARE(run("orvane-mdfind", {"-onlyin", dir.path(), "-name", "resume"}).out, QString());
    }

    // As root the folder would be readable anyway: the program then runs
    // without the capabilities that bypass permissions.
    void unreadableFoldersArePassedOver()
    {
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ExeOther | QFileDevice::ReadOther));
        touch(dir.filePath("open/found.txt"));
        touch(dir.filePath("closed/hidden-found.txt"));
        // No permission bits at all, so even the owner can't list the folder.
        QVERIFY(QFile::setPermissions(dir.filePath("closed"), {}));
        QStringList prefix;
        // A program started by root regains its capabilities at exec from the bounding and the
        // inheritable set, so both are cut. Without the two bypass capabilities the permission
        // bits count for root as well.
        if (::geteuid() == 0)
            prefix = {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all"};
        const Run r = run("orvane-mdfind", {"-onlyin", dir.path(), "-name", "found"}, prefix);
        // Restored before the checks, because a failing QCOMPARE returns at once and the temporary
        // folder could then not be removed.
        QFile::setPermissions(dir.filePath("closed"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, dir.filePath("open/found.txt") + "\n");
    }

    // Stopping early: a closed pipe or SIGTERM end the program without a word.
    void endsQuietly_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("closed pipe") << "pipe";
        QTest::newRow("SIGTERM") << "term";
    }

    void endsQuietly()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        // One file in each of 300 folders, spread over 30 parents: i = 31 makes "f1/g31/match-1",
        // as the first arg() fills both places marked %1.
        for (int i = 0; i < 300; ++i)
            touch(dir.filePath(QStringLiteral("f%1/g%2/match-%1").arg(i % 30).arg(i)));
        const QString program = helpers + "/orvane-mdfind";
        QProcess p;
        // head leaves after one line and closes the pipe. The program may then be ended by
        // SIGPIPE, which bash reports as 128 + 13 = 141, or have written everything before that
        // and return 0; both pass. PIPESTATUS is saved at once because the next command overwrites
        // it.
        if (how == "pipe") {
            p.start("bash",
                    {"-c",
                     QStringLiteral("set -o pipefail; '%1' -onlyin '%2' -name match | head -n 1 >/dev/null; "
                                    "s=${PIPESTATUS[0]}; [[ $s == 0 || $s == 141 ]]")
                             .arg(program, dir.path())});
        } else {
            p.start(program, {"-onlyin", dir.path(), "-name", "match"});
            // Waiting for the first output makes sure the signal arrives when the search has
            // begun, not while the program is still starting.
            QVERIFY(p.waitForReadyRead(60000));
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        }
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.readAllStandardError(), QByteArray());
        // With SIGTERM the exit code is left open; that the program ends and prints no error is
        // what counts.
        if (how == "pipe")
            QCOMPARE(p.exitCode(), 0);
    }

    void mdlsPrintsAttributes()
    {
        const QString file = tree.filePath("docs/plain.txt");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Five bytes, which is the size expected below. The name stays, so the searches in the
        // shared tree are not affected.
        f.write("hello");
        f.close();
        const Run r = run("mdls", {file});
        QCOMPARE(r.status, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QStringList keys;
        for (const QString &line : lines)
            keys << line.section(' ', 0, 0);
        // Sorted by key, creation date only where the file system keeps it.
        keys.removeAll("kMDItemContentCreationDate");
        QCOMPARE(keys,
                 (QStringList{"kMDItemContentModificationDate", "kMDItemContentType", "kMDItemDisplayName",
                              "kMDItemFSName", "kMDItemFSSize", "kMDItemKind"}));
        // Keys are padded to 30 columns, the length of kMDItemContentModificationDate, so the
        // equals signs line up.
        QVERIFY(r.out.contains("kMDItemFSName                  = \"plain.txt\"\n"));
        QVERIFY(r.out.contains("kMDItemFSSize                  = 5\n"));
        QVERIFY(r.out.contains("kMDItemContentType             = \"text/plain\"\n"));
        QVERIFY(r.out.contains(QRegularExpression(
                "kMDItemContentModificationDate = \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000\n")));

        // With -name only the attributes asked for are printed, and an unknown one gives "(null)"
        // instead of an error.
        const Run one = run("mdls", {"-name", "kMDItemContentType", "-name", "kMDItemNope", tree.filePath("docs")});
        QCOMPARE(one.out,
                 QStringLiteral("kMDItemContentType             = \"inode/directory\"\n"
                                "kMDItemNope                    = (null)\n"));
    }

    void mdlsMissingFile()
    {
        const Run r = run("mdls", {"/nonexistent/file.txt"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, QStringLiteral("/nonexistent/file.txt: could not find /nonexistent/file.txt.\n"));
    }
};

// Guiless: the tests need an event loop but no display. The class is declared in this source file,
// so the moc output has to be included after it.
QTEST_GUILESS_MAIN(MdfindTest)
#include "MdfindTest.moc"
