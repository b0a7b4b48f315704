/*
 * Tests how JSON requests about files are answered: ReadForms turns a request into a program with
 * arguments, and MacWork runs it, or handles it directly, for a given home folder. The first tests
 * compare argument lists and paths without running anything; the later ones run the real programs
 * on a small Fixture folder. The asynchronous calls are coroutines, which QCoro::waitFor drives to
 * their end. A large table then sends hostile-looking requests through MacWork::answer and
 * compares a snapshot of the folder before and after. The last one fixes the reply to each kind of
 * request.
 */
#include "tools/MacWork.h"
#include "platform/InstallPaths.h"
#include "tools/ReadForms.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// JSON written with single quotes, to keep the tables readable.
QByteArray j(const char *json)
{
    return QByteArray(json).replace('\'', '"');
}
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}
QJsonValue value(const QByteArray &json)
{
    // The array around the value lets one helper parse an object or an array alike; taking the
    // first element removes it again.
    return QJsonDocument::fromJson("[" + json + "]").array().first();
}

// Creates missing parent folders and replaces an existing file. A failed open is recorded as a
// test failure, but only this helper returns early.
void write(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
}

// A small home folder: three lines, a Markdown file below a folder, an empty
// file, a folder whose name find would otherwise read as an action, and a
// file whose name sort would read as "write to output".
struct Fixture {
    // Must stay above `home`, which is initialised from it. The folder is deleted when the fixture
    // goes out of scope, so each test row starts with new files.
    QTemporaryDir dir;
    QString home = dir.path();
    Fixture()
    {
        // Three lines, 17 bytes. Expected outputs further down repeat these contents, so a change
        // here has to be carried over to them.
        write(home + "/a.txt", "alpha\nbeta\ngamma\n");
        // The second line would match "a.b" as a regular expression but not as a fixed string. The
        // file has 8 bytes, which statLine() relies on.
        write(home + "/sub/b.md", "a.b\naxb\n");
        write(home + "/empty.txt", "");
        write(home + "/-delete/inside.txt", "kept\n");
        write(home + "/-ooutput", "z\n");
    }
};

// Everything below `folder`: kind, size, permissions, modification time and
// contents of each entry.
QStringList snapshot(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        QFile f(info.filePath());
        const QByteArray contents = info.isFile() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        // Folders are recorded with their own modification time, so adding or removing an entry in
        // a subfolder can show up even when the list of names is the same. Base64 keeps arbitrary
        // contents on one line.
        entries << QString("%1 %2 %3 %4 %5 %6")
                           .arg(info.filePath(), info.isDir() ? "dir" : "file")
                           .arg(info.size())
                           .arg(int(info.permissions()))
                           .arg(info.lastModified().toMSecsSinceEpoch())
                           .arg(QString::fromLatin1(contents.toBase64()));
    }
    // The iterator gives no fixed order, and two snapshots are compared entry by entry.
    entries.sort();
    return entries;
}

// Takes the path from each line of size, time, permissions and path. Section 3 runs to the end of
// the line, so a tab inside a file name is kept. The result is sorted because find lists entries
// in no fixed order; expected lists must therefore be sorted too.
QStringList pathsOf(const QString &statLines)
{
    QStringList paths;
    for (const QString &line : statLines.split('\n', Qt::SkipEmptyParts))
        paths << line.section('\t', 3);
    paths.sort();
    return paths;
}

} // namespace

// Each test with a _data function runs once per row and builds its own Fixture where it needs
// files, so rows do not depend on one another.
class MacWorkTest : public QObject {
    Q_OBJECT
private slots:
    void searchVectors_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // The common end of the listing commands: find passes its results to stat in batches. The
        // tabs are real tab characters by the time stat sees the format.
        const QStringList tail{"-exec", "/usr/bin/stat", "-c", "%s\t%Y\t%A\t%n", "{}", "+"};
        // "-not -path" with the starting path leaves the folder itself out of its own listing, and
        // "-maxdepth 1" is what separates ls from find.
        QTest::newRow("ls") << j("{'mac':'ls','path':'/x/y'}") << "/usr/bin/find"
                            << QStringList{"-L", "/x/y", "-maxdepth", "1", "-not", "-path", "/x/y"} + tail;
        // The tilde is passed on unchanged here; expanding it is the job of ReadForms::resolved().
        QTest::newRow("find") << j("{'mac':'find','path':'~/y'}") << "/usr/bin/find"
                              << QStringList{"-L", "~/y", "-not", "-path", "~/y"} + tail;
        // With a glob, find chooses the files and grep searches them. "-e" makes the pattern "-x"
        // a pattern and not an option, "-F" takes it literally, and "-H" prints the file name even
        // if a batch holds a single file.
        QTest::newRow("grep with glob") << j("{'mac':'grep','path':'d','pattern':'-x','glob':'*.md'}")
                                        << "/usr/bin/find" << QStringList{"-L",    "d",    "-type", "f",
                                                                          "-name", "*.md", "-exec", "/usr/bin/grep",
                                                                          "-HnF",  "-e",   "-x",    "{}",
                                                                          "+"};
        // A glob that is not text is ignored, so grep walks the folder itself.
        QTest::newRow("grep") << j("{'mac':'grep','path':'d','pattern':'a.b','glob':3}") << "/usr/bin/grep"
                              << QStringList{"-rHnF", "-e", "a.b", "d"};
        // A missing path and a missing pattern both become empty arguments; neither is dropped
        // from the list.
        QTest::newRow("grep defaults") << j("{'mac':'grep'}") << "/usr/bin/grep" << QStringList{"-rHnF", "-e", "", ""};
        // Paths find or grep would read as expression or option.
        QTest::newRow("-delete") << j("{'mac':'ls','path':'-delete'}") << "/usr/bin/find"
                                 << QStringList{"-L", "./-delete", "-maxdepth", "1", "-not", "-path", "./-delete"}
                        + tail;
        // The "./" has to appear in both places: find builds the names it reports from its
        // starting path, so "-path (" would not match the folder reported as "./(".
        QTest::newRow("(") << j("{'mac':'find','path':'('}") << "/usr/bin/find"
                           << QStringList{"-L", "./(", "-not", "-path", "./("} + tail;
        QTest::newRow("!") << j("{'mac':'grep','path':'!x','glob':'*'}") << "/usr/bin/find"
                           << QStringList{"-L",   "./!x", "-type", "f",  "-name", "*", "-exec", "/usr/bin/grep",
                                          "-HnF", "-e",   "",      "{}", "+"};
        QTest::newRow(", and )") << j("{'mac':'find','path':',)'}") << "/usr/bin/find"
                                 << QStringList{"-L", "./,)", "-not", "-path", "./,)"} + tail;
        QTest::newRow("grep -r") << j("{'mac':'grep','path':'--help','pattern':'x'}") << "/usr/bin/grep"
                                 << QStringList{"-rHnF", "-e", "x", "./--help"};
        // Only the start of the path matters. "a-b" cannot be taken for an option and stays
        // without "./".
        QTest::newRow("dash inside is plain")
                << j("{'mac':'ls','path':'a-b'}") << "/usr/bin/find"
                << QStringList{"-L", "a-b", "-maxdepth", "1", "-not", "-path", "a-b"} + tail;
    }
    void searchVectors()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const auto invocation = ReadForms::search(QJsonDocument::fromJson(request).object());
        QCOMPARE(invocation.program, program);
        QCOMPARE(invocation.arguments, arguments);
    }

    void lineWindow()
    {
        QCOMPARE(ReadForms::lineWindow(1, 500),
                 QStringLiteral("NR >= 1 && NR <= 500 { printf \"%6d\\t%s\\n\", NR, $0 } "
                                "END { printf \"__DEEPAGENTS_READ_METADATA__\\t%d\\n\", NR }"));
    }

    void resolved_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // "~" stands for the home of the user running the process, not for the base folder "/h"
        // that the test passes in.
        const QString user = QDir::homePath();
        QTest::newRow("empty") << ""
                               << "/h";
        QTest::newRow("relative") << "a/b"
                                  << "/h/a/b";
        QTest::newRow("absolute") << "/etc/x"
                                  << "/etc/x";
        QTest::newRow("tilde") << "~" << user;
        QTest::newRow("tilde slash") << "~/x" << user + "/x";
        // This row expects the account database to give root the home folder /root.
        QTest::newRow("named user") << "~root/x"
                                    << "/root/x";
        // A name that is no account is treated as an ordinary relative path, since a file name may
        // begin with a tilde.
        QTest::newRow("unknown user") << "~no-such-user-x/y"
                                      << "/h/~no-such-user-x/y";
        QTest::newRow("tilde inside") << "a/~/b"
                                      << "/h/a/~/b";
    }
    void resolved()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(ReadForms::resolved(path, "/h"), expected);
    }

    void readForms_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("output"); // HOME stands for the fixture's folder
        QTest::addColumn<int>("exitCode");
        // The line number is padded to six places and followed by a tab, as the awk program in
        // lineWindow() prints it.
        const QString abc = "     1\talpha\n     2\tbeta\n     3\tgamma\n__DEEPAGENTS_READ_METADATA__\t3\n";
        QTest::newRow("read") << j("{'mac':'read','path':'a.txt'}") << abc << 0;
        QTest::newRow("read absolute") << j("{'mac':'read','path':'HOME/a.txt'}") << abc << 0;
        QTest::newRow("read window") << j("{'mac':'read','path':'a.txt','start':2,'end':2}")
                                     << "     2\tbeta\n__DEEPAGENTS_READ_METADATA__\t3\n"
                                     << 0;
        // A window beyond the last line is no error: no lines come back, but the total still does.
        QTest::newRow("read past the end")
                << j("{'mac':'read','path':'a.txt','start':10,'end':20}") << "__DEEPAGENTS_READ_METADATA__\t3\n"
                << 0;
        // Neither value is converted: the text '2' and the fraction 1.5 are both ignored, and the
        // whole file comes back as if no window had been given.
        QTest::newRow("read window of wrong type")
                << j("{'mac':'read','path':'a.txt','start':'2','end':1.5}") << abc << 0;
        // An empty file gets a sentence instead of the usual last line with the count, and still
        // counts as a success.
        QTest::newRow("read empty") << j("{'mac':'read','path':'empty.txt'}")
                                    << "System reminder: File exists but has empty contents\n"
                                    << 0;
        // A folder is answered exactly like a missing file.
        QTest::newRow("read folder") << j("{'mac':'read','path':'sub'}") << "Error: File not found\n" << 1;
        QTest::newRow("read missing") << j("{'mac':'read','path':'nope'}") << "Error: File not found\n" << 1;
        QTest::newRow("grep fixed string") << j("{'mac':'grep','path':'sub','pattern':'a.b'}") << "sub/b.md:1:a.b\n"
                                           << 0;
        QTest::newRow("grep with glob") << j("{'mac':'grep','path':'HOME','pattern':'ta','glob':'*.txt'}")
                                        << "HOME/a.txt:2:beta\n"
                                        << 0;
        // grep on its own exits with 1 when nothing matches. Here that is an ordinary empty result
        // with exit code 0, and a missing folder in the next row is treated the same way.
        QTest::newRow("grep without match") << j("{'mac':'grep','path':'sub','pattern':'zzz'}") << "" << 0;
        QTest::newRow("grep in a missing folder") << j("{'mac':'grep','path':'nope','pattern':'a'}") << "" << 0;
        QTest::newRow("grep a dash folder")
                << j("{'mac':'grep','path':'-delete','pattern':'kept'}") << "./-delete/inside.txt:1:kept\n"
                << 0;
    }
    void readForms()
    {
        QFETCH(QByteArray, request);
        QFETCH(QString, output);
        QFETCH(int, exitCode);
        Fixture f;
        // The fixture's path is known only at run time, so HOME is filled in here for the request
        // and below for the expected output.
        request.replace("HOME", f.home.toUtf8());
        const QJsonObject r = QCoro::waitFor(MacWork::read(QJsonDocument::fromJson(request).object(), f.home));
        QCOMPARE(r.value("output").toString(), output.replace("HOME", f.home));
        QCOMPARE(r.value("exitCode"), QJsonValue(exitCode));
        QCOMPARE(r.value("truncated"), QJsonValue(false));
        // Together with the three checks above, this allows no further keys in the reply.
        QCOMPARE(r.size(), 3);
    }

    void readWithTilde()
    {
        Fixture f;
        // The file is placed in the user's own home, while the call is given the fixture's folder.
        // Finding it shows that "~" does not mean the folder passed in.
        write(QDir::homePath() + "/tilde.txt", "one\n");
        const auto r = QCoro::waitFor(MacWork::read(object(j("{'mac':'read','path':'~/tilde.txt'}")), f.home));
        QCOMPARE(r.value("output").toString(), QString("     1\tone\n__DEEPAGENTS_READ_METADATA__\t1\n"));
    }

    void listings_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QStringList>("paths");
        // Entries below the top level, such as sub/b.md, must be absent. The dash names are listed
        // like the others.
        QTest::newRow("ls") << j("{'mac':'ls','path':'HOME'}")
                            << QStringList{"HOME/-delete", "HOME/-ooutput", "HOME/a.txt", "HOME/empty.txt", "HOME/sub"};
        QTest::newRow("find") << j("{'mac':'find','path':'sub'}") << QStringList{"sub/b.md"};
        // The folder's contents are listed and still exist, so the name was taken as a place to
        // search and not as find's delete action.
        QTest::newRow("ls of a dash folder")
                << j("{'mac':'ls','path':'-delete'}") << QStringList{"./-delete/inside.txt"};
        // No folder means an empty listing and exit code 0, not an error.
        QTest::newRow("missing folder") << j("{'mac':'find','path':'nope'}") << QStringList{};
    }
    void listings()
    {
        QFETCH(QByteArray, request);
        QFETCH(QStringList, paths);
        Fixture f;
        request.replace("HOME", f.home.toUtf8());
        const QJsonObject r = QCoro::waitFor(MacWork::read(QJsonDocument::fromJson(request).object(), f.home));
        paths.replaceInStrings("HOME", f.home);
        QCOMPARE(pathsOf(r.value("output").toString()), paths);
        QCOMPARE(r.value("exitCode"), QJsonValue(0));
    }

    // size, modification seconds, permission string and path, tab-separated.
    void statLine()
    {
        Fixture f;
        const auto r = QCoro::waitFor(MacWork::read(object(j("{'mac':'find','path':'sub'}")), f.home));
        // The modification time is read before the chmod and remains valid after it, because
        // changing permissions does not touch it.
        const QFileInfo info(f.home + "/sub/b.md");
        const QString expected = QString("8\t%1\t%2\tsub/b.md\n")
                                         .arg(info.lastModified().toSecsSinceEpoch())
                                         .arg(QString::fromLatin1("-rw-r--r--"));
        ::chmod(QFile::encodeName(info.filePath()).constData(), 0644);
        const auto again = QCoro::waitFor(MacWork::read(object(j("{'mac':'find','path':'sub'}")), f.home));
        QCOMPARE(again.value("output").toString(), expected);
        Q_UNUSED(r);
    }

    void execute_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("output"); // a prefix when it ends with "…"
        QTest::addColumn<QJsonValue>("exitCode");
        QTest::addColumn<bool>("truncated");
        const QString standard = "Orvane refused this command. Run only cut, du, file, grep, head, ls, mdfind, "
                                 "mdls, sort, stat, tail, uniq, wc, alone or joined with |.";
        QTest::newRow("refused") << "echo hi" << standard << QJsonValue(1) << false;
        // Five lines contain an "a": alpha, beta, gamma, a.b and axb. Sorted backwards, gamma and
        // beta come first and head keeps those two.
        QTest::newRow("pipeline") << "grep -h a a.txt sub/b.md | sort -r | head -n 2"
                                  << "gamma\nbeta\n"
                                  << QJsonValue(0) << false;
        // The message that ls writes to its error output appears in the same text as normal
        // output, and the exit code 2 is passed on.
        QTest::newRow("errors interleaved") << "ls /nonexistent"
                                            << "ls: cannot access '/nonexistent'…" << QJsonValue(2) << false;
        QTest::newRow("home is the working folder") << "wc -l a.txt"
                                                    << "3 a.txt\n"
                                                    << QJsonValue(0) << false;
        // The "…" alone means an empty prefix, so any text is accepted, and the undefined exit
        // code switches off that check. What counts here is the truncation flag and the length:
        // 300,000 bytes go in and 200,000 characters come out.
        QTest::newRow("cut at the cap") << "head -c 300000 /dev/zero | sort"
                                        << "…" << QJsonValue(QJsonValue::Undefined) << true;
        // tail -f does not end by itself. The output so far is kept, a note is added, and the exit
        // code is null because the program did not finish. The note says 30 s although the test
        // passes 2 s.
        QTest::newRow("time limit") << "tail -f a.txt"
                                    << "alpha\nbeta\ngamma\n\n[stopped after 30 s]" << QJsonValue(QJsonValue::Null)
                                    << false;
    }
    void execute()
    {
        QFETCH(QString, command);
        QFETCH(QString, output);
        QFETCH(QJsonValue, exitCode);
        QFETCH(bool, truncated);
        Fixture f;
        // Only the row that runs forever meets a (shortened) limit.
        const auto limit = command.startsWith("tail -f") ? 2000ms : Runner::timeLimit;
        const auto r = QCoro::waitFor(MacWork::execute(command, f.home, {}, limit));
        const QString got = r.value("output").toString();
        // chopped(1) removes the "…" and leaves the prefix to compare.
        if (output.endsWith(u'…'))
            QVERIFY2(got.startsWith(output.chopped(1)), qPrintable(got));
        else
            QCOMPARE(got, output);
        if (!exitCode.isUndefined())
            QCOMPARE(r.value("exitCode"), exitCode);
        QCOMPARE(r.value("truncated"), QJsonValue(truncated));
        if (truncated)
            QCOMPARE(got.size(), 200000);
    }

    // The pipelines' mdfind answers from the name index the application
    // keeps, which lives in the user's cache folder wherever that is. The
    // index still knows a file deleted after it was written; a walk of the
    // tree would not find it.
    void pipelinesUseTheApplicationsNameIndex()
    {
        // The updater below runs with HOME changed to the fixture's folder. A cache folder set
        // through XDG_CACHE_HOME does not move with HOME, so the updater and the later search can
        // meet in the same index.
        QVERIFY(qEnvironmentVariableIsSet("XDG_CACHE_HOME"));
        Fixture f;
        write(f.home + "/Reports/quarterly-figures.ods", "x");
        QProcess update;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", f.home);
        update.setProcessEnvironment(env);
        update.start(InstallPaths::helperFolder() + "/orvane-mdfind", {"--update"});
        QVERIFY(update.waitForFinished(60000));
        QCOMPARE(update.exitCode(), 0);
        // The order matters: the file must exist while the index is built and be gone before the
        // search. A result can then come from the index alone.
        QVERIFY(QFile::remove(f.home + "/Reports/quarterly-figures.ods"));

        const auto r = QCoro::waitFor(MacWork::execute("mdfind -name quarterly", f.home));
        QCOMPARE(r.value("output").toString(), f.home + "/Reports/quarterly-figures.ods\n");
    }

    // A stopped conversation stops its program and hears nothing back.
    void cancellation()
    {
        Fixture f;
        Cancellation cancel;
        // The lambda holds a copy of `cancel`, and the call below is given another, so cancelling
        // one has to reach the other. The timer fires from the event loop that QCoro::waitFor
        // runs.
        QTimer::singleShot(200, [cancel]() mutable { cancel.cancel(); });
        QElapsedTimer clock;
        clock.start();
        bool cancelled = false;
        // QCoro::waitFor never returns when the task throws: catch inside.
        auto run = [&]() -> QCoro::Task<> {
            try {
                co_await MacWork::execute("tail -f a.txt", f.home, cancel);
            } catch (const Cancelled &) {
                cancelled = true;
            }
        };
        QCoro::waitFor(run());
        QVERIFY(cancelled);
        // 20 s is less than the ordinary limit of 30 s, so a program that merely ran into the time
        // limit would not pass.
        QVERIFY(clock.elapsed() < 20000);
    }

    void download_data()
    {
        // Both "data" and "error" are present in each reply, and one of them is null. The path
        // comes back as it was asked for, not resolved.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QJsonValue>("error");
        const QJsonValue null(QJsonValue::Null);
        QTest::newRow("file") << "a.txt" << QJsonValue("YWxwaGEKYmV0YQpnYW1tYQo=") << null;
        // An empty file gives empty text, which is different from the null of a failure.
        QTest::newRow("empty file") << "empty.txt" << QJsonValue("") << null;
        QTest::newRow("folder") << "sub" << null << QJsonValue("is_directory");
        // The empty path resolves to the home folder itself, which is a folder like any other.
        QTest::newRow("home") << "" << null << QJsonValue("is_directory");
        QTest::newRow("missing") << "nope" << null << QJsonValue("file_not_found");
        // a.txt is a file, so nothing can be below it; this is reported the same way as a missing
        // file.
        QTest::newRow("missing component") << "a.txt/x" << null << QJsonValue("file_not_found");
        // Devices and pipes would block or never end.
        QTest::newRow("endless device") << "/dev/zero" << null << QJsonValue("invalid_path");
        QTest::newRow("named pipe") << "fifo" << null << QJsonValue("invalid_path");
        QTest::newRow("over the bound") << "big" << null << QJsonValue("invalid_path");
        QTest::newRow("unreadable") << "secret" << null << QJsonValue("permission_denied");
    }
    void download()
    {
        QFETCH(QString, path);
        QFETCH(QJsonValue, data);
        QFETCH(QJsonValue, error);
        Fixture f;
        // All the special files are made for each row. Opening a pipe without a writer would
        // block, so the "named pipe" row hangs if the kind of file is not checked first.
        QVERIFY(::mkfifo(QFile::encodeName(f.home + "/fifo").constData(), 0600) == 0);
        QFile big(f.home + "/big");
        // One byte over the limit. Resizing without writing takes up almost no disk space.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(MacWork::downloadLimit + 1)); // sparse
        write(f.home + "/secret", "x");
        QFile::setPermissions(f.home + "/secret", {});
        // Permissions do not stop root from reading, so the expected error could not occur.
        if (path == "secret" && ::geteuid() == 0)
            QSKIP("root reads every file");
        const QJsonObject r = MacWork::download(path, f.home);
        QCOMPARE(r, (QJsonObject{{"path", path}, {"data", data}, {"error", error}}));
    }

    // Naming one large file many times does not multiply what is read.
    void downloadRequestHasOneBudget()
    {
        Fixture f;
        QFile big(f.home + "/twenty");
        // 20,000,000 bytes make 6,666,667 groups of three, the last one padded, and thus
        // 26,666,668 base64 characters, the size expected below.
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(20'000'000)); // sparse
        QJsonArray paths;
        for (int i = 0; i < 10; ++i)
            paths << "twenty";
        paths << "a.txt";
        const QJsonArray results =
                QCoro::waitFor(MacWork::answer(QJsonObject{{"mac", "download"}, {"paths", paths}}, f.home, {}))
                        .toArray();
        QCOMPARE(results.size(), 11);
        for (int i = 0; i < 10; ++i) {
            const QJsonObject r = results.at(i).toObject();
            // Three copies add up to 60,000,000 bytes and are answered; a fourth would bring the
            // total to 80,000,000 and is refused, as are those after it. The refusals keep their
            // places in the list, so replies still match the paths by position.
            if (i < 3)
                QCOMPARE(r.value("data").toString().size(), 26'666'668);
            else
                QCOMPARE(r, (QJsonObject{{"path", "twenty"}, {"data", QJsonValue::Null}, {"error", "invalid_path"}}));
        }
        // Small files still fit after the large ones.
        QCOMPARE(results.at(10).toObject().value("error"), QJsonValue::Null);
    }

    void downloadKeepsFilesWithoutAStatedSize()
    {
        // Files under /proc report a size of 0 although reading them yields text. The contents
        // must be read to their end and not up to the stated size.
        const QJsonObject r = MacWork::download("/proc/self/status", "/");
        QVERIFY(QByteArray::fromBase64(r.value("data").toString().toLatin1()).startsWith("Name:"));
    }

    // Whatever the agent asks, the read forms, the shell pipeline and the
    // refused operations leave the files as they were.
    void noRequestWrites_data()
    {
        QTest::addColumn<QByteArray>("request");
        // Words that find or grep would take as actions, operators or options if they were passed
        // on unchanged. Several would delete files or write new ones.
        const QStringList paths{"-delete", "-fprint x", "-fprint", "-fls",           "(",
                                ")",       "!",         ",",       "-exec",          "-execdir",
                                "-ok",     "--",        "-",       "-delete -print", "-fprintf"};
        for (const QString &path : paths) {
            // Turns the path into a quoted JSON string by writing an array of one element and
            // cutting off its brackets, so ["-delete"] becomes "-delete" with its quotes.
            const QByteArray p = QJsonDocument(QJsonArray{path}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
            for (const char *mac : {"ls", "find", "read"})
                QTest::newRow(qPrintable(QString("%1 %2").arg(mac, path)))
                        << "{\"mac\":\"" + QByteArray(mac) + "\",\"path\":" + p + "}";
            QTest::newRow(qPrintable("grep " + path)) << "{\"mac\":\"grep\",\"pattern\":\"a\",\"path\":" + p + "}";
            QTest::newRow(qPrintable("grep glob " + path))
                    << "{\"mac\":\"grep\",\"pattern\":" + p + ",\"glob\":" + p + ",\"path\":" + p + "}";
        }
        // Covers the ways a permitted program can write by itself: sort's output option, also
        // attached or shortened, the program sort starts for compression, file's compiling option
        // and the second file name of uniq. Redirection, chained commands and substitutions
        // follow. In the wildcard lines a pattern such as "*t" matches the fixture's file
        // -ooutput, which sort would read as an option.
        const QStringList lines{"sort -o a.txt a.txt",
                                "sort -ooutput a.txt",
                                "sort --output=out a.txt",
                                "sort --o out a.txt",
                                "sort -S1 --co=sh a.txt",
                                "sort -S1 --compress-program=sh a.txt",
                                "file -C -m a.txt",
                                "file --co -m a.txt",
                                "uniq a.txt out",
                                "uniq -c a.txt out",
                                "ls > out",
                                "ls >> a.txt",
                                "ls | tee out",
                                "touch x",
                                "rm a.txt",
                                "ls; rm a.txt",
                                "ls && rm a.txt",
                                "ls $(rm a.txt)",
                                "ls `rm a.txt`",
                                "ls\nrm a.txt",
                                "grep -r a . | sort -r | uniq -c",
                                "du --files0-from=a.txt",
                                "find . -delete",
                                "ls -delete",
                                "grep -rl a -- -delete",
                                "sort *",
                                "sort *t",
                                "sort ?ooutput",
                                "sort -r [-]o*",
                                "file *",
                                "uniq -*"};
        for (const QString &line : lines)
            QTest::newRow(qPrintable("execute " + line))
                    << QJsonDocument(QJsonObject{{"mac", "execute"}, {"command", line}}).toJson(QJsonDocument::Compact);
        QTest::newRow("delete") << j("{'mac':'delete','paths':['a.txt','-delete']}");
        QTest::newRow("upload") << j(
                "{'mac':'upload','files':[{'path':'a.txt','content':'eA=='},{'path':'new','content':'eA=='}]}");
        QTest::newRow("download") << j("{'mac':'download','paths':['a.txt','-delete','sub']}");
    }
    void noRequestWrites()
    {
        QFETCH(QByteArray, request);
        Fixture f;
        const QStringList before = snapshot(f.home);
        // Seven entries: the five files and the folders sub and -delete. The check makes sure that
        // the comparison below is not between two empty lists.
        QCOMPARE(before.size(), 7);
        const QJsonObject r = QJsonDocument::fromJson(request).object();
        // A row with broken JSON would parse to an empty object and pass without testing anything.
        QVERIFY(!r.isEmpty());
        // The reply is ignored on purpose; a request may be answered or refused as long as the
        // files stay the same. No row asks for "mcp", so the tool function can be empty.
        QCoro::waitFor(MacWork::answer(r, f.home, {}));
        QCOMPARE(snapshot(f.home), before);
    }

    void answer_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray unsupported = j(
                "{'content':[{'type':'text','text':'Orvane does not support this. Update the app.'}],'isError':true}");
        // A missing command is treated like an empty one and refused with the same text as any
        // forbidden command.
        QTest::newRow("execute without command")
                << j("{'mac':'execute'}")
                << j("{'output':'Orvane refused this command. Run only cut, du, file, grep, head, ls, mdfind, mdls, "
                     "sort, stat, tail, uniq, wc, alone or joined with |.','exitCode':1,'truncated':false}");
        QTest::newRow("read") << j("{'mac':'read','path':'nope'}")
                              << j("{'output':'Error: File not found\\n','exitCode':1,'truncated':false}");
        QTest::newRow("download none") << j("{'mac':'download','paths':[]}") << QByteArray("[]");
        // One entry that is not text makes the whole list invalid, so a.txt is not sent either.
        QTest::newRow("download not all text") << j("{'mac':'download','paths':['a.txt',3]}") << QByteArray("[]");
        QTest::newRow("download in order") << j("{'mac':'download','paths':['a.txt','sub','nope']}")
                                           << j("[{'path':'a.txt','data':'YWxwaGEKYmV0YQpnYW1tYQo=','error':null},"
                                                "{'path':'sub','data':null,'error':'is_directory'},"
                                                "{'path':'nope','data':null,'error':'file_not_found'}]");
        // Each file is refused with its own entry. The path is echoed as it came, so the number 7
        // stays a number, and a missing path becomes empty text.
        QTest::newRow("upload") << j("{'mac':'upload','files':[{'path':'/tmp/x','content':'…'},{},{'path':7}]}")
                                << j("[{'path':'/tmp/"
                                     "x','error':'permission_denied'},{'path':'','error':'permission_denied'},{'path':"
                                     "7,'error':'permission_denied'}]");
        QTest::newRow("upload without files") << j("{'mac':'upload'}") << QByteArray("[]");
        QTest::newRow("delete")
                << j("{'mac':'delete','paths':['a.txt']}")
                << j("{'error':'Orvane can\\u0027t delete files. Use trash_files, which asks the user.'}");
        QTest::newRow("mcp")
                << j("{'mac':'mcp','tool':'show_results','arguments':{'paths':['/a']}}")
                << j("{'content':[{'type':'text','text':'show_results {\\'paths\\':[\\'/a\\']}'}],'isError':false}");
        // A missing tool name becomes empty text, and arguments that are not an object become {}.
        // The expected text is therefore a blank followed by {}.
        QTest::newRow("mcp defaults") << j("{'mac':'mcp','arguments':[1]}")
                                      << j("{'content':[{'type':'text','text':' {}'}],'isError':true}");
        // The value of "mac" is compared exactly, so capitals are not accepted. A missing value or
        // one that is not text ends in the same reply.
        QTest::newRow("case differs") << j("{'mac':'EXECUTE'}") << unsupported;
        QTest::newRow("no mac") << j("{'tool':'x'}") << unsupported;
        QTest::newRow("mac not text") << j("{'mac':['execute']}") << unsupported;
    }
    void answer()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, expected);
        Fixture f;
        QThread *calledOn = nullptr;
        // Returns the name and arguments it was given, so the expected text shows exactly what
        // reached the tool. It reports an error for an empty name, which gives the "mcp defaults"
        // row its isError of true.
        CallTool callTool = [&](QString name, QJsonObject arguments) -> QCoro::Task<ToolReply> {
            calledOn = QThread::currentThread();
            co_return ToolReply{name + ' ' + QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact)),
                                name.isEmpty()};
        };
        // The result is a plain JSON value because some requests are answered with an object and
        // others with an array.
        const QJsonValue got =
                QCoro::waitFor(MacWork::answer(QJsonDocument::fromJson(request).object(), f.home, callTool));
        QCOMPARE(got, value(expected));
        // Only the mcp rows call the tool, and they must do so on the application's main thread.
        // In the other rows calledOn stays null.
        if (request.contains("mcp"))
            QCOMPARE(calledOn, QCoreApplication::instance()->thread());
        // Checked for each row, but it matters most for "delete", which must refuse and leave the
        // file in place.
        QCOMPARE(QFileInfo::exists(f.home + "/a.txt"), true);
    }
};

// Creates a QCoreApplication without a graphical interface. The tests need it for the event loop
// behind QCoro::waitFor and for the thread check in answer().
QTEST_GUILESS_MAIN(MacWorkTest)
#include "MacWorkTest.moc"
