/*
 * Drives the search that runs while the user types, from setQuery() through an external script to
 * the model's rows and title. Before each test the log is removed and a new model built; the
 * script is installed once for the class. The log shows which searches really ran, so tests that
 * expect none wait a fixed time before reading it. Files in the home folder stay from one test to
 * the next, so a new test needs file names that the other queries do not match.
 */
#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"

#include "model/FinderModel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The instant name search, with the name-search program replaced by a script
// (see useNameSearchScript).
class NameSearchTaskTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;

    QString log() const { return dir.filePath("searches.log"); }
    // The script ends each text with a newline, so "notes\n" gives one entry, and a log that does
    // not exist yet gives an empty list.
    QStringList searches() const { return QString::fromUtf8(contents(log())).split('\n', Qt::SkipEmptyParts); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(useNameSearchScript(dir.filePath("mdfind"), log()));
    }

    void init()
    {
        // The script appends to the log, so without this searches() would still return the
        // previous test's texts.
        QFile::remove(log());
        useInfo(dir.filePath("Info.json"), {});
        desktop = std::make_unique<FakeDesktopServices>();
        model = std::make_unique<FinderModel>(*desktop);
    }

    void cleanup()
    {
        // The model goes first because it was built on the desktop object and may still use it.
        model.reset();
        desktop.reset();
    }

    void matchesAndNoMatches_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found"); // relative to home, newest first
        QTest::addColumn<QString>("title");
        QTest::newRow("matches, newest first") << "  report\n"
                                               << QStringList{"b/report-new.txt", "a/report-old.txt"} << "File names";
        QTest::newRow("no match") << "zebra" << QStringList() << "No file names match. Press Return to ask AI.";
    }

    void matchesAndNoMatches()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        QFETCH(QString, title);
        const QString old = homeFile("a/report-old.txt");
        homeFile("b/report-new.txt");
        QFile(old).setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime);
        QSignalSpy titled(model.get(), &FinderModel::resultsTitleChanged);

        model->setQuery(query);
        // wait() counts only signals that arrive after it starts, so this also requires the title
        // to be set later than the return of setQuery().
        QVERIFY(titled.wait(patience));

        QCOMPARE(searches(), QStringList{query.trimmed()});
        QStringList ids;
        for (const FileItem &item : model->results()) {
            ids << QDir::home().relativeFilePath(item.id());
            QCOMPARE(item.note, std::nullopt);
            QVERIFY(item.modified.has_value());
        }
        QCOMPARE(ids, found);
        QCOMPARE(model->resultsTitle(), title);
    }

    // The program's first fifty answers (it lists newest first), no more.
    void atMostFiftyMatches()
    {
        QStringList all;
        // The script prints all 52 matches, so the cut to fifty has to happen on the reading side.
        for (int i = 0; i < 52; ++i)
            all << homeFile(QString("many/match-%1.txt").arg(i));
        QSignalSpy titled(model.get(), &FinderModel::resultsTitleChanged);
        model->setQuery("match-");
        QVERIFY(titled.wait(patience));
        QCOMPARE(model->results().size(), 50);
        for (const FileItem &item : model->results())
            QVERIFY(all.contains(item.id()));
    }

    void blankQueryEmptiesWithoutSearching()
    {
        model->setResults(itemsFor({homeFile("x.txt")}));
        model->setResultsTitle("File names");
        model->setQuery(" \n\t ");
        // Checked without returning to the event loop: a blank query has to clear the rows and the
        // title within setQuery() itself.
        QVERIFY(model->results().isEmpty());
        QCOMPARE(model->resultsTitle(), QString());
        // Nothing signals that a search did not start, so a delayed one gets time to reach the
        // log.
        QTest::qWait(400);
        QVERIFY(searches().isEmpty());
    }

    void fastTypingSearchesOnce()
    {
        homeFile("notes.txt");
        QSignalSpy titled(model.get(), &FinderModel::resultsTitleChanged);
        model->setQuery("no");
        // The event loop does not run between the two calls, so "no" is replaced before a delayed
        // search for it can start.
        model->setQuery("notes");
        QVERIFY(titled.wait(patience));
        QTest::qWait(400);
        QCOMPARE(searches(), QStringList{"notes"});
        QCOMPARE(model->results().size(), 1);
    }

    // A search overtaken by the next keystroke never writes, even when its
    // program has already answered by then.
    void overtakenSearchWritesNothing()
    {
        homeFile("slow-one.txt");
        QSignalSpy changes(model.get(), &FinderModel::fieldChanged);
        model->setQuery("slow");
        QTRY_COMPARE_WITH_TIMEOUT(searches(), QStringList{"slow"}, patience); // the program runs
        // The script logs the text before it sleeps, so at this point the search is running and
        // has not answered yet.
        model->setQuery("");
        // Outlasts the script's one-second sleep, so a late answer would have arrived by the
        // checks below.
        QTest::qWait(1500);
        QVERIFY(model->results().isEmpty());
        QCOMPARE(model->resultsTitle(), QString());
        // The final title alone would miss one that was written and then cleared again; the
        // recorded changes would show it.
        for (const QVariantList &change : changes)
            QVERIFY(change.at(0).value<FinderModel::Field>() != FinderModel::Field::ResultsTitle);
    }

    void equalQueryRunsNothing()
    {
        const QString file = homeFile("same.txt");
        model->setQuery("same");
        QTRY_COMPARE_WITH_TIMEOUT(model->results().size(), 1, patience);
        model->setSelection(file);
        QSignalSpy changes(model.get(), &FinderModel::fieldChanged);
        model->setQuery("same");
        // The list is built anew from the path, so staying silent here depends on items comparing
        // equal by value.
        model->setResults(itemsFor({file}));
        QTest::qWait(400);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(searches().size(), 1);
        QCOMPARE(model->selection(), std::optional<QString>(file));
    }
};

QTEST_GUILESS_MAIN(NameSearchTaskTest)
#include "NameSearchTaskTest.moc"
