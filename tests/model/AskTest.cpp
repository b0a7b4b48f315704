/*
 * Drives FinderModel the way the window does, by setting the query and calling submit(), stop(),
 * newSearch() or signOut(), while a scripted server plays the agent. A test queues the replies for
 * a route first, then submits, then compares the model's fields, the order of their changes and
 * the requests the server received. An interrupt in a stream makes the model run a tool and send
 * the result back in a second run on the same route. init() gives each test a fresh server, model,
 * home folder and empty account, so signedIn() has to come before any question that needs a
 * session.
 */
#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "model/FinderModel.h"
#include "platform/Settings.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using Server = ScriptedAgentServer;

namespace {

// One piece of the answer as the agent streams it; the model joins the pieces in the order they
// arrive.
Server::Piece text(const QString &piece)
{
    return Server::event("messages", Server::aiText(piece));
}
// Ends a run with a request for an app tool. The id matters: the resumed run carries the tool's
// result under the same id, as questionEndToEnd checks with "i1".
Server::Piece appTool(const QString &id, const QString &tool, const QJsonObject &arguments)
{
    return Server::event(
            "updates",
            Server::interrupts({{id, QJsonObject{{"mac", "mcp"}, {"tool", tool}, {"arguments", arguments}}}}));
}

// Reduces the requests to their paths, so that one comparison covers their number, order and
// thread ids.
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
        // The arguments in cmdline are separated by NUL bytes, and a whole one has to match. A
        // shell holding the path inside a longer command string therefore doesn't count, but grep
        // with the path as its own argument does. Entries of /proc that aren't numbers are passed
        // over, and so is a process that ended before its file could be opened.
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (pid.toInt() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted))
            return true;
    }
    return false;
}

} // namespace

// Questions end to end against the scripted agents server, and the sign-in
// flow with the real keyring of the test's private session.
class AskTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared in the order they are built: the model comes last because it uses the desktop and
    // talks to the server.
    std::unique_ptr<Server> server;
    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;

    // Blocks until the account is stored, so that a submit() right after it finds the session.
    void signedIn() { QCoro::waitFor(Account::save("token-1", "ann@example.com")); }
    std::optional<QString> storedToken() { return QCoro::waitFor(Account::token()); }
    // Replaces the whole query, as if the field had been cleared before typing.
    void type(const QString &text) { model->setQuery(text); }
    void waitUntilIdle() { QTRY_VERIFY_WITH_TIMEOUT(!model->isWorking(), patience); }
    // Return, then wait until the request or run it starts has ended (the
    // stored session is read first, so a run starts a moment later).
    void submitAndWait()
    {
        // The spy has to exist before submit(), or the first change could be missed. Two changes
        // mean that work began and ended; testing isWorking() alone could succeed before the work
        // had even started.
        QSignalSpy working(model.get(), &FinderModel::isWorkingChanged);
        model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(working.count() >= 2, patience);
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        // The keyring outlives a single test, so a session left by the one before is removed
        // first.
        QCoro::waitFor(Account::remove());
        // A static value that would carry over from one test to the next, so it is set anew. A
        // minute is long enough for the short pauses in the scripted streams.
        AgentServer::streamIdleTimeout = std::chrono::seconds(60);
        server = std::make_unique<Server>();
        // The order counts: the server must exist before it can write its info file, and
        // ORVANE_INFO must name that file before the model is built.
        server->writeInfo(dir.filePath("Info.json"));
        qputenv("ORVANE_INFO", dir.filePath("Info.json").toUtf8());
        desktop = std::make_unique<FakeDesktopServices>();
        model = std::make_unique<FinderModel>(*desktop);
        // Wipes the home folder, so the tests must run with a HOME of their own.
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
    }

    void cleanup()
    {
        // The model goes first, so that nothing of it still calls the desktop or waits for the
        // server when those are destroyed.
        model.reset();
        desktop.reset();
        server.reset();
    }

    // One question from Return to the end of its run, with every field change
    // in the order the views see it.
    void questionEndToEnd()
    {
        signedIn();
        const QString pdf = homeFile("docs/march.pdf");
        // The short key stands for the full path, here /agent/threads/thread-1/runs/stream. The
        // replies queued for one route are used in turn: this stream ends with the tool request,
        // and the next one answers the resumed run.
        server->route("/runs/stream",
                      Server::sse({text("Found "), text("one."),
                                   Server::event("updates", Server::toolCalls({{"show_results", {}}})),
                                   appTool("i1", "show_results",
                                           {{"title", "March PDFs"},
                                            {"files", QJsonArray{QJsonObject{{"path", pdf}, {"note", "March"}}}}})}));
        server->route("/runs/stream", Server::sse({text(" Done")}));
        type("  PDFs from last March ");
        // Created after the typing, so the log begins with what Return causes.
        ChangeLog log(*model);

        submitAndWait();

        // Compares the complete order, so an extra signal fails as well as a missing one. The
        // results come before their title, and IsWorking closes the run after the status is gone.
        QCOMPARE(log.changes,
                 (QStringList{"IsWorking", "Question", "Status", "Query", // ask
                              "Session", "Answer", "Status", "Answer",    // first stream
                              "Answer", "Status",                         // a break, "Showing results"
                              "Results", "ResultsTitle",                  // show_results
                              "Answer", "Status", "IsWorking"}));         // resumed run, end
        QCOMPARE(model->question(), QString("PDFs from last March"));
        // "Found " and "one." are joined as they are; the tool call puts a blank line between them
        // and " Done", whose leading space is kept.
        QCOMPARE(model->answer(), QString("Found one.\n\n Done"));
        QCOMPARE(model->status(), std::nullopt);
        QCOMPARE(model->error(), std::nullopt);
        QCOMPARE(model->session(), std::optional<QString>("thread-1"));
        QCOMPARE(model->resultsTitle(), QString("March PDFs"));
        QCOMPARE(model->results().size(), 1);
        QCOMPARE(model->results()[0].note, std::optional<QString>("March"));
        QCOMPARE(model->query(), QString());

        const auto runs = server->requestsTo("/runs/stream");
        // One user question makes two runs: the first carries the message as input, the second the
        // tool's result as a resume command.
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0].json()["input"].toObject()["messages"].toArray()[0].toObject()["content"].toString(),
                 QString("PDFs from last March"));
        const QJsonObject answer = runs[1].json()["command"].toObject()["resume"].toObject()["i1"].toObject();
        // Searches the JSON text of the result, so the test doesn't depend on where inside it the
        // sentence stands.
        QVERIFY2(QJsonDocument(answer).toJson().contains("The list shows 1 files."), QJsonDocument(answer).toJson());
    }

    void followUpsContinueTheThreadUntilNewSearch()
    {
        signedIn();
        type("first");
        submitAndWait();
        QCOMPARE(model->session(), std::optional<QString>("thread-1"));

        type("second");
        // Read right after typing, with no wait: inside a conversation the text is a follow-up, so
        // no title for a name search may appear.
        QCOMPARE(model->resultsTitle(), QString()); // no name search in a conversation
        submitAndWait();
        QCOMPARE(model->question(), QString("second"));

        // Gives newSearch() an error and an answer to clear, so that both turn up in the log.
        model->setError(QString("old"));
        model->setAnswer("shown");
        ChangeLog log(*model);
        model->newSearch();
        QCOMPARE(log.changes, (QStringList{"Session", "Question", "Answer", "Error", "FocusRequest"}));
        QVERIFY(!model->inChat());

        // Set before the third question, which has to ask for a thread of its own; its run must
        // then use the new id.
        server->threadId = "thread-2";
        type("third");
        submitAndWait();
        // Three questions but two thread requests: the second question reuses thread-1, and
        // newSearch() makes the third start over.
        QCOMPARE(paths(server->requests()),
                 (QStringList{"/agent/threads", "/agent/threads/thread-1/runs/stream",
                              "/agent/threads/thread-1/runs/stream", "/agent/threads",
                              "/agent/threads/thread-2/runs/stream"}));
    }

    void returnDoesNothingWhenBlankOrWorking()
    {
        signedIn();
        type("   ");
        model->submit();
        // The pause keeps the stream open after "a", so the run is still going when Return is
        // pressed again.
        server->route("/runs/stream", Server::sse({text("a"), Server::pause(60000)}));
        type("question");
        model->submit();
        // Waiting for the first piece makes sure that the run has reached the server before the
        // second Return.
        QTRY_COMPARE_WITH_TIMEOUT(model->answer(), QString("a"), patience);
        type("again");
        model->submit();
        // Leaves time for a second request to arrive, if one had been sent by mistake.
        QTest::qWait(200);
        QCOMPARE(server->requestsTo("/runs/stream").size(), 1);
        QCOMPARE(model->question(), QString("question"));
        model->stop();
    }

    // With a remote server the stored session is read before the run
    // starts; stopping in that moment asks nothing, and text typed in it stays.
    void stopOrTypeWhileTheSessionIsRead()
    {
        signedIn();
        type("q");
        model->submit();
        // No event loop runs between the two calls, so the stop falls into the moment when the
        // session is still being read.
        model->stop();
        QTest::qWait(500);
        QVERIFY(server->requests().isEmpty());
        QVERIFY(!model->isWorking());
        // The question stays in the field, because it is taken out when the run starts and not
        // when Return is pressed.
        QCOMPARE(model->query(), QString("q"));

        QSignalSpy working(model.get(), &FinderModel::isWorkingChanged);
        model->submit();
        // The run asks "q", the text at the time of Return. Clearing the field when it starts must
        // not wipe what was typed since.
        type("typed meanwhile");
        QTRY_VERIFY_WITH_TIMEOUT(working.count() >= 2, patience);
        QCOMPARE(model->question(), QString("q"));
        QCOMPARE(model->query(), QString("typed meanwhile"));
    }

    // Stopping mid-stream aborts the request; what the run sends afterwards,
    // and its cancellation, change nothing; a new question works at once.
    void stopDuringAStream()
    {
        signedIn();
        // The pause leaves a gap to stop in; " late" is there to show whether a stopped run can
        // still change the answer.
        server->route("/runs/stream", Server::sse({text("early"), Server::pause(1500), text(" late")}));
        type("question");
        model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(model->answer(), QString("early"), patience);

        ChangeLog log(*model);
        model->stop();
        // IsWorking is the one change allowed, and it comes at once; answer and question stay for
        // the user to read.
        QCOMPARE(log.changes, (QStringList{"IsWorking"}));
        QTRY_COMPARE_WITH_TIMEOUT(server->abandonedStreams(), 1, patience);
        // Waits past the scripted pause, so that " late" would have had its chance to arrive
        // before the log is compared again.
        QTest::qWait(2000);
        QCOMPARE(log.changes, (QStringList{"IsWorking"}));
        QCOMPARE(model->answer(), QString("early"));
        QCOMPARE(model->error(), std::nullopt);
        QCOMPARE(model->question(), QString("question"));

        type("next");
        submitAndWait();
        QCOMPARE(model->question(), QString("next"));
        QCOMPARE(model->error(), std::nullopt);
    }

    // Stopping while a local tool's program runs stops the program too.
    void stopEndsALocalProgram()
    {
        signedIn();
        // The path lies in a home folder made for this test, so running() can use it to tell this
        // grep from other processes.
        const QString fifo = QDir::home().filePath("never-written");
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0); // grep waits on it for good
        // This interrupt asks for a shell command instead of an app tool. The quotes keep the path
        // one argument, which running() relies on.
        server->route("/runs/stream",
                      Server::sse({Server::event(
                              "updates",
                              Server::interrupts({{"i1",
                                                   QJsonObject{{"mac", "execute"},
                                                               {"command", "grep needle '" + fifo + "'"}}}}))}));
        type("q");
        model->submit();
        // The program must be seen running first; otherwise its absence after stop() would prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(running(fifo), patience);
        model->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!running(fifo), patience);
        QCOMPARE(model->error(), std::nullopt);
        QCOMPARE(server->requestsTo("/runs/stream").size(), 1); // nothing was resumed
    }

    // A pending card is refused by stop: the file stays, the tool call
    // reports the refusal, and nothing of the stale run reaches the model.
    void stopWithAPendingCard()
    {
        signedIn();
        const QString file = homeFile("keep.txt", "mine");
        server->route("/runs/stream",
                      Server::sse({text("Trashing."), appTool("i1", "trash_files", {{"paths", QJsonArray{file}}})}));
        // Queued as a trap: if the refused tool's result were sent and the run went on, the answer
        // would read "Trashing." followed by " resumed".
        server->route("/runs/stream", Server::sse({text(" resumed")}));
        type("trash it");
        model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(model->confirmations().size(), 1, patience);

        ChangeLog log(*model);
        model->stop();
        // Work ends before the card is withdrawn, and both happen within stop() itself.
        QCOMPARE(log.changes, (QStringList{"IsWorking", "Confirmations"}));
        QVERIFY(model->confirmations().isEmpty());
        // The refused tool call still has to finish in the background; the second comparison shows
        // that its end isn't visible in the model.
        QTest::qWait(1000);
        QCOMPARE(log.changes, (QStringList{"IsWorking", "Confirmations"}));
        QCOMPARE(contents(file), QByteArray("mine"));
        QCOMPARE(model->answer(), QString("Trashing."));
        QCOMPARE(model->error(), std::nullopt);
        QVERIFY(desktop->trashed.isEmpty());
    }

    void failuresEndTheRun_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"The agent is down."})") << "The agent is down.";
    }

    // The "error" text in the reply's body becomes the model's error word for word. A 500 ends the
    // run but keeps the user signed in, unlike the 401 in rejectedSessionLeadsThroughSignIn.
    void failuresEndTheRun()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        signedIn();
        server->route("/runs/stream", Server::reply(status, body, {{"Content-Type", "application/json"}}));
        type("q");
        submitAndWait();
        QCOMPARE(model->error(), std::optional<QString>(error));
        QCOMPARE(model->status(), std::nullopt);
        QCOMPARE(model->signIn(), std::nullopt);
    }

    // init() has removed the account and signedIn() isn't called, so a server that needed a
    // session would lead to the e-mail step here.
    void localServerNeedsNoSignIn()
    {
        useInfo(dir.filePath("Local.json"), {});
        type("question");
        model->submit();
        // Checked straight after submit(), without a turn of the event loop: work and status have
        // to show at once.
        QVERIFY(model->isWorking());
        QCOMPARE(model->signIn(), std::nullopt);
        QCOMPARE(model->status(), std::optional<QString>("Starting the search"));
        model->stop();
        QVERIFY(!model->isWorking());
    }

    void withoutSessionReturnStartsTheEmailStep()
    {
        Settings::setValue("account.email", "last@example.com"); // signed in before, signed out since
        // Leaves an old conversation on show, because the sign-in step has to clear its question
        // and answer.
        model->setQuestion("old question");
        model->setAnswer("old answer");
        type("find my taxes");
        ChangeLog log(*model);
        model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(model->signIn().has_value(), patience);
        // The typed question moves to waitingQuestion, and the field is filled with the last
        // address, hence the change of Query before the focus request.
        QCOMPARE(log.changes, (QStringList{"SignIn", "Question", "Answer", "Query", "FocusRequest"}));
        QCOMPARE(model->signIn(), std::optional(FinderModel::SignIn::enterEmail()));
        QCOMPARE(model->waitingQuestion(), std::optional<QString>("find my taxes"));
        QCOMPARE(model->query(), QString("last@example.com"));
        QVERIFY(!model->isWorking());
        QVERIFY(server->requests().isEmpty());
    }

    // The server rejects the stored session during a run: the session is
    // removed, the e-mail step shows with the question waiting, and signing
    // in asks it again at once, in a new conversation.
    void rejectedSessionLeadsThroughSignIn()
    {
        signedIn();
        // With a thread already set, the question goes straight to its run; afterwards the test
        // can see that the old thread was given up.
        model->setSession(QString("old-thread"));
        server->route("/runs/stream", Server::reply(401, R"({"error":"expired"})", {{"WWW-Authenticate", "Bearer"}}));
        type("where is my lease");
        model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(model->signIn().has_value(), patience);
        // The e-mail step may show before the run has wound down, so the fields are read once the
        // model is idle.
        waitUntilIdle();
        QCOMPARE(model->error(), std::nullopt);
        QCOMPARE(model->status(), std::nullopt);
        QCOMPARE(model->session(), std::nullopt);
        QCOMPARE(model->waitingQuestion(), std::optional<QString>("where is my lease"));
        QCOMPARE(storedToken(), std::nullopt);

        // A blank address sends nothing.
        const int before = server->requests().size();
        type("  ");
        model->submit();
        // submit() has returned and the number of requests is still the same, so a blank address
        // is stopped before anything goes out.
        QCOMPARE(server->requests().size(), before);

        server->route("/auth/email/start", Server::json(QJsonObject{}));
        type(" ann@example.com ");
        model->submit();
        QVERIFY(model->isWorking());
        waitUntilIdle();
        // The address is trimmed and kept inside the step, because the field is emptied for the
        // code and the address is needed again to verify it.
        QCOMPARE(model->signIn(), std::optional(FinderModel::SignIn::enterCode("ann@example.com")));
        QCOMPARE(model->query(), QString());
        QCOMPARE(server->requestsTo("/auth/email/start").last().json()["email"].toString(), QString("ann@example.com"));

        // A wrong code leaves step and text in place, so the user can correct 111111 instead of
        // starting over.
        server->route("/auth/email/verify", Server::json(QJsonObject{{"error", "Wrong code."}}, 400));
        type("111111");
        submitAndWait();
        QCOMPARE(model->error(), std::optional<QString>("Wrong code."));
        QCOMPARE(model->query(), QString("111111"));
        QVERIFY(model->signIn().has_value());

        // Set before the code is sent, because accepting it asks the waiting question at once, and
        // that needs a new thread.
        server->threadId = "thread-new";
        server->route("/auth/email/verify",
                      Server::json(QJsonObject{{"token", "token-2"}, {"email", "Ann@example.com"}}));
        server->route("/runs/stream", Server::sse({text("Here.")}));
        type("123456");
        model->submit();
        // Checking the code and asking the question follow each other, so the test waits for the
        // final answer instead of the first end of work.
        QTRY_COMPARE_WITH_TIMEOUT(model->answer(), QString("Here."), patience);
        waitUntilIdle();
        QCOMPARE(model->signIn(), std::nullopt);
        QCOMPARE(model->waitingQuestion(), std::nullopt);
        QCOMPARE(model->question(), QString("where is my lease"));
        QCOMPARE(model->session(), std::optional<QString>("thread-new"));
        QCOMPARE(storedToken(), std::optional<QString>("token-2"));
        // The account keeps the address as the server spells it, with a capital A, while the
        // request sent it as the user had typed it.
        QCOMPARE(Account::email(), std::optional<QString>("Ann@example.com"));
        const auto verify = server->requestsTo("/auth/email/verify").last().json();
        QCOMPARE(verify["code"].toString(), QString("123456"));
        QCOMPARE(verify["email"].toString(), QString("ann@example.com"));
        // The last request must carry the new token; "Bearer token-1" would mean that the rejected
        // session was still in use.
        QCOMPARE(server->requests().last().header("Authorization"), QByteArray("Bearer token-2"));
    }

    void codeStepWithoutAWaitingQuestion()
    {
        // Enters the code step directly, so no question is waiting and the sign-in has to end
        // without starting a run.
        model->setSignIn(FinderModel::SignIn::enterCode("ann@example.com"));
        server->route("/auth/email/verify", Server::json(QJsonObject{{"token", "t"}, {"email", "ann@example.com"}}));
        type("123456");
        submitAndWait();
        QCOMPARE(model->signIn(), std::nullopt);
        QCOMPARE(model->query(), QString());
        QVERIFY(server->requestsTo("/runs/stream").isEmpty());
    }

    // Signing out stops the run, refuses its card, clears the panel, and
    // removes the session even when the server cannot be reached.
    void signOutWhileTheServerIsUnreachable()
    {
        signedIn();
        // ~/x doesn't exist in the emptied home folder, yet the card shows: trash_files asks
        // before it looks for the file.
        server->route("/runs/stream", Server::sse({appTool("i1", "trash_files", {{"paths", QJsonArray{"~/x"}}})}));
        type("q");
        model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(model->confirmations().size(), 1, patience);
        // Comes after the card has shown, since the run needs the server, and before signOut(),
        // which has to manage without it.
        server->stopListening();

        model->signOut();
        // The panel is cleared within signOut() itself, so these checks don't wait; the stored
        // token and address go a little later and are polled for.
        QVERIFY(!model->isWorking());
        QVERIFY(model->confirmations().isEmpty());
        QCOMPARE(model->question(), QString());
        QCOMPARE(model->session(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(storedToken(), std::nullopt, patience);
        QTRY_COMPARE_WITH_TIMEOUT(Account::email(), std::nullopt, patience);
        // The failed contact with the server isn't shown to the user, as the session on this
        // computer is gone either way.
        QCOMPARE(model->error(), std::nullopt);
    }
};

// Runs without a display but with the event loop that the streams, the keyring calls and the
// waiting macros depend on.
QTEST_GUILESS_MAIN(AskTest)
#include "AskTest.moc"
