#include "ScriptedModel.h"

#include <sys/stat.h>

namespace {

QStringList paths(const QList<Server::Request> &requests)
{
    QStringList out;
    for (const auto &request : requests)
        out << request.path;
    return out;
}

// Whether a process of ours has `argument` on its command line.
bool running(const QString &argument)
{
    const QByteArray wanted = argument.toLocal8Bit();
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

} // namespace

// Questions end to end against the scripted agents server: the run, its
// events and tool calls, follow-ups, Stop and New Search.
class ConversationTest : public QObject {
    Q_OBJECT

    ScriptedModel f;

    void waitUntilIdle() { QTRY_VERIFY_WITH_TIMEOUT(!f.model->isWorking(), patience); }
    // Return, then wait until the request or run it starts has ended (the
    // stored session is read first, so a run starts a moment later).
    void submitAndWait()
    {
        QSignalSpy working(f.model.get(), &FinderModel::isWorkingChanged);
        f.model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(working.count() >= 2, patience);
    }

private slots:
    void init()
    {
        QVERIFY(f.dir.isValid());
        f.setUp();
    }
    void cleanup() { f.tearDown(); }

    // One question from Return to the end of its run, with every field change
    // in the order the views see it.
    void questionEndToEnd()
    {
        f.signedIn();
        const QString pdf = homeFile("docs/march.pdf");
        f.server->route("/runs/stream",
                        Server::sse({text("Found "), text("one."),
                                     Server::event("updates", Server::toolCalls({{"show_results", {}}})),
                                     appTool("i1", "show_results",
                                             {{"title", "March PDFs"},
                                              {"files", QJsonArray{QJsonObject{{"path", pdf}, {"note", "March"}}}}})}));
        f.server->route("/runs/stream", Server::sse({text(" Done")}));
        f.type("  PDFs from last March ");
        ChangeLog log(*f.model);

        submitAndWait();

        QCOMPARE(log.changes,
                 (QStringList{"IsWorking", "Status", "Question", "Query", // Return, then the run
                              "Session", "Answer", "Status", "Answer",    // first stream
                              "Answer", "Status",                         // a break, "Showing results"
                              "Results", "ResultsTitle",                  // show_results
                              "Answer", "Status", "IsWorking"}));         // resumed run, end
        QCOMPARE(f.model->question(), QString("PDFs from last March"));
        QCOMPARE(f.model->answer(), QString("Found one.\n\n Done"));
        QCOMPARE(f.model->status(), std::nullopt);
        QCOMPARE(f.model->error(), std::nullopt);
        QCOMPARE(f.model->session(), std::optional<QString>("thread-1"));
        QCOMPARE(f.model->resultsTitle(), QString("March PDFs"));
        QCOMPARE(f.model->results().size(), 1);
        QCOMPARE(f.model->results()[0].note, std::optional<QString>("March"));
        QCOMPARE(f.model->query(), QString());

        const auto runs = f.server->requestsTo("/runs/stream");
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0].json()["input"].toObject()["messages"].toArray()[0].toObject()["content"].toString(),
                 QString("PDFs from last March"));
        const QJsonObject answer = runs[1].json()["command"].toObject()["resume"].toObject()["i1"].toObject();
        QVERIFY2(QJsonDocument(answer).toJson().contains("The list shows 1 files."), QJsonDocument(answer).toJson());
    }

    void followUpsContinueTheThreadUntilNewSearch()
    {
        f.signedIn();
        f.type("first");
        submitAndWait();
        QCOMPARE(f.model->session(), std::optional<QString>("thread-1"));

        f.type("second");
        QCOMPARE(f.model->resultsTitle(), QString()); // no name search in a conversation
        submitAndWait();
        QCOMPARE(f.model->question(), QString("second"));

        f.model->setError(QString("old"));
        f.model->setAnswer("shown");
        ChangeLog log(*f.model);
        f.model->newSearch();
        QCOMPARE(log.changes, (QStringList{"Session", "Question", "Answer", "Error", "FocusRequest"}));
        QVERIFY(!f.model->inChat());

        f.server->threadId = "thread-2";
        f.type("third");
        submitAndWait();
        QCOMPARE(paths(f.server->requests()),
                 (QStringList{"/agent/threads", "/agent/threads/thread-1/runs/stream",
                              "/agent/threads/thread-1/runs/stream", "/agent/threads",
                              "/agent/threads/thread-2/runs/stream"}));
    }

    void returnDoesNothingWhenBlankOrWorking()
    {
        f.signedIn();
        f.type("   ");
        f.model->submit();
        f.server->route("/runs/stream", Server::sse({text("a"), Server::pause(60000)}));
        f.type("question");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->answer(), QString("a"), patience);
        f.type("again");
        f.model->submit();
        QTest::qWait(200);
        QCOMPARE(f.server->requestsTo("/runs/stream").size(), 1);
        QCOMPARE(f.model->question(), QString("question"));
        f.model->stop();
    }

    // With a remote server the stored session is read before the run
    // starts; stopping in that moment asks nothing, and text typed in it stays.
    void stopOrTypeWhileTheSessionIsRead()
    {
        f.signedIn();
        f.type("q");
        f.model->submit();
        f.model->stop();
        QTest::qWait(500);
        QVERIFY(f.server->requests().isEmpty());
        QVERIFY(!f.model->isWorking());
        QCOMPARE(f.model->query(), QString("q"));

        QSignalSpy working(f.model.get(), &FinderModel::isWorkingChanged);
        f.model->submit();
        f.type("typed meanwhile");
        QTRY_VERIFY_WITH_TIMEOUT(working.count() >= 2, patience);
        QCOMPARE(f.model->question(), QString("q"));
        QCOMPARE(f.model->query(), QString("typed meanwhile"));
    }

    // With a remote server the stored session is read first, but the question
    // is under way from Return on: working with its status (so Stop shows and
    // a picture waits for it), a second Return refused, and no name search
    // from what is typed meanwhile.
    void workingFromReturnWhileTheSessionIsRead()
    {
        Spotlight::setProgram(f.dir.filePath("no-such-program"));
        f.signedIn();
        f.server->route("/runs/stream", Server::sse({text("Done.")}));
        const QList<FileItem> shown = itemsFor({homeFile("kept.txt")});
        f.model->setResults(shown);
        f.model->setResultsTitle("File names");
        f.type("q");
        QSignalSpy working(f.model.get(), &FinderModel::isWorkingChanged);
        f.model->submit();
        QVERIFY(f.model->isWorking());
        QCOMPARE(f.model->status(), std::optional<QString>("Starting the search"));
        f.model->submit();
        f.type("typed meanwhile");
        QTRY_COMPARE_WITH_TIMEOUT(working.count(), 2, patience);
        QCOMPARE(f.model->answer(), QString("Done."));
        QCOMPARE(f.server->requestsTo("/runs/stream").size(), 1);
        QTest::qWait(400); // past the name search's pause
        QCOMPARE(f.model->results(), shown);
        QCOMPARE(f.model->resultsTitle(), QString("File names"));
    }

    // A stopped run, whenever it winds down, never ends the question asked
    // right after the Stop.
    void aStoppedRunLeavesTheNextQuestionAlone()
    {
        f.signedIn();
        f.server->route("/runs/stream", Server::sse({text("first"), Server::pause(60000)}));
        f.server->route("/runs/stream", Server::sse({text("second"), Server::pause(60000)}));
        f.type("one");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->answer(), QString("first"), patience);
        f.model->stop();
        ChangeLog log(*f.model);
        f.type("two");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->answer(), QString("second"), patience);
        QTRY_COMPARE_WITH_TIMEOUT(f.server->abandonedStreams(), 1, patience);
        QCOMPARE(log.changes.count("IsWorking"), 1);
        QVERIFY(f.model->isWorking());
        QCOMPARE(f.model->question(), QString("two"));
        f.model->stop();
    }

    // Stopping mid-stream aborts the request; what the run sends afterwards,
    // and its cancellation, change nothing; a new question works at once.
    void stopDuringAStream()
    {
        f.signedIn();
        f.server->route("/runs/stream", Server::sse({text("early"), Server::pause(1500), text(" late")}));
        f.type("question");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->answer(), QString("early"), patience);

        ChangeLog log(*f.model);
        f.model->stop();
        QCOMPARE(log.changes, (QStringList{"IsWorking"}));
        QTRY_COMPARE_WITH_TIMEOUT(f.server->abandonedStreams(), 1, patience);
        QTest::qWait(2000);
        QCOMPARE(log.changes, (QStringList{"IsWorking"}));
        QCOMPARE(f.model->answer(), QString("early"));
        QCOMPARE(f.model->error(), std::nullopt);
        QCOMPARE(f.model->question(), QString("question"));

        f.type("next");
        submitAndWait();
        QCOMPARE(f.model->question(), QString("next"));
        QCOMPARE(f.model->error(), std::nullopt);
    }

    // Stopping while a local tool's program runs stops the program too.
    void stopEndsALocalProgram()
    {
        f.signedIn();
        const QString fifo = QDir::home().filePath("never-written");
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0); // grep waits on it for good
        f.server->route("/runs/stream",
                        Server::sse({Server::event(
                                "updates",
                                Server::interrupts({{"i1",
                                                     QJsonObject{{"mac", "execute"},
                                                                 {"command", "grep needle '" + fifo + "'"}}}}))}));
        f.type("q");
        f.model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(running(fifo), patience);
        f.model->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!running(fifo), patience);
        QCOMPARE(f.model->error(), std::nullopt);
        QCOMPARE(f.server->requestsTo("/runs/stream").size(), 1); // nothing was resumed
    }

    // A pending card is refused by stop: the file stays, the tool call
    // reports the refusal, and nothing of the stale run reaches the model.
    void stopWithAPendingCard()
    {
        f.signedIn();
        const QString file = homeFile("keep.txt", "mine");
        f.server->route("/runs/stream",
                        Server::sse({text("Trashing."), appTool("i1", "trash_files", {{"paths", QJsonArray{file}}})}));
        f.server->route("/runs/stream", Server::sse({text(" resumed")}));
        f.type("trash it");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->confirmations().size(), 1, patience);

        ChangeLog log(*f.model);
        f.model->stop();
        QCOMPARE(log.changes, (QStringList{"IsWorking", "Confirmations"}));
        QVERIFY(f.model->confirmations().isEmpty());
        QTest::qWait(1000);
        QCOMPARE(log.changes, (QStringList{"IsWorking", "Confirmations"}));
        QCOMPARE(contents(file), QByteArray("mine"));
        QCOMPARE(f.model->answer(), QString("Trashing."));
        QCOMPARE(f.model->error(), std::nullopt);
        QVERIFY(f.desktop->trashed.isEmpty());
    }

    void failuresEndTheRun_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("offersSetup");
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"The agent is down."})") << "The agent is down."
                                      << false;
        // Only the server's sign-in answer (401 with WWW-Authenticate) leads
        // to sign-in, not an error that merely reads like it.
        QTest::newRow("an error worded like sign-in") << 500 << QByteArray(R"({"error":"Sign in to search with AI."})")
                                                      << "Sign in to search with AI." << false;
        // A server without a model says which setting is missing: Preferences can set it.
        const QString noModel = QStringLiteral("No model name is set for the agents server. Set ORVANE_MODEL in "
                                               "~/.config/orvane/agents.env.");
        QTest::newRow("no model") << 200
                                  << "event: error\ndata: {\"error\":\"Error\",\"message\":\"" + noModel.toUtf8()
                        + "\"}\n\n"
                                  << noModel << true;
        QTest::newRow("a stream error") << 200
                                        << QByteArray("event: error\ndata: {\"message\":\"The model timed out.\"}\n\n")
                                        << "The model timed out." << false;
    }

    void failuresEndTheRun()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        QFETCH(bool, offersSetup);
        f.signedIn();
        const QByteArray type = status == 200 ? "text/event-stream" : "application/json";
        f.server->route("/runs/stream", Server::reply(status, body, {{"Content-Type", type}}));
        f.type("q");
        submitAndWait();
        QCOMPARE(f.model->error(), std::optional<QString>(error));
        QCOMPARE(f.model->errorOffersSetup(), offersSetup);
        QCOMPARE(f.model->status(), std::nullopt);
        QCOMPARE(f.model->signIn(), std::nullopt);
    }

    void localServerNeedsNoSignIn()
    {
        useInfo(f.dir.filePath("Local.json"), {});
        f.type("question");
        f.model->submit();
        QVERIFY(f.model->isWorking());
        QCOMPARE(f.model->signIn(), std::nullopt);
        QCOMPARE(f.model->status(), std::optional<QString>("Starting the search"));
        f.model->stop();
        QVERIFY(!f.model->isWorking());
    }
};

QTEST_GUILESS_MAIN(ConversationTest)
#include "ConversationTest.moc"
