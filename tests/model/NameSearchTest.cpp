/*
 * Covers the search that runs while the user types, and what typing and Return do in each mode of
 * the model. A shell script stands in for the search program and logs each text, so tests compare
 * the log as well as the model's rows and title. The modes test adds a scripted agent server and
 * tells what Return did from the requests that reach it. The script is set once for the class,
 * while the log, the configuration, the desktop and the model are renewed before each test.
 */
#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "model/FinderModel.h"
#include "tools/Spotlight.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Server = ScriptedAgentServer;

// The name-search program is replaced by a script that logs each search and
// prints the home folder's files whose names contain the text; a text
// beginning with "slow" makes it wait first.
class NameSearchTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared before the model, so it is destroyed after it; the model is built on this object.
    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;

    QString log() const { return dir.filePath("searches.log"); }
    QStringList searches() const { return QString::fromUtf8(contents(log())).split('\n', Qt::SkipEmptyParts); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString script = dir.filePath("mdfind");
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Arguments are read by position: $2 is the folder after -onlyin and $4 the text after
        // -name. The text is logged before the sleep, so a test can see that a slow search has
        // started while its answer is still pending.
        file.write("#!/bin/sh\n"
                   "# -onlyin DIR -name TEXT\n"
                   "echo \"$4\" >> '"
                   + log().toUtf8()
                   + "'\n"
                     "case \"$4\" in slow*) sleep 1 ;; esac\n"
                     "exec find \"$2\" -type f -name \"*$4*\"\n");
        // Closing writes out the buffered text, and a file still open for writing could not be
        // executed on Linux.
        file.close();
        // A newly created file is not executable, so the owner's execute permission has to be
        // added before the search can start it.
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        Spotlight::setProgram(script);
    }

    void init()
    {
        QFile::remove(log());
        // Written before each test because modes() points this same file at its own server.
        useInfo(dir.filePath("Info.json"), {});
        desktop = std::make_unique<FakeDesktopServices>();
        model = std::make_unique<FinderModel>(*desktop);
    }

    void cleanup()
    {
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
        QVERIFY(titled.wait(patience));

        // Exactly one search, with the outer blanks removed: "  report\n" has to reach the script
        // as "report".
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

    void blankQueryEmptiesWithoutSearching()
    {
        model->setResults(itemsFor({homeFile("x.txt")}));
        model->setResultsTitle("File names");
        model->setQuery(" \n\t ");
        // Checked at once, so clearing may not depend on a timer or on an answer from the script.
        QVERIFY(model->results().isEmpty());
        QCOMPARE(model->resultsTitle(), QString());
        QTest::qWait(400);
        QVERIFY(searches().isEmpty());
    }

    void fastTypingSearchesOnce()
    {
        homeFile("notes.txt");
        QSignalSpy titled(model.get(), &FinderModel::resultsTitleChanged);
        model->setQuery("no");
        // Follows without a turn of the event loop, so the search for "no" has to be dropped
        // before it starts and the log holds "notes" alone.
        model->setQuery("notes");
        QVERIFY(titled.wait(patience));
        // Gives a second, unwanted search time to show up in the log.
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
        model->setQuery("");
        // Longer than the script's one-second sleep, so the overtaken search has had time to
        // answer before the checks.
        QTest::qWait(1500);
        QVERIFY(model->results().isEmpty());
        QCOMPARE(model->resultsTitle(), QString());
        for (const QVariantList &change : changes)
            QVERIFY(change.at(0).value<FinderModel::Field>() != FinderModel::Field::ResultsTitle);
    }

    void equalQueryRunsNothing()
    {
        const QString file = homeFile("same.txt");
        model->setQuery("same");
        QTRY_COMPARE_WITH_TIMEOUT(model->results().size(), 1, patience);
        // Set only after the first search has delivered its row, because typing clears the
        // highlight; the repeated query must leave it alone.
        model->setSelection(file);
        // Created after the first search, so it records only what the repeated calls cause, which
        // has to be nothing.
        QSignalSpy changes(model.get(), &FinderModel::fieldChanged);
        model->setQuery("same");
        model->setResults(itemsFor({file}));
        QTest::qWait(400);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(searches().size(), 1);
        QCOMPARE(model->selection(), std::optional<QString>(file));
    }

    // What typing and Return do in each mode. Return goes to the scripted
    // server, so the request it makes tells what it did.
    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("typingSearches");
        QTest::addColumn<QString>("returnRequests"); // the last request Return made, "" for none

        // No session is set in this row, so the run goes to thread-1, a name the test never
        // supplies; the conversation row sets "earlier" and expects that name in the path.
        QTest::newRow("name search") << "name search" << true << "/agent/threads/thread-1/runs/stream";
        QTest::newRow("running") << "running" << false << "";
        QTest::newRow("conversation") << "conversation" << false << "/agent/threads/earlier/runs/stream";
        QTest::newRow("e-mail step") << "email" << false << "/auth/email/start";
        QTest::newRow("code step") << "code" << false << "/auth/email/verify";
    }

    void modes()
    {
        QFETCH(QString, mode);
        QFETCH(bool, typingSearches);
        QFETCH(QString, returnRequests);

        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        QCoro::waitFor(Account::save("token", "ann@example.com"));
        const QString file = homeFile("mode.txt");
        model->setResults(itemsFor({file}));
        // A mode is entered by setting one field of the model directly; "name search" sets none
        // and keeps the state of a new model.
        if (mode == "running")
            model->setWorking(true);
        else if (mode == "conversation")
            model->setSession(QString("earlier"));
        else if (mode == "email")
            model->setSignIn(FinderModel::SignIn::enterEmail());
        else if (mode == "code")
            model->setSignIn(FinderModel::SignIn::enterCode("ann@example.com"));
        // Both sign-in steps and a run in progress count as chat too, not just an open
        // conversation.
        QCOMPARE(model->inChat(), mode != "name search");

        // Typing clears the highlight in every mode; only outside a chat it searches.
        model->setSelection(file);
        model->setQuery("mode");
        QCOMPARE(model->selection(), std::nullopt);
        // Outside a chat the script's log proves the search; in a chat the row set above has to
        // stay in place.
        if (typingSearches)
            QTRY_COMPARE_WITH_TIMEOUT(searches(), QStringList{"mode"}, patience);
        else
            QCOMPARE(model->results(), itemsFor({file}));

        // Return with a highlighted row opens it, whatever the mode.
        model->setSelection(file);
        model->submit();
        // The highlighted file goes to the desktop object and nothing to the server, even while a
        // run is in progress or a sign-in step is open.
        QCOMPARE(desktop->opened, QList<QUrl>{QUrl::fromLocalFile(file)});
        QVERIFY(server.requests().isEmpty());

        // Without one it does what the mode says.
        model->setSelection(std::nullopt);
        model->submit();
        if (returnRequests.isEmpty()) {
            // A request that is never made gives no signal, so the test waits briefly before
            // checking that there is none.
            QTest::qWait(300);
            QVERIFY(server.requests().isEmpty());
        } else {
            // Only the last request is compared, so Return may make others before it. The
            // emptiness check comes first because last() needs a non-empty list.
            QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty() && server.requests().last().path == returnRequests,
                                     patience);
        }
        // The server is local to this function, so the work Return started has to end before it is
        // destroyed. In the "running" row the test itself set the working state and nothing ends
        // it, so that row is let through.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isWorking() || mode == "running", patience);
        // If typing started a search, it is still the only one: Return must not have started a
        // second.
        if (!searches().isEmpty())
            QCOMPARE(searches(), QStringList{"mode"});
    }

    void fileItemIdentityAndEquality()
    {
        // In a URL a space is normally encoded and # starts a fragment, so this name shows that
        // id() gives back the plain local path.
        const QUrl url = QUrl::fromLocalFile("/data/a b#1.txt");
        const FileItem plain{url, std::nullopt, std::nullopt};
        const FileItem noted{url, QString("why"), std::nullopt};
        QCOMPARE(plain.id(), QString("/data/a b#1.txt"));
        QCOMPARE(noted.id(), plain.id());
        // The id ignores the note but equality includes it, so two rows for the same file can
        // still differ.
        QVERIFY(!(plain == noted));
        QVERIFY(plain == (FileItem{url, std::nullopt, std::nullopt}));
    }
};

QTEST_GUILESS_MAIN(NameSearchTest)
#include "NameSearchTest.moc"
