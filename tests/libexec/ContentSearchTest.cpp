/*
 * Checks the search program from the outside: it indexes small homes of known files, runs the
 * program on them and compares lines, messages and exit status. Many cases share one home, indexed
 * once before the others run, and must leave its files and index as they are; cases that change
 * files, settings or the index make a home of their own. For the searches answered over a socket,
 * the tests run a server inside their own process, or raw peers that speak to it, and count its
 * answers to tell whether the server or the program itself did the work.
 */
#include "ContentFixtures.h"

#include "libexec/contents/ContentServer.h"
#include "libexec/contents/ContentWire.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>

using namespace ContentFixtures;

namespace {

// A home and cache of their own, so that each case sees only its files.
struct Home {
    // The cache lies outside the home, so the index files are not among the files being searched.
    // Both folders are deleted with the object.
    QTemporaryDir home, cache;
    // Starts from the test's own environment, so that PATH and the locale stay, and replaces only
    // the two variables that lead to the user's files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    Home()
    {
        env.insert("HOME", home.path());
        env.insert("XDG_CACHE_HOME", cache.path());
    }
    QString path(const QString &relative) const { return home.filePath(relative); }
    Run mdfind(const QStringList &args, const QString &program = QStringLiteral("orvane-mdfind")) const
    {
        return run(program, args, env);
    }
    // Run in the home folder, for a relative -onlyin.
    Run mdfindHere(const QStringList &args) const
    {
        // Does by hand what run() does, because run() offers no way to set the working folder.
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(home.path());
        p.start(helpers + "/orvane-mdfind", args);
        p.waitForFinished(60000);
        return {p.exitCode(), p.exitStatus() == QProcess::CrashExit, p.readAllStandardOutput(),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // As bytes in the file system's encoding, which is what the socket calls and the server take.
    std::string cacheFolder() const { return QFile::encodeName(cache.filePath("orvane")).toStdString(); }
    std::string socket() const { return cacheFolder() + "/contents.socket"; }
    // Answers searches of this home's index, as its keeper does.
    std::unique_ptr<ContentServer> serve() const
    {
        // The server answers as long as the caller holds the pointer; letting go of it ends the
        // service and takes the socket file away.
        return std::make_unique<ContentServer>(socket(), QFile::encodeName(home.path()).toStdString(),
                                               cacheFolder() + "/contents");
    }
};

// A socket connected to `socket`, or -1.
int connectTo(const std::string &socket)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The added byte copies the closing NUL, which ends the path inside the longer address that is
    // handed to connect.
    std::memcpy(address.sun_path, socket.c_str(), socket.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

// Connects to `socket`, sends `request` and returns all that comes back;
// nothing when it cannot connect.
std::optional<QByteArray> ask(const std::string &socket, const std::string &request)
{
    const int fd = connectTo(socket);
    if (fd < 0)
        return std::nullopt;
    // A peer that stays silent for 20 seconds makes recv fail, which ends the loop below instead
    // of hanging the test.
    const timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    QByteArray heard;
    // Closing only the sending half tells the peer that the request is complete while its answer
    // can still be read. MSG_NOSIGNAL turns a peer that has already closed into a failed send, not
    // a signal that would kill the test.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())
        && ::shutdown(fd, SHUT_WR) == 0) {
        char piece[4096];
        for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;)
            heard.append(piece, n);
    }
    ::close(fd);
    // Empty when the peer closed without a word, which callers can tell from the nothing of a
    // failed connection.
    return heard;
}

// Connects to `socket`, sends `bytes` and goes away without reading.
bool leave(const std::string &socket, const std::string &bytes)
{
    const int fd = connectTo(socket);
    if (fd < 0)
        return false;
    const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    ::close(fd);
    return sent;
}

// A local user of the test's own, removed after it.
struct OtherUser {
    // The process number and a random part keep parallel runs apart: process 4321 drawing 77 gives
    // "orvt-4321-77". It must be declared before `made`, whose initializer uses it.
    QString name = QStringLiteral("orvt-%1-%2").arg(::getpid()).arg(QRandomGenerator::global()->bounded(100000));
    bool made = QProcess::execute("useradd", {"--create-home", name}) == 0;
    ~OtherUser()
    {
        // Only an account made here is removed, so a failed useradd never costs an existing user
        // their home.
        if (made)
            QProcess::execute("userdel", {"-r", name});
    }
};

// Sorted, for comparisons where the order of the hits does not matter; cases about ranking compare
// the raw output instead.
QStringList lines(const QByteArray &out)
{
    QStringList list = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    list.sort();
    return list;
}

} // namespace

// Qt Test calls initTestCase first, then the slots in the order they are declared. A slot ending
// in _data supplies the rows, and its namesake runs once for each of them.
class ContentSearchTest : public QObject {
    Q_OBJECT

    Home h;

private slots:
    void initTestCase()
    {
        QVERIFY(write(h.path("a/plans.txt"), "The quick brown fox jumps over the lazy dog.\n"));
        QVERIFY(write(h.path("a/other.txt"), "brown, quick; fox\n"));
        QVERIFY(write(h.path("b/Café menu.md"), "# Menu\n\nCRÈME brûlée and espresso\n"));
        QVERIFY(write(h.path("b/report.pdf"), pdf({"quarterly forecast for the Nordic region"})));
        // The word "forecast" is split over two runs, as word processors often do, so it is found
        // only if runs are joined without a space.
        QVERIFY(docx(h.path("b/minutes.docx"),
                     "<w:p><w:r><w:t>Quarterly fore</w:t></w:r><w:r><w:t>cast agreed</w:t></w:r></w:p>"));
        QVERIFY(odt(h.path("b/draft.odt"), "<text:p>walrus sightings</text:p>"));
        QVERIFY(write(h.path("c/Taxes 2026.csv"), "amount,payee\n12,Utility\n"));
        // An inline tag inside a word must not split it: this has to be indexed as "walruses", not
        // as "walrus" and "es".
        QVERIFY(write(h.path("c/table.html"), "<p>walrus<b>es</b> of the <i>north</i></p>"));
        QVERIFY(write(h.path(".hidden/secret.txt"), "espresso\n"));
        QVERIFY(write(h.path("b/.dotfile.txt"), "espresso\n"));
        // The length is given because the bytes begin with a NUL, at which a plain C string would
        // end: 3 control bytes, 10 for the word with its spaces, and a last NUL make 14.
        QVERIFY(write(h.path("binary.txt"), QByteArray("\0\x01\x02 espresso \0", 14)));
        // The first 120 bytes end inside the third object, before the page's text and the
        // cross-reference table, so only the file's name is left to match.
        QVERIFY(write(h.path("b/damaged.pdf"), pdf({"lost words"}).left(120)));
        const Run r = h.mdfind({"--update"});
        // Also shows that the binary file and the damaged PDF are passed over without a message.
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
    }

    void findsByNameAndContents_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("onlyin"); // relative to the home, empty: none
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("every word, in any order") << "quick fox"
                                                  << "" << QStringList{"a/other.txt", "a/plans.txt"};
        QTest::newRow("a word missing") << "quick espresso"
                                        << "" << QStringList{};
        QTest::newRow("phrase") << "\"quick brown\""
                                << "" << QStringList{"a/plans.txt"};
        QTest::newRow("phrase and word") << "lazy \"brown fox\""
                                         << "" << QStringList{"a/plans.txt"};
        // The index matches whole words: "quic" must not find the files that hold "quick".
        QTest::newRow("words, not parts of them") << "quic"
                                                  << "" << QStringList{};
        QTest::newRow("accents and case ignored") << "creme BRULEE"
                                                  << "" << QStringList{"b/Café menu.md"};
        QTest::newRow("accented name") << "CAFÉ"
                                       << "" << QStringList{"b/Café menu.md"};
        QTest::newRow("name words") << "taxes"
                                    << "" << QStringList{"c/Taxes 2026.csv"};
        // The words of one search may come from different places: "taxes" is only in the file's
        // name and "utility" only in its text.
        QTest::newRow("name and contents together") << "taxes utility"
                                                    << "" << QStringList{"c/Taxes 2026.csv"};
        QTest::newRow("pdf by phrase") << "\"nordic region\""
                                       << "" << QStringList{"b/report.pdf"};
        // The phrase runs across the border between the two runs of minutes.docx, so word
        // positions must continue over it.
        QTest::newRow("docx by phrase") << "\"quarterly forecast agreed\""
                                        << "" << QStringList{"b/minutes.docx"};
        QTest::newRow("odt") << "sightings"
                             << "" << QStringList{"b/draft.odt"};
        QTest::newRow("html, tags dropped") << "walruses north"
                                            << "" << QStringList{"c/table.html"};
        QTest::newRow("both documents") << "QUARTERLY forecast"
                                        << "" << QStringList{"b/minutes.docx", "b/report.pdf"};
        QTest::newRow("-onlyin") << "quarterly"
                                 << "b" << QStringList{"b/minutes.docx", "b/report.pdf"};
        QTest::newRow("-onlyin elsewhere") << "quarterly"
                                           << "a" << QStringList{};
        // The word is in four files. The one in a hidden folder, the one with a hidden name and
        // the binary one must stay out, which leaves the menu.
        QTest::newRow("hidden left out") << "espresso"
                                         << "" << QStringList{"b/Café menu.md"};
        QTest::newRow("binary and damaged files by name") << "binary"
                                                          << "" << QStringList{"binary.txt"};
        QTest::newRow("damaged pdf by name") << "damaged"
                                             << "" << QStringList{"b/damaged.pdf"};
    }

    void findsByNameAndContents()
    {
        QFETCH(QString, text);
        QFETCH(QString, onlyin);
        QFETCH(QStringList, expected);
        QStringList want;
        // The rows hold relative paths because the home is a temporary folder with another name in
        // each run, while the program prints absolute ones.
        for (const QString &e : expected)
            want << h.path(e);
        want.sort();
        QStringList args;
        if (!onlyin.isEmpty())
            args << "-onlyin" << h.path(onlyin);
        args << text;
        // The program is installed under two names, and both must give the same result for a row.
        for (const QString &program : {QStringLiteral("orvane-mdfind"), QStringLiteral("mdfind")}) {
            const Run r = h.mdfind(args, program);
            QCOMPARE(r.err, QString());
            QCOMPARE(r.status, 0);
            QCOMPARE(lines(r.out), want);
        }
    }

    void nameWordsRankFirst()
    {
        Home home;
        QVERIFY(write(home.path("notes.txt"), "the heron came back\n"));
        QVERIFY(write(home.path("heron.txt"), "a bird\n"));
        QCOMPARE(home.mdfind({"--update"}).status, 0);
        const Run r = home.mdfind({"heron"});
        // Compared unsorted, since the order is the point: the file with the word in its name
        // comes before the one with it only in its text.
        QCOMPARE(QString::fromUtf8(r.out), home.path("heron.txt") + "\n" + home.path("notes.txt") + "\n");
        const Run nul = home.mdfind({"-0", "heron"});
        // With -0 the NUL ends each path, the last one too; it does not merely separate them.
        QCOMPARE(nul.out, (home.path("heron.txt") + '\0' + home.path("notes.txt") + '\0').toUtf8());
        QCOMPARE(home.mdfind({"-count", "heron"}).out, QByteArray("2\n"));
    }

    // Enough hits that they are resolved in pages and on several threads:
    // still best first, each once, and files deleted since the index was
    // written left out.
    void manyHits()
    {
        Home home;
        QStringList named, deleted;
        QStringList all;
        for (int i = 0; i < 5000; ++i) {
            // Spreads the files over 50 folders of 100 each: number 4999 becomes n/49/4999.txt.
            const QString file = home.path(QStringLiteral("n/%1/%2.txt").arg(i % 50).arg(i));
            QVERIFY(write(file, "an okapi\n"));
            all << file;
        }
        // Found by name too, and indexed among the others: ranked first.
        for (int i = 0; i < 40; ++i)
            named << home.path(QStringLiteral("n/%1/okapi %2.txt").arg(i % 50).arg(i));
        for (const QString &file : named)
            QVERIFY(write(file, "an okapi\n"));
        QCOMPARE(home.mdfind({"--update"}).status, 0);
        // Takes numbers 7, 104, 201 and so on up to 4954, which is 52 files. With the 40 found by
        // name, 4988 hits should remain.
        for (int i = 7; i < all.size(); i += 97)
            deleted << all[i];
        // Deleted after the update and without another one, so the index still lists them and the
        // search itself must notice that they are gone.
        for (const QString &file : deleted)
            QVERIFY(QFile::remove(file));

        const Run r = home.mdfind({"okapi"});
        QCOMPARE(r.err, QString());
        const QStringList found = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        // The first 40 hits must be the files found by name. Their order among themselves is not
        // fixed, so both sides are sorted.
        QStringList first = found.mid(0, named.size());
        first.sort();
        named.sort();
        QCOMPARE(first, named);
        QStringList rest = found.mid(named.size());
        rest.sort();
        QStringList present;
        for (const QString &file : all)
            if (!deleted.contains(file))
                present << file;
        present.sort();
        // Comparing whole lists, not sets, also catches a file that is reported twice where two
        // pages of hits meet.
        QCOMPARE(rest, present);
    }

    // A long document is indexed whole: its last word is found, and a phrase
    // near its start still matches as a phrase (past a first part, words are
    // indexed without their positions).
    void longDocumentsAreIndexedWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("size"); // of the filler, in bytes
        // The sizes are shifts by 20 bits, so 17 << 20 is 17,825,792 bytes.
        QTest::newRow("text of 17 MiB") << "long.txt"
                                        << "text" << (17 << 20);
        QTest::newRow("html page of 2 MiB") << "long.html"
                                            << "html" << (2 << 20);
        QTest::newRow("word document of 2 MiB") << "long.docx"
                                                << "docx" << (2 << 20);
    }

    void longDocumentsAreIndexedWhole()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(int, size);
        Home home;
        // The phrase with its closing space is 27 bytes long, so the 17 MiB row repeats it 660,214
        // times, a few bytes short of the size asked for.
        const QByteArray filler = QByteArray("lorem ipsum dolor sit amet ").repeated(size / 27);
        const QString path = home.path(name);
        // In each kind the phrase stands before the filler and "zeppelin" after it. The HTML page
        // also breaks "lighthouse" with a tag and holds a script, whose words must not be indexed.
        if (kind == "text")
            QVERIFY(write(path, "harbour lighthouse keeper\n" + filler + "\nzeppelin\n"));
        else if (kind == "html")
            QVERIFY(write(path,
                          "<html><body><p>harbour <b>light</b>house keeper</p><p>" + filler
                                  + "</p><script>var hidden = 1;</script><p>zeppelin</p></body></html>"));
        else
            QVERIFY(docx(path,
                         "<w:p><w:r><w:t>harbour lighthouse keeper</w:t></w:r></w:p><w:p><w:r><w:t>" + filler
                                 + "</w:t></w:r></w:p><w:p><w:r><w:t>zeppelin</w:t></w:r></w:p>"));
        const Run update = home.mdfind({"--update"});
        QCOMPARE(update.err, QString());
        QCOMPARE(update.status, 0);
        for (const QString &text : {QStringLiteral("zeppelin"), QStringLiteral("\"harbour lighthouse keeper\"")})
            QCOMPARE(lines(home.mdfind({text}).out), QStringList{path});
        // The same words in the wrong order find nothing, which proves that the phrase above
        // matched by position and not merely by its words.
        QCOMPARE(lines(home.mdfind({"\"keeper harbour\""}).out), QStringList{});
        // Only the HTML row holds this word, inside its script; for the other kinds the check
        // passes by itself.
        QCOMPARE(lines(home.mdfind({"hidden"}).out), QStringList{});
    }

    void refusesBadRequests_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("workingFolderGone");
        QTest::newRow("no word") << QStringList{"!?"} << "orvane-mdfind: the text holds no word to search for.\n"
                                 << false;
        QTest::newRow("outside home") << QStringList{"-onlyin", "/", "word"}
                                      << "orvane-mdfind: only the home folder's contents are indexed, and / is "
                                         "outside it.\n"
                                      << false;
        // The empty message is a mark: the expected text names a path inside the temporary home,
        // so the test builds it when it runs.
        QTest::newRow("not a folder") << QStringList{"-onlyin", "a/plans.txt", "word"} << "" << false;
        QTest::newRow("status with a text")
                << QStringList{"--status", "word"} << "usage: mdfind [-onlyin DIR] [-count] [-0] (-name TEXT | TEXT)\n"
                << false;
        QTest::newRow("relative folder, working folder gone")
                << QStringList{"-onlyin", "a", "word"}
                << "orvane-mdfind: a is a relative folder, and the working folder cannot be read.\n"
                << true;
        QTest::newRow("by name: relative folder, working folder gone")
                << QStringList{"-onlyin", "a", "-name", "word"}
                << "orvane-mdfind: a is a relative folder, and the working folder cannot be read.\n"
                << true;
    }

    void refusesBadRequests()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        QFETCH(bool, workingFolderGone);
        QProcess p;
        p.setProcessEnvironment(h.env);
        p.setWorkingDirectory(h.home.path());
        if (workingFolderGone) {
            QTemporaryDir gone;
            // The shell removes the folder itself. Left on, automatic removal would run at the end
            // of this block, while the shell may still be on its way into it.
            gone.setAutoRemove(false);
            // The shell enters the folder, removes it and then becomes the program, which so
            // starts in a working folder that no longer exists. The path arrives as $0 and the
            // program with its arguments as $@, so nothing needs quoting; thanks to exec the exit
            // code is the program's own.
            p.start("/bin/sh",
                    QStringList{"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"", gone.path(),
                                helpers + "/orvane-mdfind"}
                            + args);
        } else {
            p.start(helpers + "/orvane-mdfind", args);
        }
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (error.isEmpty())
            QCOMPARE(err, "orvane-mdfind: " + h.path("a/plans.txt") + " is not a folder.\n");
        else
            QCOMPARE(err, error);
    }

    // The search by contents is a module beside the program: without it, a
    // clear error, and the name search still works.
    void withoutTheModule()
    {
        // The copy stands alone in a new folder, so a module looked for beside the program is not
        // there.
        QTemporaryDir folder;
        const QString program = folder.filePath("orvane-mdfind");
        QVERIFY(QFile::copy(helpers + "/orvane-mdfind", program));
        QProcess p;
        p.setProcessEnvironment(h.env);
        p.start(program, {"quick"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        // Only the beginning is compared, as the rest is the dynamic loader's own wording.
        QVERIFY2(err.startsWith("orvane-mdfind: " + folder.filePath("orvane-contents.so") + " cannot be loaded: "),
                 qPrintable(err));
        p.start(program, {"-name", "plans"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), h.path("a/plans.txt") + "\n");
    }

    // A running keeper answers a search as the program would by itself: the
    // same lines, messages and status. It takes its socket away when it
    // ends.
    void keeperAnswersAsTheProgram_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("words") << QStringList{"quick fox"};
        QTest::newRow("phrase, NUL-ended") << QStringList{"-0", "\"quick brown\""};
        QTest::newRow("count") << QStringList{"-count", "quarterly"};
        // The server runs in the test's working folder, not in the home, so it gets this right
        // only by resolving "b" against the folder of the program that asks.
        QTest::newRow("relative -onlyin") << QStringList{"-onlyin", "b", "quarterly"};
        QTest::newRow("outside home") << QStringList{"-onlyin", "/", "word"};
        QTest::newRow("no word") << QStringList{"!?"};
        QTest::newRow("bad arguments") << QStringList{"--status", "word"};
        QTest::newRow("status") << QStringList{"--status"};
    }

    void keeperAnswersAsTheProgram()
    {
        QFETCH(QStringList, args);
        // Run before a server exists, so this is the program's own answer, against which the
        // served one is measured.
        const Run alone = h.mdfindHere(args);
        Run served;
        {
            const auto server = h.serve();
            QVERIFY2(server->listening(), server->error().c_str());
            served = h.mdfindHere(args);
            // Without this count the case could pass for the wrong reason: a program that ignored
            // the server and searched by itself would print the same. Refused requests count as
            // answered too.
            QCOMPARE(server->answered(), std::size_t(1));
        }
        QCOMPARE(served.err, alone.err);
        QCOMPARE(served.out, alone.out);
        QCOMPARE(served.status, alone.status);
        // The block above has ended and destroyed the server, which must have removed its socket
        // file.
        QVERIFY(!QFile::exists(QString::fromStdString(h.socket())));
    }

    // A peer that goes away before its answer, or sends what is not a
    // request, costs the keeper nothing: the next search is answered.
    void keeperOutlivesABadPeer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("answered"); // with the search after it
        const ContentWire::Request search{QFile::encodeName(h.home.path()).toStdString(), "/", "", {"quick"}};
        // A well-formed search counts as answered even though nobody waits for it, so with the
        // search that follows the count is 2. What is not a request does not count, which leaves 1
        // in the other rows.
        QTest::newRow("a search, left before its answer")
                << QByteArray::fromStdString(ContentWire::encode(search)) << 2;
        QTest::newRow("not a request") << QByteArray("hello") << 1;
        // One byte over the limit, the smallest size that has to be refused.
        QTest::newRow("longer than a request may be") << QByteArray(int(ContentWire::maxRequest) + 1, 'x') << 1;
    }

    void keeperOutlivesABadPeer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, answered);
        const auto server = h.serve();
        QVERIFY(server->listening());
        QVERIFY(leave(h.socket(), bytes.toStdString()));
        // One peer at a time: the one that left is done with first.
        const Run r = h.mdfind({"quick fox"});
        QCOMPARE(r.err, QString());
        QCOMPARE(lines(r.out), QStringList({h.path("a/other.txt"), h.path("a/plans.txt")}));
        QCOMPARE(server->answered(), std::size_t(answered));
    }

    // A keeper of another home's index beside this one's cache leaves the
    // search to the program.
    void anotherHomesKeeperIsPassedOver()
    {
        Home other;
        // Only the cache is shared: this program looks for the socket and the index where those of
        // `h` lie, but has another home.
        other.env.insert("XDG_CACHE_HOME", h.cache.path());
        const Run alone = other.mdfind({"quick"});
        // Status 3 is what the program gives when it has no index it can use; the index found in
        // the shared cache belongs to the other home.
        QCOMPARE(alone.status, 3);
        const auto server = h.serve();
        QVERIFY(server->listening());
        const Run r = other.mdfind({"quick"});
        // The server must not have answered, and the program must end just as it did when no
        // server was running.
        QCOMPARE(server->answered(), std::size_t(0));
        QCOMPARE(r.err, alone.err);
        QCOMPARE(r.status, alone.status);
    }

    // Another local user neither gets answers from a keeper nor hears a
    // search: one listening in this user's place is passed over.
    void anotherUserIsNotAnswered_data()
    {
        QTest::addColumn<bool>("theirKeeper");
        QTest::newRow("their keeper, asked by us") << true;
        QTest::newRow("their listener, where ours would be") << false;
    }

    void anotherUserIsNotAnswered()
    {
        QFETCH(bool, theirKeeper);
        // Making an account and acting as another user both need root, so elsewhere the case is
        // skipped, not failed.
        if (::geteuid() != 0)
            QSKIP("Needs root to make a throwaway user.");
        const OtherUser user;
        QVERIFY(user.made);
        if (theirKeeper) {
            // In their own home: the test's folders are closed to them.
            const QString theirHome = QStringLiteral("/home/") + user.name;
            QProcessEnvironment env = h.env;
            env.insert("HOME", theirHome);
            // These would lead their keeper into the test user's folders. Without them the cache
            // falls back to .cache in the new home, where the socket is expected below.
            for (const char *name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
                env.remove(name);
            QProcess keeper;
            keeper.setProcessEnvironment(env);
            // setpriv changes user and group and drops the supplementary groups before it starts
            // the keeper, so nothing of root's identity is left to it.
            keeper.start("setpriv",
                         {"--reuid", user.name, "--regid", user.name, "--clear-groups",
                          helpers + "/orvane-index-contents", "--keep", "--keep-priority"});
            QVERIFY(keeper.waitForStarted(60000));
            const std::string socket = QFile::encodeName(theirHome).toStdString() + "/.cache/orvane/contents.socket";
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(QString::fromStdString(socket)), 60000);
            ContentWire::Request request{QFile::encodeName(theirHome).toStdString(), "/", "", {"--status"}};
            const std::optional<QByteArray> heard = ask(socket, ContentWire::encode(request));
            // Stopped before the checks, because a failed check returns from the function at once.
            // It must also have ended before the account is deleted.
            keeper.terminate();
            keeper.waitForFinished(60000);
            // The connection has to succeed and the answer has to be empty; a failed connection
            // would prove nothing about who is answered.
            QVERIFY(heard);
            QCOMPARE(*heard, QByteArray());
            return;
        }
        // The squatter binds our socket (which only root could), then
        // listens as the other user and tells what it heard.
        const QString script = QStringLiteral("import os, pwd, socket, sys\n"
                                              "u = pwd.getpwnam(sys.argv[1])\n"
                                              "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[2])\n"
                                              "os.setgid(u.pw_gid); os.setuid(u.pw_uid); s.listen()\n"
                                              "print('listening', flush=True)\n"
                                              "c, _ = s.accept(); print('heard', c.recv(100), flush=True)\n");
        QProcess squatter;
        squatter.start("/usr/bin/python3", {"-c", script, user.name, QString::fromStdString(h.socket())});
        // Waits for the word "listening"; a search started earlier could find nobody on the socket
        // and would test nothing.
        QVERIFY(squatter.waitForReadyRead(20000));
        const Run r = h.mdfind({"quick fox"});
        QVERIFY(squatter.waitForFinished(20000));
        // The script leaves its socket file behind, and a later case that binds the same path
        // would fail on it.
        QFile::remove(QString::fromStdString(h.socket()));
        // The empty bytes mean that the program did connect but closed again without sending its
        // search. Its own result, checked next, then comes from the index.
        QCOMPARE(squatter.readAll(), QByteArray("listening\nheard b''\n"));
        QCOMPARE(r.err, QString());
        QCOMPARE(lines(r.out), QStringList({h.path("a/other.txt"), h.path("a/plans.txt")}));
    }

    void notBuiltYet()
    {
        Home home;
        QVERIFY(write(home.path("a.txt"), "word\n"));
        // A search and a status request must fail alike, with status 3 and nothing on standard
        // output, so that a script can tell "not built" from "no hits".
        for (const QStringList &args : {QStringList{"word"}, QStringList{"--status"}}) {
            const Run r = home.mdfind(args);
            QCOMPARE(r.status, 3);
            QCOMPARE(r.out, QByteArray());
            QCOMPARE(r.err, QString("orvane-mdfind: the content index is not built yet\n"));
        }
        // The name search does not need it.
        QCOMPARE(home.mdfind({"-name", "a.txt"}).status, 0);
    }

    // Folders left out are found by neither index once they are brought up
    // to date, and come back when taken off the list; a line that cannot be
    // followed is named on standard error. An explicit walk inside a folder
    // left out still looks there.
    void leftOutFoldersAreNotFound()
    {
        Home home;
        const QString list = home.path(".config/orvane/excluded-folders");
        home.env.insert("XDG_CONFIG_HOME", home.path(".config"));
        QVERIFY(write(home.path("keep/okapi notes.txt"), "okapi\n"));
        QVERIFY(write(home.path("away/okapi.txt"), "okapi\n"));
        QVERIFY(write(home.path("away/deep/more okapi.txt"), "okapi\n"));
        // The link leads to a folder already in the home. The three paths expected below show that
        // files are not found a second time through it.
        QVERIFY(QFile::link(home.path("away"), home.path("link")));
        // Written in sorted order, because lines() sorts what it is compared with; the first two
        // are the files under the folder left out later.
        const QStringList all{home.path("away/deep/more okapi.txt"), home.path("away/okapi.txt"),
                              home.path("keep/okapi notes.txt")};
        Run r = home.mdfind({"--update"});
        QCOMPARE(r.err, QString());
        QCOMPARE(lines(home.mdfind({"okapi"}).out), all);
        QCOMPARE(lines(home.mdfind({"-name", "okapi"}).out), all);

        QVERIFY(write(list,
                      "# left out\n" + home.path("away").toUtf8() + "/\nsomewhere/relative\n/etc\n"
                              + home.path("link").toUtf8() + "\n"));
        r = home.mdfind({"--update"});
        QCOMPARE(r.status, 0);
        // The last text stops at the bracket because the path after it lies in the temporary home.
        for (const char *line : {"Line 3 (somewhere/relative)", "Line 4 (/etc)", "Line 5 ("})
            QVERIFY2(r.err.count(QLatin1String(line)) == 2, qPrintable(r.err)); // each index says it
        QCOMPARE(lines(home.mdfind({"okapi"}).out), QStringList{home.path("keep/okapi notes.txt")});
        QCOMPARE(lines(home.mdfind({"-name", "okapi"}).out), QStringList{home.path("keep/okapi notes.txt")});
        QCOMPARE(lines(home.mdfind({"-onlyin", home.path("away"), "-name", "okapi"}).out), all.mid(0, 2));
        // Unlike the search by name above, one by contents has no walk to fall back on, so it must
        // say why it finds nothing.
        r = home.mdfind({"-onlyin", home.path("away/deep"), "okapi"});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("is left out of the content index"), qPrintable(r.err));
        // With no name index yet, the walk that stands in for it too.
        QVERIFY(QFile::remove(home.cache.filePath("orvane/names.idx")));
        QCOMPARE(lines(home.mdfind({"-name", "okapi"}).out), QStringList{home.path("keep/okapi notes.txt")});

        // With the list emptied, one ordinary update must bring the files back into both indexes.
        QVERIFY(write(list, "\n"));
        QCOMPARE(home.mdfind({"--update"}).status, 0);
        QCOMPARE(lines(home.mdfind({"okapi"}).out), all);
        QCOMPARE(lines(home.mdfind({"-name", "okapi"}).out), all);
    }

    // An interrupted indexing goes on from where it stopped.
    void statusAndResume()
    {
        Home home;
        for (int i = 0; i < 5; ++i)
            QVERIFY(write(home.path(QStringLiteral("docs/%1.txt").arg(i)), "pangolin\n"));
        // The limit stands in for an interruption: the indexer stops after 2 of the 5 files and
        // keeps what it has read.
        Run r = run("orvane-index-contents", {"--update", "--limit", "2"}, home.env);
        QCOMPARE(QString::fromUtf8(r.out), "Read the contents of 2 of 5 files.\n");
        QCOMPARE(home.mdfind({"--status"}).out, QByteArray("contents: 2 of 5 files\n"));
        // A partly built index already answers, with the files read so far.
        QCOMPARE(lines(home.mdfind({"pangolin"}).out).size(), 2);
        r = home.mdfind({"--update"});
        // Only the 3 files still unread are read, not all 5 again.
        QVERIFY2(QString::fromUtf8(r.out).endsWith("Read the contents of 3 of 5 files.\n"), r.out.constData());
        QCOMPARE(home.mdfind({"--status"}).out, QByteArray("contents: complete (5 files)\n"));
        QCOMPARE(lines(home.mdfind({"pangolin"}).out).size(), 5);
        // Nothing changed: nothing read.
        QVERIFY(home.mdfind({"--update"}).out.endsWith("Read the contents of 0 of 5 files.\n"));
    }

    // An index that others could read or change, or that is damaged, is not
    // used; --update begins it again.
    void untrustedIndexIsNotUsed_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("open to others") << "mode";
        QTest::newRow("damaged") << "garble";
        QTest::newRow("a link in place of the folder") << "link";
    }

    void untrustedIndexIsNotUsed()
    {
        QFETCH(QString, how);
        Home home;
        QVERIFY(write(home.path("a.txt"), "okapi\n"));
        QCOMPARE(home.mdfind({"--update"}).status, 0);
        const QString folder = home.cache.filePath("orvane/contents");
        const QStringList files = QDir(folder).entryList(QDir::Files);
        QVERIFY(!files.isEmpty());
        // Masks out the owner's rights, which Qt reports both as owner and as user; a bit that
        // remains, such as reading by the group, fails the check.
        for (const QString &f : files)
            QCOMPARE(QFile::permissions(folder + "/" + f)
                             & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
                     QFile::Permissions{});
        if (how == "mode") {
            // One file that others may read is enough for the whole index to be refused.
            QVERIFY(QFile::setPermissions(folder + "/" + files.first(),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        } else if (how == "garble") {
            for (const QString &f : files) {
                QFile file(folder + "/" + f);
                QVERIFY(file.open(QIODevice::ReadWrite));
                // Overwrites the whole file and writes at least 64 bytes, so that an empty or tiny
                // file is damaged as well.
                const QByteArray junk(qMax<qint64>(file.size(), 64), 'x');
                file.write(junk);
            }
        } else {
            // The index itself stays intact and private here; only the link standing in its place
            // is the reason to refuse it.
            QVERIFY(QDir().rename(folder, folder + "-real"));
            QVERIFY(QFile::link(folder + "-real", folder));
        }
        const Run r = home.mdfind({"okapi"});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.out, QByteArray());
        QVERIFY2(r.err.startsWith("orvane-mdfind: the content index cannot be used"), qPrintable(r.err));
        // The link and the open mode are undone by hand before the update. The damaged files are
        // left as they are, so in that row the update has to replace them by itself, and without a
        // message.
        if (how == "link") {
            QVERIFY(QFile::remove(folder));
            QVERIFY(QDir().rename(folder + "-real", folder));
        } else if (how == "mode") {
            QVERIFY(QFile::setPermissions(folder + "/" + files.first(), QFile::ReadOwner | QFile::WriteOwner));
        }
        const Run update = home.mdfind({"--update"});
        QCOMPARE(update.err, QString());
        QCOMPARE(update.status, 0);
        QCOMPARE(QString::fromUtf8(home.mdfind({"okapi"}).out), home.path("a.txt") + "\n");
    }
};

// Needs no display, as the main function made here sets up only a core application. The .moc file
// is included because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(ContentSearchTest)
#include "ContentSearchTest.moc"
