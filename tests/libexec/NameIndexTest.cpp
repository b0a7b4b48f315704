/*
 * Builds name indexes of small generated trees and checks that searches in them give what a walk
 * of the disk gives, in the same order. A test makes a tree in home, writes an index below cache
 * with NameIndex::build(), changes the tree, brings the index up to date through update(),
 * refresh() or a running NameIndexKeeper, and then compares. The helpers at the top turn the lines
 * a search sends to its sink into a set or a list of paths. Other tests damage the index or its
 * delta, stop an update halfway, leave folders out, or offer a cache folder that must be refused.
 * init() empties both folders before each test and each data row.
 */
#include "libexec/NameIndex.h"
#include "libexec/LeftOutFolders.h"
#include "libexec/NameFold.h"
#include "libexec/NameIndexKeeper.h"
#include "libexec/NameSearch.h"
#include "libexec/TreeWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xxhash.h>

#include <mutex>
#include <set>

namespace {

using Paths = std::set<std::string>;

// Gathers the answer as a set, for checks where order and repeated paths don't matter; answer()
// below keeps both.
Paths collect(const std::function<void(const NameSink &)> &search)
{
    Paths paths;
    // The lock allows the search to call the sink from several threads.
    std::mutex lock;
    search([&](std::string_view lines, std::size_t) {
        std::lock_guard guard(lock);
        std::size_t at = 0;
        // A call may bring several lines, each ended by a newline: "a\nbc\n" gives "a" from 0 to 1
        // and "bc" from 2 to 4, then at is 5 and the loop ends. The final newline is required, as
        // end + 1 would wrap to 0 after a find() that returned npos.
        while (at < lines.size()) {
            const std::size_t end = lines.find('\n', at);
            paths.emplace(lines.substr(at, end - at));
            at = end + 1;
        }
        return true;
    });
    return paths;
}

// The reference for the index: reads the disk anew on each call, with the text folded as the index
// search gets it.
Paths walk(const std::string &folder, const std::string &text)
{
    Paths all = collect([&](const NameSink &sink) { TreeWalk::search(folder, NameFold::fold(text), sink); });
    // The index leaves hidden items out; so does every caller of the search.
    std::erase_if(all, [](const std::string &p) { return p.find("/.") != std::string::npos; });
    return all;
}

using Answer = std::vector<std::string>; // in the order given

Answer answer(const std::function<void(const NameSink &)> &search)
{
    Answer paths;
    std::mutex lock;
    search([&](std::string_view lines, std::size_t) {
        std::lock_guard guard(lock);
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = lines.find('\n', at);
            paths.emplace_back(lines.substr(at, end - at));
            at = end + 1;
        }
        return true;
    });
    return paths;
}

// The answer of the index and its delta, as the search program gives it.
Answer ordered(const std::string &file, const std::string &root, const std::string &folder, const std::string &text)
{
    const auto index = NameIndex::Reader::open(file, root);
    if (!index)
        return {"<no index>"};
    // Anything but a valid delta is ignored, and the index answers alone. That is how a missing,
    // damaged or foreign delta looks to the tests.
    NameIndex::Delta delta;
    const bool withDelta = NameIndex::loadDelta(file, delta) == NameIndex::DeltaState::Valid;
    // search() returning false means that the index can't answer for this folder. The marker then
    // goes through the same sink and ends up as the only "path". Neither marker starts with a
    // slash, so it can't be mistaken for a real path.
    return answer([&](const NameSink &sink) {
        if (!index->search(folder, NameFold::fold(text), sink, NameIndex::Separator::Line,
                           withDelta ? &delta : nullptr))
            sink("<not covered>\n", 1);
    });
}

// The same answer as a set, for tests that only ask which paths are found.
Paths fromIndex(const std::string &file, const std::string &root, const std::string &folder, const std::string &text)
{
    const Answer a = ordered(file, root, folder, text);
    return Paths(a.begin(), a.end());
}

// Newest first, equal times folder by folder: computed here from each
// path's parts, independently of the index's own order.
Answer newestFirst(const std::string &folder, const std::string &text)
{
    std::vector<TreeWalk::Match> all = TreeWalk::collect(folder, NameFold::fold(text));
    std::erase_if(all, [](const TreeWalk::Match &m) { return m.path.find("/.") != std::string::npos; });
    auto parts = [](const std::string &path) { return QByteArray::fromStdString(path).split('/'); };
    // Later times come first. Paths of equal time are compared part by part, so a folder name that
    // is the beginning of another sorts before it, whatever character follows in the longer one.
    std::sort(all.begin(), all.end(), [&](const TreeWalk::Match &a, const TreeWalk::Match &b) {
        if (a.time != b.time)
            return a.time > b.time;
        const QList<QByteArray> pa = parts(a.path), pb = parts(b.path);
        return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end());
    });
    Answer paths;
    for (const auto &m : all)
        paths.push_back(m.path);
    return paths;
}

// Returns false when opening fails or fewer bytes than given are accepted, so callers can wrap it
// in QVERIFY.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

void setTime(const QString &path, std::int64_t seconds)
{
    // The first entry is the access time, the second the modification time. With
    // AT_SYMLINK_NOFOLLOW a link gets the time itself, not its target. The time of the parent
    // folder does not change, so after this call an update has to be told which folder to read.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
}

// Folder times are trusted once two seconds old: the builds here see a clock
// a minute ahead, so that the folders just made are reused as old ones.
NameIndex::BuildOptions later()
{
    NameIndex::BuildOptions options;
    options.now = [] { return std::int64_t(::time(nullptr)) + 60; };
    return options;
}

void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

// A small tree of the shapes a home folder has: nested folders, a wide
// folder, accents and letter case, hidden items, links, empty folders.
void generate(const QString &root, quint32 seed)
{
    // The same seed gives the same names and shape on each run, so a failing row can be repeated.
    QRandomGenerator random(seed);
    const QStringList stems{"Report", "résumé", "photo", "IMG_", "Straße", "notes", "draft", "ÉTÉ", "data", "x"};
    const QStringList exts{".pdf", ".txt", ".jpg", "", ".tar.gz", ".md"};
    QStringList folders{root};
    // The parent is picked among the folders made so far, which gives nesting of uneven depth; the
    // first folder is always put in the root. The number i keeps folder names apart, and about one
    // in eight starts with a dot and is hidden.
    for (int i = 0; i < 120; ++i) {
        const QString parent = folders[random.bounded(folders.size())];
        const QString name = (random.bounded(8) == 0 ? QStringLiteral(".") : QString())
                + stems[random.bounded(stems.size())] + QString::number(i);
        QDir().mkpath(parent + QLatin1Char('/') + name);
        folders << parent + QLatin1Char('/') + name;
    }
    // The first 300 files share folders[1], which makes it the wide folder; the other 1200 are
    // spread at random.
    for (int i = 0; i < 1500; ++i) {
        const QString parent = i < 300 ? folders[1] : folders[random.bounded(folders.size())];
        touch(parent + QLatin1Char('/') + stems[random.bounded(stems.size())] + QString::number(i)
              + exts[random.bounded(exts.size())]);
    }
    touch(folders[9] + QStringLiteral("/Quokka sighting.txt")); // a letter found nowhere else
    // The first link leads back to the root and the second to nothing. Both have to be found by
    // their own names, "link" and "report", without being followed.
    QFile::link(root, folders[5] + QStringLiteral("/loop-link"));
    QFile::link(QStringLiteral("/nonexistent"), folders[6] + QStringLiteral("/dangling report"));
}

// The empty text matches every item, the single characters match many, and one text matches none.
// "RESUME" and "résumé" fold to the same text, and "ete" and "strasse" are there for "ÉTÉ" and
// "Straße".
const std::vector<std::string> fragments{"",     "r",     "report", "RESUME",          "résumé", "strasse", "ete",
                                         ".txt", "img_1", "7",      "nothing-matches", "link",   "quokka"};

} // namespace

class NameIndexTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Outside home, so that the index, its delta and other files of the tests are neither indexed
    // nor seen as changes to the tree.
    QTemporaryDir cache;
    std::string root() const { return NameSearch::cleanPath(home.path().toStdString()); }
    // The folder "orvane" is not made by init(); the build has to create it.
    std::string file() const { return cache.filePath("orvane/names.idx").toStdString(); }

    void verifySameAsWalk(const std::string &folder)
    {
        for (const std::string &text : fragments) {
            // Compared as sets first, so that a missing or extra path is reported with the two
            // counts. The second comparison, of lists, then catches a wrong order or a path given
            // twice.
            const Paths expected = walk(folder, text);
            const Paths actual = fromIndex(file(), root(), folder, text);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("\"%1\" below %2: %3 from the index, %4 from the walk")
                                         .arg(QString::fromStdString(text), QString::fromStdString(folder))
                                         .arg(actual.size())
                                         .arg(expected.size())));
            if (ordered(file(), root(), folder, text) != newestFirst(folder, text))
                QFAIL(qPrintable(QStringLiteral("\"%1\" below %2: not newest first")
                                         .arg(QString::fromStdString(text), QString::fromStdString(folder))));
        }
    }

    // The answer of the index with its delta equals that of an index built
    // afresh, order included, for every fragment.
    void verifySameAsFresh(const std::string &folder)
    {
        // Beside the index under test, not over it, so the index and its delta stay as they were
        // and can be checked again after the next change.
        const std::string fresh = cache.filePath("fresh/names.idx").toStdString();
        std::string error;
        // The third argument is false: an old index is not reused, so the reference can't inherit
        // a mistake from an earlier build.
        QVERIFY2(NameIndex::build(root(), fresh, false, nullptr, &error, nullptr, later()), error.c_str());
        for (const std::string &text : fragments) {
            // Both sides go through ordered(), so the only difference is the file. An index
            // without a delta sets the standard for one with a delta.
            const Answer want = ordered(fresh, root(), folder, text);
            const Answer got = ordered(file(), root(), folder, text);
            if (got != want) {
                Paths missing, extra;
                std::set_difference(want.begin(), want.end(), got.begin(), got.end(),
                                    std::inserter(missing, missing.end()));
                QFAIL(qPrintable(QStringLiteral("\"%1\" below %2: %3 paths with the delta, %4 afresh; first: %5 / %6")
                                         .arg(QString::fromStdString(text), QString::fromStdString(folder))
                                         .arg(got.size())
                                         .arg(want.size())
                                         .arg(QString::fromStdString(got.empty() ? "" : got[0]),
                                              QString::fromStdString(want.empty() ? "" : want[0]))));
            }
        }
    }

private slots:
    // The paths of the two temporary folders stay the same for the whole run; only their contents
    // go. Every row therefore starts without an index, a delta or a list of folders left out.
    void init()
    {
        QDir(home.path()).removeRecursively();
        QDir().mkpath(home.path());
        QDir(cache.path()).removeRecursively();
        QDir().mkpath(cache.path());
    }

    // The index answers exactly what the walk answers, for the whole tree and
    // a folder inside it, after a build and after refreshes around changes.
    void answersLikeTheWalk()
    {
        generate(home.path(), 7);
        std::string error;
        NameIndex::BuildStats stats;
        QVERIFY2(NameIndex::build(root(), file(), false, &stats, &error, nullptr, later()), error.c_str());
        QVERIFY(stats.written);
        // The name of the first visible folder; hidden ones are not listed here, and the index
        // would not cover them.
        const std::string inner =
                (QDir(home.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0)).toStdString();
        verifySameAsWalk(root());
        verifySameAsWalk(root() + "/" + inner);

        // Changes deep and shallow; untouched folders are reused.
        touch(home.filePath("new report.pdf"));
        const QString some =
                QDir(home.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot).value(2).absoluteFilePath();
        // Two new levels at once: the refresh sees only that the existing folder has changed and
        // has to go down into "fresh" and "deeper" by itself.
        QVERIFY(QDir().mkpath(some + "/fresh/deeper"));
        touch(some + "/fresh/deeper/Résumé final.txt");
        const QStringList files = QDir(some).entryList(QDir::Files);
        if (!files.isEmpty()) {
            QVERIFY(QFile::rename(some + "/" + files[0], some + "/renamed-report"));
            QVERIFY(QFile::remove(some + "/renamed-report") || true);
        }
        // The third argument is now true, so folders whose times have not changed may be taken
        // from the old index.
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error, nullptr, later()));
        verifySameAsWalk(root());
        // Only "fresh" gets a new entry, so the times of the other folders stay as the last build
        // saw them. With 100 folders, fewer than 25 may be read again.
        touch(some + "/fresh/another report");
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error, nullptr, later()));
        QVERIFY(stats.foldersRead < stats.folders / 4);
        verifySameAsWalk(root());

        // Nothing changed: nothing read again or written.
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error, nullptr, later()));
        QCOMPARE(stats.foldersRead, std::size_t(0));
        QVERIFY(!stats.written);
    }

    // An index refuses a folder it can't answer for instead of returning an empty answer, which
    // would read as "nothing found". Hidden folders, folders that don't exist and folders outside
    // the root are all refused this way.
    void hiddenAndOutsideFoldersAreNotCovered()
    {
        touch(home.filePath(".config/report"));
        touch(home.filePath("Docs/report"));
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr));
        QCOMPARE(fromIndex(file(), root(), root() + "/.config", "report"), Paths{"<not covered>"});
        QCOMPARE(fromIndex(file(), root(), root() + "/Missing", "report"), Paths{"<not covered>"});
        QCOMPARE(fromIndex(file(), root(), "/usr", "report"), Paths{"<not covered>"});
        QCOMPARE(fromIndex(file(), root(), root() + "/Docs", "report"), Paths{root() + "/Docs/report"});
        // An index of another root is not used.
        QCOMPARE(fromIndex(file(), root() + "/Docs", root() + "/Docs", "report"), Paths{"<no index>"});
    }

    // A damaged index is never reused; the next refresh replaces it. Queries
    // check the header and the layout only (a changed name inside is left to
    // the refresh, and every offset they follow is bounds-checked).
    void damagedIndexIsRebuilt_data()
    {
        QTest::addColumn<QString>("damage");
        // Whether Check::Structure, the quick check, rejects the file. The full check has to
        // reject it in every row.
        QTest::addColumn<bool>("queriesNotice");
        QTest::newRow("truncated") << "truncate" << true;
        QTest::newRow("garbled body") << "body" << false;
        QTest::newRow("garbled header") << "header" << true;
        QTest::newRow("foreign version") << "version" << true;
        QTest::newRow("empty") << "empty" << true;
        QTest::newRow("writable by others") << "mode" << true;
    }

    void damagedIndexIsRebuilt()
    {
        QFETCH(QString, damage);
        QFETCH(bool, queriesNotice);
        generate(home.path(), 3);
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr));
        const QString path = QString::fromStdString(file());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        if (damage == "truncate") {
            bytes.truncate(bytes.size() / 2);
        } else if (damage == "body") {
            // One flipped bit two thirds into the file leaves the header and the layout whole.
            bytes[bytes.size() * 2 / 3] = static_cast<char>(bytes[bytes.size() * 2 / 3] ^ 0x20);
        } else if (damage == "header") {
            bytes[20] = static_cast<char>(bytes[20] ^ 1);
        } else if (damage == "version") {
            // A well-formed header of another version.
            NameIndexFormat::Header h;
            std::memcpy(&h, bytes.constData(), sizeof h);
            h.version += 1;
            // The hash is taken over the header with this field at zero, so the field is cleared
            // first and then filled in. Only the version number is left as a reason to reject the
            // file.
            h.headerHash = 0;
            h.headerHash = XXH3_64bits(&h, sizeof h);
            std::memcpy(bytes.data(), &h, sizeof h);
        } else if (damage == "empty") {
            bytes.clear();
        }
        // After readAll() the position is at the old end. Without going back to the start, the
        // write would leave a gap of zero bytes in front of the data.
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        if (damage == "mode")
            ::chmod(f.encodeName(path).constData(), 0622);

        // Checked before the build below, which replaces the file.
        QVERIFY(!NameIndex::Reader::open(file(), root()));
        QCOMPARE(!NameIndex::Reader::open(file(), root(), NameIndex::Reader::Check::Structure), queriesNotice);
        NameIndex::BuildStats stats;
        QVERIFY(NameIndex::build(root(), file(), true, &stats, nullptr));
        QVERIFY(stats.written);
        // Every folder is read from disk: nothing may be taken over from an index that failed its
        // check, even though reuse is allowed.
        QCOMPARE(stats.foldersRead, stats.folders);
        QVERIFY(NameIndex::Reader::open(file(), root()));
        // The mask drops the separate owner bits that Qt reports beside those of the current user.
        // What is left must be 0600, also in the row where the old file was writable by others.
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        verifySameAsWalk(root());
    }

    // A body damaged behind an intact header (as a query sees it: it checks
    // the header, not the digests of the contents) never makes a search
    // repeat itself or run on: at most one path for each entry, and only
    // paths below the folder searched.
    void damagedBodyEndsTheSearch_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("damage");
        using namespace NameIndexFormat;
        QTest::newRow("texts without separators") << int(Texts) << "fill 0x61";
        QTest::newRow("texts all separators") << int(Texts) << "fill 0x00";
        QTest::newRow("block starts zero") << int(BlockStarts) << "fill 0x00";
        QTest::newRow("block starts past the end") << int(BlockStarts) << "fill 0xff";
        QTest::newRow("entries in no folder") << int(Entries) << "fill 0xff";
        QTest::newRow("entries all in the root") << int(Entries) << "fill 0x00";
        QTest::newRow("folders all zero") << int(Folders) << "fill 0x00";
        QTest::newRow("folders all ones") << int(Folders) << "fill 0xff";
        QTest::newRow("parents all the root") << int(Folders) << "parents";
        QTest::newRow("folder names all NULs") << int(FolderNames) << "fill 0x00";
        QTest::newRow("folder names all slashes") << int(FolderNames) << "fill 0x2f";
        QTest::newRow("folder names all dots") << int(FolderNames) << "fill 0x2e";
        QTest::newRow("names all dots") << int(Texts) << "dots";
        QTest::newRow("originals past the end") << int(Originals) << "fill 0xff";
        QTest::newRow("grams all set") << int(Grams) << "fill 0xff";
        QTest::newRow("random bytes") << int(Entries) << "random";
    }

    void damagedBodyEndsTheSearch()
    {
        // The number of a section, used below as an index into the offset and size tables of the
        // header.
        QFETCH(int, section);
        QFETCH(QString, damage);
        generate(home.path(), 13);
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr));
        QFile f(QString::fromStdString(file()));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        NameIndexFormat::Header h;
        std::memcpy(&h, bytes.constData(), sizeof h);
        char *from = bytes.data() + h.offset[section];
        const qsizetype size = qsizetype(h.size[section]);
        QVERIFY(size > 0);
        // A folder of the root with folders inside, to search below.
        const auto *folders = reinterpret_cast<const NameIndexFormat::Folder *>(bytes.constData()
                                                                                + h.offset[NameIndexFormat::Folders]);
        // subtreeEnd is the number just past the last folder below this one. A folder without any
        // inside has its own number + 1 there, which is also the next folder to try: with folder 1
        // ending at 2 and folder 2 ending at 5, the loop goes from 1 to 2 and stops, since 3 and 4
        // lie inside 2. This has to run before the damage, which may overwrite the same bytes.
        std::uint32_t inner = 1;
        while (inner < h.folderCount && folders[inner].subtreeEnd <= inner + 1)
            inner = folders[inner].subtreeEnd;
        QVERIFY(inner < h.folderCount);
        // The zero bytes are left alone, so the names keep their number and lengths and only turn
        // into dots. Such names look hidden and must not come out of a search.
        if (damage == "dots") {
            for (qsizetype i = 0; i < size; ++i)
                if (from[i] != 0)
                    from[i] = '.';
        } else if (damage == "parents") {
            // Starts at 1, as folder 0 is the root. The subtree ends stay as they were and now
            // contradict the parents.
            for (std::uint32_t i = 1; i < h.folderCount; ++i)
                reinterpret_cast<NameIndexFormat::Folder *>(from)[i].parent = 0;
        } else if (damage == "random") {
            // Every section after the root, once.
            QRandomGenerator random(17);
            for (qsizetype i = qsizetype(h.offset[NameIndexFormat::Folders]); i < bytes.size(); ++i)
                bytes[i] = char(random.bounded(256));
        } else {
            // "fill 0x61" without its first five characters is "0x61", which toInt() accepts in
            // base 16, so the whole section is filled with that byte.
            std::memset(from, damage.mid(5).toInt(nullptr, 16), std::size_t(size));
        }
        f.seek(0);
        f.write(bytes);
        f.close();

        // Only the body was changed, so the quick check accepts the file and the search has to
        // cope with it. The full check on the next line but one refuses the same file.
        const auto index = NameIndex::Reader::open(file(), root(), NameIndex::Reader::Check::Structure);
        QVERIFY(index);
        QVERIFY(!NameIndex::Reader::open(file(), root())); // the keeper rebuilds it
        // Below a folder as a caller names it: a clean path (the damaged
        // name may not be one).
        const std::string below = index->folderPath(inner);
        const bool clean = NameSearch::cleanPath(below) == below && below.find('\0') == std::string::npos;
        for (const std::string &folder : clean ? std::vector{root(), below} : std::vector{root()}) {
            for (const std::string text : {"", "r", "report", "résumé"}) {
                const Answer got =
                        answer([&](const NameSink &sink) { index->search(folder, NameFold::fold(text), sink); });
                // The bound is what shows that the search ends without repeating itself: an entry
                // may be given once at most.
                QVERIFY2(got.size() <= index->entryCount(), text.c_str());
                // Hidden names are never indexed: no "." or ".." either.
                for (const std::string &path : got)
                    QVERIFY2(path.rfind(folder + "/", 0) == 0 && path.back() != '/'
                                     && path.find('\0') == std::string::npos && path.find("//") == std::string::npos
                                     && path.find("/.", root().size()) == std::string::npos,
                             path.c_str());
            }
        }
    }

    // Newest first, equal times in path order (folder by folder: "a/…" before
    // "a-b/…", though "-" comes before "/" in bytes), from the index, from the
    // walk when there is no index, and after an entry changed since.
    void answersNewestFirst()
    {
        // One newest file, one oldest, and four that share a time in between. These are given out
        // of path order, so an answer in the order of creation would fail.
        const QStringList made{"b/old report", "a/new report",   "c/tie report",
                               "a/tie report", "a/z/tie report", "a-b/tie report"};
        for (const QString &name : made)
            touch(home.filePath(name));
        setTime(home.filePath("b/old report"), 1000000000);
        setTime(home.filePath("a/new report"), 1000005000);
        for (const QString &name : made.mid(2))
            setTime(home.filePath(name), 1000003000);
        auto paths = [&](const QStringList &names) {
            Answer out;
            for (const QString &name : names)
                out.push_back(root() + "/" + name.toStdString());
            return out;
        };
        const Answer want = paths(
                {"a/new report", "a/tie report", "a/z/tie report", "a-b/tie report", "c/tie report", "b/old report"});
        // No index has been written yet at this point, so this is the answer of the walk.
        const Answer walked =
                answer([&](const NameSink &sink) { NameSearch::search(root(), NameFold::fold("REPORT"), sink); });
        QCOMPARE(walked, want);
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr, nullptr, later()));
        QCOMPARE(ordered(file(), root(), root(), "REPORT"), want);
        // Below "a" only: "a-b" starts with the same letter but is a different folder and must not
        // slip in.
        QCOMPARE(ordered(file(), root(), root() + "/a", "report"),
                 paths({"a/new report", "a/tie report", "a/z/tie report"}));

        // Written to since: first once its folder is read again.
        setTime(home.filePath("b/old report"), 1000009000);
        NameIndex::BuildStats stats;
        // Setting the time of a file leaves its folder's time alone, so the folder is named
        // explicitly. The change stays in the delta, hence merged is false.
        QVERIFY(NameIndex::update(root(), file(), {root() + "/b"}, &stats, nullptr, nullptr, later()));
        QVERIFY(!stats.merged);
        // 1000009000 is later than the 1000005000 of "a/new report", so the former last comes
        // first.
        QCOMPARE(ordered(file(), root(), root(), "report").front(), root() + "/b/old report");
        verifySameAsFresh(root());
    }

    // Each kind of change, read into the delta from the folders the keeper
    // would name, answers what an index built afresh answers; a second change
    // on top of the first too, and the merge into a new index.
    void updatesIncrementally_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change :
             {"create file", "delete file", "rename file", "move file", "create folders", "delete folders",
              "rename folder", "move folder", "file becomes folder", "touch file", "hidden file"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }

    void updatesIncrementally()
    {
        QFETCH(QString, change);
        generate(home.path(), 11);
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr, nullptr, later()));
        const QFileInfoList top = QDir(home.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        QString a, b; // two folders, each with subfolders
        // The first folder with subfolders goes to a, the second to b. From the third on the
        // assignment gives b its own value, so it stays. Sorting by name makes the choice the same
        // on each run.
        for (const QFileInfo &f : top) {
            if (!QDir(f.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
                (a.isEmpty() ? a : b) = b.isEmpty() ? f.filePath() : b;
        }
        QVERIFY(!a.isEmpty() && !b.isEmpty() && a != b);
        const QString aFile = a + "/" + QDir(a).entryList(QDir::Files, QDir::Name).value(0, "x");
        const QString aSub = a + "/" + QDir(a).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).value(0);
        // The folders whose own list of entries, or an entry's time, has changed. This is all that
        // update() gets to know; what lies below them it has to find out itself.
        std::vector<std::string> changed;
        auto folderOf = [](const QString &path) { return QFileInfo(path).absolutePath().toStdString(); };
        if (change == "create file") {
            touch(aSub + "/Quokka report.txt");
            changed = {aSub.toStdString()};
        } else if (change == "delete file") {
            QVERIFY(QFile::remove(aFile));
            changed = {folderOf(aFile)};
        } else if (change == "rename file") {
            QVERIFY(QFile::rename(aFile, a + "/renamed report"));
            changed = {a.toStdString()};
        } else if (change == "move file") {
            QVERIFY(QFile::rename(aFile, b + "/moved report"));
            changed = {a.toStdString(), b.toStdString()};
        } else if (change == "create folders") {
            // Only aSub is named. "New" and "Deeper" did not exist before, so the update has to
            // discover both and read them.
            touch(aSub + "/New/Deeper/deepest report.pdf");
            touch(aSub + "/New/beside.txt");
            changed = {aSub.toStdString()};
        } else if (change == "delete folders") {
            // Only the parent is named, and everything that was below aSub has to leave the answer
            // with it.
            QVERIFY(QDir(aSub).removeRecursively());
            changed = {a.toStdString()};
        } else if (change == "rename folder") {
            // Nothing inside the folder changes, yet every path below it does. Only the parent is
            // named.
            QVERIFY(QFile::rename(aSub, a + "/Renamed folder"));
            changed = {a.toStdString()};
        } else if (change == "move folder") {
            // Both parents have changed: one loses the whole subtree, the other gains it under a
            // new name.
            QVERIFY(QFile::rename(aSub, b + "/Moved folder"));
            changed = {a.toStdString(), b.toStdString()};
        } else if (change == "file becomes folder") {
            // The same name changes from a file to a folder, so an update that compared names
            // alone would see no change here.
            QVERIFY(QFile::remove(aFile));
            touch(aFile + "/inside report.txt");
            changed = {folderOf(aFile)};
        } else if (change == "touch file") {
            // The name stays and only the time changes. It lies ahead of the other files' times,
            // so the file has to move to the front of the answers that contain it.
            setTime(aFile, 2000000000);
            changed = {folderOf(aFile)};
        } else if (change == "hidden file") {
            // The time of the folder changes but the answer must not, as hidden items are left
            // out.
            touch(a + "/.swap report");
            changed = {a.toStdString()};
        }
        NameIndex::BuildStats stats;
        std::string error;
        QVERIFY2(NameIndex::update(root(), file(), changed, &stats, &error, nullptr, later()), error.c_str());
        QVERIFY(!stats.merged);
        // An update writes the changed folders into the delta and must not write the whole index
        // again; the limit holds it to that.
        QVERIFY(stats.bytesWritten < 200000);
        verifySameAsFresh(root());
        // Searched from b as well, where moved items arrive, so the delta is also tested for a
        // folder that is not the root.
        verifySameAsFresh(b.toStdString());

        // A second change, deeper, kept with the first.
        const QString deeper = QDir(b).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).value(0).filePath();
        // The second update finds a delta from the first and must keep what is in it. A lost first
        // change would show in the comparison with the fresh index.
        touch(deeper + "/second report.txt");
        QVERIFY(NameIndex::update(root(), file(), {deeper.toStdString()}, &stats, &error, nullptr, later()));
        verifySameAsFresh(root());

        // Merged into a new index: the same answer, and the delta gone.
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error, nullptr, later()));
        // Building with reuse takes the delta into the new index. The delta file has to go then,
        // as its changes are already contained.
        QVERIFY(stats.merged);
        QVERIFY(!QFileInfo::exists(QString::fromStdString(NameIndex::deltaFile(file()))));
        verifySameAsFresh(root());
    }

    // An update or a merge that stops at any step (the process ends there)
    // leaves files that answer as before the change or as after it.
    void survivesAnInterruptedUpdate_data()
    {
        QTest::addColumn<bool>("merge");
        QTest::newRow("delta") << false;
        QTest::newRow("merge") << true;
    }

    void survivesAnInterruptedUpdate()
    {
        QFETCH(bool, merge);
        generate(home.path(), 5);
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr, nullptr, later()));
        const QString folder =
                QDir(home.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).value(0).filePath();
        touch(folder + "/first report.txt"); // already in the delta before the step
        QVERIFY(NameIndex::update(root(), file(), {folder.toStdString()}, nullptr, nullptr, nullptr, later()));
        // What the files answer before the second report is made: the index with a delta that
        // holds the first one.
        const Answer before = ordered(file(), root(), root(), "report");
        touch(folder + "/second report.txt");
        // Both files are kept as bytes, so that each round can start from exactly the same state
        // although the round before may have replaced or removed them.
        const QByteArray indexBytes = [&] {
            QFile f(QString::fromStdString(file()));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        const QByteArray deltaBytes = [&] {
            QFile f(QString::fromStdString(NameIndex::deltaFile(file())));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        Answer after;
        // Each round stops one step later than the one before, and the loop ends when the child
        // gets through. With four checkpoints, steps 0 to 3 would stop at one and step 4 would run
        // to the end, so a new checkpoint is covered without a change here.
        for (int step = 0;; ++step) {
            // Back to the files before the change.
            for (const auto &[path, bytes] :
                 {std::pair{file(), indexBytes}, {NameIndex::deltaFile(file()), deltaBytes}}) {
                QFile f(QString::fromStdString(path));
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(bytes);
                f.close();
                // A file the loop creates anew gets its mode from the umask. An index or delta
                // that others may write to is refused, so the mode is set to 0600.
                QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
            }
            // The step runs in a child process because it has to end abruptly there, while the
            // parent lives on to look at the files left behind.
            const pid_t child = ::fork();
            if (child == 0) {
                NameIndex::BuildOptions options = later();
                int reached = 0;
                options.checkpoint = [&](const char *) {
                    if (reached++ == step)
                        ::_exit(3);
                };
                const bool ok = merge
                        ? NameIndex::build(root(), file(), true, nullptr, nullptr, nullptr, options)
                        : NameIndex::update(root(), file(), {folder.toStdString()}, nullptr, nullptr, nullptr, options);
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            // A child ended by a signal fails here. Status 0 means it ran through, 3 that it
            // stopped at the step, and 1, a failed update, is caught by the comparison with 3
            // below.
            QVERIFY(WIFEXITED(status));
            const Answer now = ordered(file(), root(), root(), "report");
            if (WEXITSTATUS(status) == 0) {
                after = now; // ran to the end
                break;
            }
            QCOMPARE(WEXITSTATUS(status), 3);
            QVERIFY2(now == before
                             || std::find(now.begin(), now.end(), folder.toStdString() + "/second report.txt")
                                     != now.end(),
                     qPrintable(QStringLiteral("stopped at step %1").arg(step)));
            if (now != before) {
                // Counted as a set, so a path given twice can't hide a lost one: the new answer
                // has exactly one path more.
                QCOMPARE(Paths(now.begin(), now.end()).size(), before.size() + 1);
            }
        }
        QCOMPARE(after.size(), before.size() + 1);
        verifySameAsFresh(root());
    }

    // A damaged delta is never used: searches answer from the index alone,
    // and the next update builds a new index holding every change.
    void damagedDeltaIsRebuilt_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbled body") << "body";
        QTest::newRow("garbled header") << "header";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("of another index") << "other";
        QTest::newRow("writable by others") << "mode";
    }

    void damagedDeltaIsRebuilt()
    {
        QFETCH(QString, damage);
        generate(home.path(), 9);
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr, nullptr, later()));
        // Taken before the delta exists, to compare with what a search answers once the delta is
        // damaged.
        const Answer indexAlone = ordered(file(), root(), root(), "");
        const QString some =
                QDir(home.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name).value(1).filePath();
        touch(some + "/added report.txt");
        QVERIFY(NameIndex::update(root(), file(), {some.toStdString()}, nullptr, nullptr, nullptr, later()));
        const QString path = QString::fromStdString(NameIndex::deltaFile(file()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        if (damage == "body")
            bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x40);
        else if (damage == "header")
            bytes[30] = char(bytes[30] ^ 1);
        else if (damage == "truncate")
            bytes.chop(7);
        if (damage == "other") {
            // A well-formed delta of another index: the index is built anew.
            QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr, nullptr, later()));
        }
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        if (damage == "mode")
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0622) == 0);
        NameIndex::Delta delta;
        if (damage != "other") {
            // Damaged is a state of its own, apart from Missing: the first means that changes were
            // lost and a new index is needed.
            QCOMPARE(NameIndex::loadDelta(file(), delta), NameIndex::DeltaState::Damaged);
            QCOMPARE(ordered(file(), root(), root(), ""), indexAlone);
        }

        NameIndex::BuildStats stats;
        // No changed folder is named. The update has to notice the unusable delta itself and find
        // "added report.txt" by looking at the tree.
        QVERIFY(NameIndex::update(root(), file(), {}, &stats, nullptr, nullptr, later()));
        QVERIFY(stats.merged || damage == "other"); // that index holds the change already
        QCOMPARE(NameIndex::loadDelta(file(), delta), NameIndex::DeltaState::Missing);
        verifySameAsFresh(root());
    }

    // Created, renamed and deleted items appear in and leave the index
    // while the keeper runs; the periodic refresh catches folders beyond the
    // watch budget.
    void keeperFollowsChanges_data()
    {
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("periodMs");
        // A period of ten minutes is far longer than the timeouts below, so a change can get in
        // only through a watch.
        QTest::newRow("watched") << 64 << 600000;
        // At most one folder is watched, so changes further down rely on the refresh every 300 ms.
        QTest::newRow("beyond the watches") << 1 << 300;
    }

    void keeperFollowsChanges()
    {
        QFETCH(int, budget);
        QFETCH(int, periodMs);
        touch(home.filePath("Documents/Projects/keep.txt"));
        NameIndexKeeper::Options options;
        options.root = root();
        options.file = file();
        options.watchBudget = static_cast<std::size_t>(budget);
        options.period = std::chrono::milliseconds(periodMs);
        options.settle = std::chrono::milliseconds(50);
        NameIndexKeeper keeper(options);
        keeper.start();
        // Waits for the first index; before that a search gives "<no index>".
        QTRY_VERIFY_WITH_TIMEOUT(keeper.refreshCount() >= 1, 30000);
        QVERIFY(keeper.watchCount() <= std::size_t(budget));

        const std::string deep = root() + "/Documents/Projects/";
        // Opens the index file again on each call, so the repeated tries below see what the keeper
        // has written in the meantime.
        auto found = [&](const std::string &text) { return fromIndex(file(), root(), root(), text); };
        touch(home.filePath("Documents/Projects/Quarterly Plan.ods"));
        QTRY_COMPARE_WITH_TIMEOUT(found("quarterly"), Paths{deep + "Quarterly Plan.ods"}, 20000);
        QVERIFY(QFile::rename(home.filePath("Documents/Projects/Quarterly Plan.ods"),
                              home.filePath("Documents/Projects/Annual Plan.ods")));
        // "plan" matches the old name and the new one, so this also shows that the old name has
        // gone.
        QTRY_COMPARE_WITH_TIMEOUT(found("plan"), Paths{deep + "Annual Plan.ods"}, 20000);
        QVERIFY(QFile::remove(home.filePath("Documents/Projects/Annual Plan.ods")));
        QTRY_COMPARE_WITH_TIMEOUT(found("plan"), Paths{}, 20000);
        QVERIFY(QDir().mkpath(home.filePath("Documents/Projects/New Folder")));
        // The file is made right after its folder, possibly before the keeper has a watch on it,
        // and must be found all the same.
        touch(home.filePath("Documents/Projects/New Folder/inside.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(found("inside"), Paths{deep + "New Folder/inside.txt"}, 20000);
        // Written to in a watched folder: first among the answers.
        if (budget > 1) {
            // An hour ahead, so later than anything else made here. The folder's own time doesn't
            // change, so a refresh that goes by folder times has no sign of it; hence the
            // condition on the budget.
            setTime(home.filePath("Documents/Projects/keep.txt"), std::int64_t(::time(nullptr)) + 3600);
            QTRY_COMPARE_WITH_TIMEOUT(ordered(file(), root(), root(), "").front(), deep + "keep.txt", 20000);
        }
        keeper.stop();
        QVERIFY(keeper.watchCount() <= std::size_t(budget));
    }

    // Folders left out leave the index with all below them, whether it is
    // rebuilt, refreshed or updated; changes inside them are not read; taken
    // off the list, they come back.
    void leftOutFoldersLeaveTheIndex_data()
    {
        QTest::addColumn<QString>("how");
        for (const char *how : {"build", "refresh", "update"})
            QTest::newRow(how) << QString::fromLatin1(how);
    }

    void leftOutFoldersLeaveTheIndex()
    {
        QFETCH(QString, how);
        generate(home.path(), 5);
        touch(home.filePath("Videos/2024/holiday.mkv"));
        // Starts like "Videos" but is another folder. It has to stay, which a plain comparison of
        // the first characters would get wrong.
        touch(home.filePath("Videos-old/kept.mkv"));
        touch(home.filePath("Work/build/out/app.o"));
        touch(home.filePath("Work/src/app.cpp"));
        QVERIFY(NameIndex::build(root(), file(), false, nullptr, nullptr, nullptr, later()));
        NameIndex::BuildOptions options = later();
        // Puts a new list into effect in one of the three ways. The options keep the list, so the
        // update further down runs with it too.
        auto apply = [&](std::vector<std::string> leaveOut) {
            options.leaveOut = std::move(leaveOut);
            std::string error;
            const bool ok = how == "build" ? NameIndex::build(root(), file(), true, nullptr, &error, nullptr, options)
                    : how == "refresh"
                    ? NameIndex::refresh(root(), file(), nullptr, &error, nullptr, options)
                    : NameIndex::update(root(), file(), {root() + "/Work/src"}, nullptr, &error, nullptr, options);
            QVERIFY2(ok, error.c_str());
        };
        // The walk knows nothing of the list, so the covered paths are taken out of its answer
        // here.
        auto expected = [&](const std::vector<std::string> &leaveOut) {
            Paths all = walk(root(), "");
            std::erase_if(all, [&](const std::string &p) { return LeftOutFolders::covers(leaveOut, p); });
            return all;
        };
        const std::vector<std::string> both{root() + "/Videos", root() + "/Work/build"};
        apply(both);
        // The index stores the list it was built with, which lets a later run tell that the list
        // has changed.
        QCOMPARE(NameIndex::Reader::open(file(), root())->leftOut(), both);
        QCOMPARE(fromIndex(file(), root(), root(), ""), expected(both));
        QCOMPARE(fromIndex(file(), root(), root(), "mkv"), Paths{root() + "/Videos-old/kept.mkv"});

        // A change inside one, named by a watch, or beside it.
        touch(home.filePath("Videos/2024/new.mkv"));
        touch(home.filePath("Work/new.cpp"));
        // "Videos/2024" is named as changed but lies in a folder left out, so "new.mkv" must stay
        // away, while "new.cpp" in "Work" is taken in.
        QVERIFY(NameIndex::update(root(), file(), {root() + "/Videos/2024", root() + "/Work"}, nullptr, nullptr,
                                  nullptr, options));
        QCOMPARE(fromIndex(file(), root(), root(), ""), expected(both));

        const std::vector<std::string> one{root() + "/Work/build"};
        // "Videos" comes back with the file made while it was left out, and "Work/build" stays
        // out.
        apply(one);
        QCOMPARE(fromIndex(file(), root(), root(), ""), expected(one));
        QCOMPARE(fromIndex(file(), root(), root(), "holiday"), Paths{root() + "/Videos/2024/holiday.mkv"});
        apply({});
        QCOMPARE(fromIndex(file(), root(), root(), ""), expected({}));
        // The home folder itself.
        apply({root()});
        QCOMPARE(fromIndex(file(), root(), root(), ""), Paths{});
    }

    // The keeper reads the list at each refresh, refreshes at once when asked,
    // and watches no folder left out.
    void keeperLeavesOutFolders()
    {
        touch(home.filePath("Documents/Projects/keep.txt"));
        touch(home.filePath("Videos/2024/holiday.mkv"));
        // Kept outside home, so writing the list is not itself a change that a watch could report.
        const QString list = cache.filePath("config/excluded-folders");
        QVERIFY(writeFile(list, QByteArray("# left out\n") + home.filePath("Videos").toUtf8() + "\n"));
        NameIndexKeeper::Options options;
        options.root = root();
        options.file = file();
        options.leftOutFile = list.toStdString();
        options.watchBudget = 64;
        // Ten minutes, longer than the timeouts here, so that the later change of the list can't
        // come in through a periodic refresh.
        options.period = std::chrono::minutes(10);
        options.settle = std::chrono::milliseconds(50);
        NameIndexKeeper keeper(options);
        keeper.start();
        auto found = [&](const std::string &text) { return fromIndex(file(), root(), root(), text); };
        QTRY_COMPARE_WITH_TIMEOUT(found("keep"), Paths{root() + "/Documents/Projects/keep.txt"}, 30000);
        QCOMPARE(found("mkv"), Paths{});
        // The home, Documents and Projects.
        QTRY_COMPARE_WITH_TIMEOUT(keeper.watchCount(), std::size_t(3), 20000);

        // Idle: the refresh at start and the one after the watches are in.
        QTRY_COMPARE_WITH_TIMEOUT(keeper.refreshCount(), std::size_t(2), 20000);
        QVERIFY(writeFile(list, "# none\n"));
        keeper.refreshNow();
        QTRY_COMPARE_WITH_TIMEOUT(found("mkv"), Paths{root() + "/Videos/2024/holiday.mkv"}, 20000);
        // "Videos" and "Videos/2024" join the three folders watched before.
        QTRY_COMPARE_WITH_TIMEOUT(keeper.watchCount(), std::size_t(5), 20000);
    }

    // The index is written only into a real folder of the user's own that
    // nobody else may enter, and never makes its folder inside someone
    // else's: a planted index there is not read either.
    void refusesUnsafeCacheFolders_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error");
        QTest::newRow("symbolic link") << "link"
                                       << "is a symbolic link";
        QTest::newRow("open to others") << "loose"
                                        << "its mode must be 0700";
        QTest::newRow("another user's") << "foreign"
                                        << "belongs to another user";
        QTest::newRow("inside another user's folder") << "foreign parent"
                                                      << "belongs to another user";
        QTest::newRow("a file") << "file"
                                << "is not a folder";
    }

    void refusesUnsafeCacheFolders()
    {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        // Stands for any user but the one running the test; the rows that use it run as root only.
        constexpr uid_t other = 65534;
        if (setup.startsWith("foreign") && ::geteuid() != 0)
            QSKIP("Needs root to give a folder to another user.");
        touch(home.filePath("Music/song.flac"));
        const QString folder = cache.filePath("orvane");
        const QString target = cache.filePath("elsewhere"); // where a link leads
        QVERIFY(QDir().mkpath(target));
        // The target is a private folder with mode 0700, so when a link to it is refused, the link
        // is the reason.
        QVERIFY(QFile::setPermissions(target,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The local variable hides the method of the same name, hence this->.
        std::string file = this->file();
        if (setup == "link") {
            QVERIFY(QFile::link(target, folder));
        } else if (setup == "loose") {
            QVERIFY(QDir().mkpath(folder));
            // Owned by the right user and a real folder; only the mode is too open.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0);
        } else if (setup == "foreign") {
            QVERIFY(QDir().mkpath(folder));
            // The mode is as required, so that only the owner is left as a reason to refuse.
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0700) == 0);
            QVERIFY(::chown(QFile::encodeName(folder).constData(), other, other) == 0);
        } else if (setup == "foreign parent") {
            // Open to all, but another user's: whatever is made in it, that
            // user may take away and put something else in its place.
            QVERIFY(QDir().mkpath(target + "/cache"));
            QVERIFY(::chmod(QFile::encodeName(target + "/cache").constData(), 0777) == 0);
            QVERIFY(::chown(QFile::encodeName(target + "/cache").constData(), other, other) == 0);
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0755) == 0);
            // The folder "orvane" does not exist in there, so the build would have to create it,
            // and must not.
            file = (target + "/cache/orvane/names.idx").toStdString();
        } else if (setup == "file") {
            touch(folder);
        }
        std::string message;
        QVERIFY(!NameIndex::build(root(), file, false, nullptr, &message));
        QVERIFY2(message.find(error.toStdString()) != std::string::npos, message.c_str());
        // An update has to refuse the folder for the same reason as a build, since it may write
        // there too.
        QVERIFY(!NameIndex::update(root(), file, {}, nullptr, &message));
        QVERIFY2(message.find(error.toStdString()) != std::string::npos, message.c_str());
        // Nothing may be left behind, neither through the link nor in the other user's folder. In
        // the rows without "cache" the second list is empty because the folder doesn't exist.
        QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 setup == "foreign parent" ? QStringList{"cache"} : QStringList{});
        QCOMPARE(QDir(target + "/cache").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{});

        // An index planted there, valid in every other way, is not read.
        if (setup == "link" || setup == "loose") {
            // Built in a proper place first and then copied. The copy that is refused has the same
            // bytes as the one that opens, so the place makes the difference.
            const std::string safe = cache.filePath("safe/names.idx").toStdString();
            QVERIFY(NameIndex::build(root(), safe, false, nullptr, nullptr));
            QVERIFY(QFile::copy(QString::fromStdString(safe), folder + "/names.idx"));
            QVERIFY(NameIndex::Reader::open(safe, root()));
            QVERIFY(!NameIndex::Reader::open(this->file(), root()));
        }
        ::chmod(QFile::encodeName(target).constData(), 0700);
    }

    // Without HOME the index goes to the cache folder of the home folder the
    // password database names, not to a place another user may have taken.
    void cacheFolderWithoutHome()
    {
        const QByteArray home = qgetenv("HOME"), xdg = qgetenv("XDG_CACHE_HOME");
        qunsetenv("HOME");
        qunsetenv("XDG_CACHE_HOME");
        // Called with both variables unset, so only the password database is left to name a home
        // folder.
        const std::string file = NameIndex::defaultFile();
        // Put back before the first check, since a failing check returns at once and the tests
        // that follow would run without HOME.
        qputenv("HOME", home);
        // A null value means the variable was not set, as opposed to set but empty, so it is then
        // left unset.
        if (!xdg.isNull())
            qputenv("XDG_CACHE_HOME", xdg);
        const passwd *pw = ::getpwuid(::geteuid());
        QVERIFY(pw && pw->pw_dir);
        // An account whose home is "/" gets a folder of its own below /tmp, with the user id in
        // its name: id 1000 gives "/tmp/orvane-1000/names.idx".
        if (std::string_view(pw->pw_dir) != "/")
            QCOMPARE(file, std::string(pw->pw_dir) + "/.cache/orvane/names.idx");
        else
            QCOMPARE(file, "/tmp/orvane-" + std::to_string(::geteuid()) + "/names.idx");
    }

    // From a terminal: orvane-mdfind --update writes the index, only for its
    // owner; under the name mdfind the program writes nothing.
    void updateFromTheTerminal()
    {
        touch(home.filePath("Music/song.flac"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME decides which tree is indexed and XDG_CACHE_HOME where the index goes. Both point
        // into the temporary folders, so the user's own index is not touched.
        env.insert("HOME", home.path());
        env.insert("XDG_CACHE_HOME", cache.path());
        p.setProcessEnvironment(env);
        p.start(ORVANE_BINARY_DIR "/libexec/mdfind", {"--update"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        // Not even the folder for the index may have been made under this name.
        QVERIFY(!QFileInfo::exists(cache.filePath("orvane")));

        p.start(ORVANE_BINARY_DIR "/libexec/orvane-mdfind", {"--update"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // The mask leaves the bits of user, group and others: 0700 for the folder here, and 0600
        // for the index below.
        QCOMPARE(QFileInfo(cache.filePath("orvane")).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QCOMPARE(QFileInfo(cache.filePath("orvane/names.idx")).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);

        // Answered from the index: a file added since is not there yet.
        touch(home.filePath("Music/later.flac"));
        // The missing "later.flac" is what shows the source of the answer, as a walk of the disk
        // would have found both files.
        p.start(ORVANE_BINARY_DIR "/libexec/mdfind", {"-name", "FLAC"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.readAllStandardOutput(), home.filePath("Music/song.flac").toUtf8() + "\n");
    }
};

QTEST_GUILESS_MAIN(NameIndexTest)
#include "NameIndexTest.moc"
