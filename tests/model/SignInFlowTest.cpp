#include "ScriptedModel.h"

#include "platform/Settings.h"

// The sign-in steps of a configured remote server, with the real keyring of
// the test's private session.
class SignInFlowTest : public QObject {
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

    void withoutSessionReturnStartsTheEmailStep()
    {
        Settings::setValue("account.email", "last@example.com"); // signed in before, signed out since
        f.model->setQuestion("old question");
        f.model->setAnswer("old answer");
        f.type("find my taxes");
        ChangeLog log(*f.model);
        f.model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(f.model->signIn().has_value(), patience);
        // Working while the stored session is read, then the e-mail step.
        QCOMPARE(log.changes,
                 (QStringList{"IsWorking", "Status", "IsWorking", "Status", "SignIn", "Question", "Answer", "Query",
                              "FocusRequest"}));
        QCOMPARE(f.model->signIn(), std::optional(FinderModel::SignIn::enterEmail()));
        QCOMPARE(f.model->waitingQuestion(), std::optional<QString>("find my taxes"));
        QCOMPARE(f.model->query(), QString("last@example.com"));
        QVERIFY(!f.model->isWorking());
        QVERIFY(f.server->requests().isEmpty());
    }

    // The server rejects the stored session during a run: the session is
    // removed, the e-mail step shows with the question waiting, and signing
    // in asks it again at once, in a new conversation.
    void rejectedSessionLeadsThroughSignIn()
    {
        f.signedIn();
        f.model->setSession(QString("old-thread"));
        f.server->route("/runs/stream", Server::reply(401, R"({"error":"expired"})", {{"WWW-Authenticate", "Bearer"}}));
        f.type("where is my lease");
        f.model->submit();
        QTRY_VERIFY_WITH_TIMEOUT(f.model->signIn().has_value(), patience);
        waitUntilIdle();
        QCOMPARE(f.model->error(), std::nullopt);
        QCOMPARE(f.model->status(), std::nullopt);
        QCOMPARE(f.model->session(), std::nullopt);
        QCOMPARE(f.model->waitingQuestion(), std::optional<QString>("where is my lease"));
        QCOMPARE(f.storedToken(), std::nullopt);

        // A blank address sends nothing.
        const int before = f.server->requests().size();
        f.type("  ");
        f.model->submit();
        QCOMPARE(f.server->requests().size(), before);

        f.server->route("/auth/email/start", Server::json(QJsonObject{}));
        f.type(" ann@example.com ");
        f.model->submit();
        QVERIFY(f.model->isWorking());
        waitUntilIdle();
        QCOMPARE(f.model->signIn(), std::optional(FinderModel::SignIn::enterCode("ann@example.com")));
        QCOMPARE(f.model->query(), QString());
        QCOMPARE(f.server->requestsTo("/auth/email/start").last().json()["email"].toString(),
                 QString("ann@example.com"));

        f.server->route("/auth/email/verify", Server::json(QJsonObject{{"error", "Wrong code."}}, 400));
        f.type("111111");
        submitAndWait();
        QCOMPARE(f.model->error(), std::optional<QString>("Wrong code."));
        QCOMPARE(f.model->query(), QString("111111"));
        QVERIFY(f.model->signIn().has_value());

        f.server->threadId = "thread-new";
        f.server->route("/auth/email/verify",
                        Server::json(QJsonObject{{"token", "token-2"}, {"email", "Ann@example.com"}}));
        f.server->route("/runs/stream", Server::sse({text("Here.")}));
        f.type("123456");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->answer(), QString("Here."), patience);
        waitUntilIdle();
        QCOMPARE(f.model->signIn(), std::nullopt);
        QCOMPARE(f.model->waitingQuestion(), std::nullopt);
        QCOMPARE(f.model->question(), QString("where is my lease"));
        QCOMPARE(f.model->session(), std::optional<QString>("thread-new"));
        QCOMPARE(f.storedToken(), std::optional<QString>("token-2"));
        QCOMPARE(Account::email(), std::optional<QString>("Ann@example.com"));
        const auto verify = f.server->requestsTo("/auth/email/verify").last().json();
        QCOMPARE(verify["code"].toString(), QString("123456"));
        QCOMPARE(verify["email"].toString(), QString("ann@example.com"));
        QCOMPARE(f.server->requests().last().header("Authorization"), QByteArray("Bearer token-2"));
    }

    void codeStepWithoutAWaitingQuestion()
    {
        f.model->setSignIn(FinderModel::SignIn::enterCode("ann@example.com"));
        f.server->route("/auth/email/verify", Server::json(QJsonObject{{"token", "t"}, {"email", "ann@example.com"}}));
        f.type("123456");
        submitAndWait();
        QCOMPARE(f.model->signIn(), std::nullopt);
        QCOMPARE(f.model->query(), QString());
        QVERIFY(f.server->requestsTo("/runs/stream").isEmpty());
    }

    // Stop is for runs: a sign-in request keeps working until it answers, and
    // a second Return meanwhile sends nothing.
    void stopLeavesASignInRequestAlone()
    {
        f.model->setSignIn(FinderModel::SignIn::enterEmail());
        f.server->route("/auth/email/start", Server::sse({Server::pause(1000), Server::raw("{}")}));
        f.type("ann@example.com");
        f.model->submit();
        QVERIFY(f.model->isWorking());
        f.model->stop();
        QVERIFY(f.model->isWorking());
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->signIn(), std::optional(FinderModel::SignIn::enterCode("ann@example.com")),
                                  patience);
        QVERIFY(!f.model->isWorking());
        QCOMPARE(f.model->error(), std::nullopt);
        QCOMPARE(f.server->requestsTo("/auth/email/start").size(), 1);
    }

    // A code check still under way when the user signs out is abandoned: its
    // answer neither stores a session nor asks the waiting question.
    void signOutDiscardsTheCodeCheckInFlight()
    {
        f.model->setSignIn(FinderModel::SignIn::enterCode("ann@example.com"));
        f.model->setWaitingQuestion(QString("find my taxes"));
        f.server->route(
                "/auth/email/verify",
                Server::sse({Server::pause(2000), Server::raw(R"({"token":"late","email":"ann@example.com"})")}));
        f.type("123456");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.server->requestsTo("/auth/email/verify").size(), 1, patience);

        f.model->signOut();
        QVERIFY(!f.model->isWorking());
        QTRY_COMPARE_WITH_TIMEOUT(f.server->abandonedStreams(), 1, patience);
        QTRY_COMPARE_WITH_TIMEOUT(f.server->requestsTo("/auth/signout").size(), 1, patience);
        QCOMPARE(f.storedToken(), std::nullopt);
        QCOMPARE(f.model->signIn(), std::nullopt);
        QCOMPARE(f.model->query(), QString());
        QCOMPARE(f.model->error(), std::nullopt);
        QVERIFY(!f.model->isWorking());
        QVERIFY(f.server->requestsTo("/runs/stream").isEmpty());
    }

    // Signing out stops the run, refuses its card, clears the panel, and
    // removes the session even when the server cannot be reached.
    void signOutWhileTheServerIsUnreachable()
    {
        f.signedIn();
        f.server->route("/runs/stream", Server::sse({appTool("i1", "trash_files", {{"paths", QJsonArray{"~/x"}}})}));
        f.type("q");
        f.model->submit();
        QTRY_COMPARE_WITH_TIMEOUT(f.model->confirmations().size(), 1, patience);
        f.server->stopListening();

        f.model->signOut();
        QVERIFY(!f.model->isWorking());
        QVERIFY(f.model->confirmations().isEmpty());
        QCOMPARE(f.model->question(), QString());
        QCOMPARE(f.model->session(), std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(f.storedToken(), std::nullopt, patience);
        QTRY_COMPARE_WITH_TIMEOUT(Account::email(), std::nullopt, patience);
        QCOMPARE(f.model->error(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SignInFlowTest)
#include "SignInFlowTest.moc"
