#include "libexec/NameIndex.h"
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

#include <sys/stat.h>
#include <xxhash.h>

#include <mutex>
#include <set>

namespace {

using Paths = std::set<std::string>;

Paths collect(const std::function<void(const NameSink &)> &search)
{
    Paths paths;
    std::mutex lock;
    search([&](std::string_view lines, std::size_t) {
        std::lock_guard guard(lock);
        std::size_t at = 0;
        while (at < lines.size()) {
            const std::size_t end = lines.find('\n', at);
            paths.emplace(lines.substr(at, end - at));
            at = end + 1;
        }
        return true;
    });
    return paths;
}

Paths walk(const std::string &folder, const std::string &text)
{
    Paths all = collect([&](const NameSink &sink) { TreeWalk::search(folder, NameFold::fold(text), sink); });
    // The index leaves hidden items out; so does every caller of the search.
    std::erase_if(all, [](const std::string &p) { return p.find("/.") != std::string::npos; });
    return all;
}

Paths fromIndex(const std::string &file, const std::string &root, const std::string &folder, const std::string &text)
{
    const auto index = NameIndex::Reader::open(file, root);
    if (!index)
        return {"<no index>"};
    Paths paths{"<not covered>"};
    paths = collect([&](const NameSink &sink) {
        if (!index->search(folder, NameFold::fold(text), sink))
            sink("<not covered>\n", 1);
    });
    return paths;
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
    QRandomGenerator random(seed);
    const QStringList stems{"Report", "résumé", "photo", "IMG_", "Straße", "notes", "draft", "ÉTÉ", "data", "x"};
    const QStringList exts{".pdf", ".txt", ".jpg", "", ".tar.gz", ".md"};
    QStringList folders{root};
    for (int i = 0; i < 120; ++i) {
        const QString parent = folders[random.bounded(folders.size())];
        const QString name = (random.bounded(8) == 0 ? QStringLiteral(".") : QString())
                + stems[random.bounded(stems.size())] + QString::number(i);
        QDir().mkpath(parent + QLatin1Char('/') + name);
        folders << parent + QLatin1Char('/') + name;
    }
    for (int i = 0; i < 1500; ++i) {
        const QString parent = i < 300 ? folders[1] : folders[random.bounded(folders.size())];
        touch(parent + QLatin1Char('/') + stems[random.bounded(stems.size())] + QString::number(i)
              + exts[random.bounded(exts.size())]);
    }
    touch(folders[9] + QStringLiteral("/Quokka sighting.txt")); // a letter found nowhere else
    QFile::link(root, folders[5] + QStringLiteral("/loop-link"));
    QFile::link(QStringLiteral("/nonexistent"), folders[6] + QStringLiteral("/dangling report"));
}

const std::vector<std::string> fragments{"",     "r",     "report", "RESUME",          "résumé", "strasse", "ete",
                                         ".txt", "img_1", "7",      "nothing-matches", "link",   "quokka"};

} // namespace

class NameIndexTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QTemporaryDir cache;
    std::string root() const { return NameSearch::cleanPath(home.path().toStdString()); }
    std::string file() const { return cache.filePath("orvane/names.idx").toStdString(); }

    void verifySameAsWalk(const std::string &folder)
    {
        for (const std::string &text : fragments) {
            const Paths expected = walk(folder, text);
            const Paths actual = fromIndex(file(), root(), folder, text);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("\"%1\" below %2: %3 from the index, %4 from the walk")
                                         .arg(QString::fromStdString(text), QString::fromStdString(folder))
                                         .arg(actual.size())
                                         .arg(expected.size())));
        }
    }

private slots:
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
        QVERIFY2(NameIndex::build(root(), file(), false, &stats, &error), error.c_str());
        QVERIFY(stats.written);
        const std::string inner =
                (QDir(home.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0)).toStdString();
        verifySameAsWalk(root());
        verifySameAsWalk(root() + "/" + inner);

        // Changes deep and shallow; untouched folders are reused.
        touch(home.filePath("new report.pdf"));
        const QString some =
                QDir(home.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot).value(2).absoluteFilePath();
        QVERIFY(QDir().mkpath(some + "/fresh/deeper"));
        touch(some + "/fresh/deeper/Résumé final.txt");
        const QStringList files = QDir(some).entryList(QDir::Files);
        if (!files.isEmpty()) {
            QVERIFY(QFile::rename(some + "/" + files[0], some + "/renamed-report"));
            QVERIFY(QFile::remove(some + "/renamed-report") || true);
        }
        // Folder times within the last seconds are not trusted: age them so
        // that reuse is exercised.
        sleep(3);
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error));
        verifySameAsWalk(root());
        touch(some + "/fresh/another report");
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error));
        QVERIFY(stats.foldersRead < stats.folders / 4);
        verifySameAsWalk(root());

        // Nothing changed: nothing read again or written.
        sleep(3);
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error));
        QVERIFY(NameIndex::build(root(), file(), true, &stats, &error));
        QCOMPARE(stats.foldersRead, std::size_t(0));
        QVERIFY(!stats.written);
    }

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
            bytes[bytes.size() * 2 / 3] = static_cast<char>(bytes[bytes.size() * 2 / 3] ^ 0x20);
        } else if (damage == "header") {
            bytes[20] = static_cast<char>(bytes[20] ^ 1);
        } else if (damage == "version") {
            // A well-formed header of another version.
            NameIndexFormat::Header h;
            std::memcpy(&h, bytes.constData(), sizeof h);
            h.version += 1;
            h.headerHash = 0;
            h.headerHash = XXH3_64bits(&h, sizeof h);
            std::memcpy(bytes.data(), &h, sizeof h);
        } else if (damage == "empty") {
            bytes.clear();
        }
        f.resize(0);
        f.seek(0);
        f.write(bytes);
        f.close();
        if (damage == "mode")
            ::chmod(f.encodeName(path).constData(), 0622);

        QVERIFY(!NameIndex::Reader::open(file(), root()));
        QCOMPARE(!NameIndex::Reader::open(file(), root(), NameIndex::Reader::Check::Structure), queriesNotice);
        NameIndex::BuildStats stats;
        QVERIFY(NameIndex::build(root(), file(), true, &stats, nullptr));
        QVERIFY(stats.written);
        QCOMPARE(stats.foldersRead, stats.folders);
        QVERIFY(NameIndex::Reader::open(file(), root()));
        QCOMPARE(QFileInfo(path).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        verifySameAsWalk(root());
    }

    // Created, renamed and deleted items appear in and leave the index
    // while the keeper runs; the periodic refresh catches folders beyond the
    // watch budget.
    void keeperFollowsChanges_data()
    {
        QTest::addColumn<int>("budget");
        QTest::addColumn<int>("periodMs");
        QTest::newRow("watched") << 64 << 600000;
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
        QTRY_VERIFY_WITH_TIMEOUT(keeper.refreshCount() >= 1, 30000);
        QVERIFY(keeper.watchCount() <= std::size_t(budget));

        const std::string deep = root() + "/Documents/Projects/";
        auto found = [&](const std::string &text) { return fromIndex(file(), root(), root(), text); };
        touch(home.filePath("Documents/Projects/Quarterly Plan.ods"));
        QTRY_COMPARE_WITH_TIMEOUT(found("quarterly"), Paths{deep + "Quarterly Plan.ods"}, 20000);
        QVERIFY(QFile::rename(home.filePath("Documents/Projects/Quarterly Plan.ods"),
                              home.filePath("Documents/Projects/Annual Plan.ods")));
        QTRY_COMPARE_WITH_TIMEOUT(found("plan"), Paths{deep + "Annual Plan.ods"}, 20000);
        QVERIFY(QFile::remove(home.filePath("Documents/Projects/Annual Plan.ods")));
        QTRY_COMPARE_WITH_TIMEOUT(found("plan"), Paths{}, 20000);
        QVERIFY(QDir().mkpath(home.filePath("Documents/Projects/New Folder")));
        touch(home.filePath("Documents/Projects/New Folder/inside.txt"));
        QTRY_COMPARE_WITH_TIMEOUT(found("inside"), Paths{deep + "New Folder/inside.txt"}, 20000);
        keeper.stop();
        QVERIFY(keeper.watchCount() <= std::size_t(budget));
    }

    // From a terminal: orvane-mdfind --update writes the index, only for its
    // owner; under the name mdfind the program writes nothing.
    void updateFromTheTerminal()
    {
        touch(home.filePath("Music/song.flac"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CACHE_HOME", cache.path());
        p.setProcessEnvironment(env);
        p.start(ORVANE_BINARY_DIR "/libexec/mdfind", {"--update"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(!QFileInfo::exists(cache.filePath("orvane")));

        p.start(ORVANE_BINARY_DIR "/libexec/orvane-mdfind", {"--update"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(QFileInfo(cache.filePath("orvane")).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
        QCOMPARE(QFileInfo(cache.filePath("orvane/names.idx")).permissions() & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser);

        // Answered from the index: a file added since is not there yet.
        touch(home.filePath("Music/later.flac"));
        p.start(ORVANE_BINARY_DIR "/libexec/mdfind", {"-name", "FLAC"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.readAllStandardOutput(), home.filePath("Music/song.flac").toUtf8() + "\n");
    }
};

QTEST_GUILESS_MAIN(NameIndexTest)
#include "NameIndexTest.moc"
