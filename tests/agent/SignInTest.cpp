/*
 * Runs the sign-in calls of AgentServer, each built by fromConfig(), against a scripted server on
 * the same machine, then checks both the request that went out and the session left in Account.
 * Each test starts from a saved "old-token" session, so a failed call can be told from one that
 * stored something. The configuration travels through an Info.json in a temporary directory, named
 * by the ORVANE_INFO environment variable.
 */
#include "AgentTestSupport.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"

#include <QTemporaryDir>
#include <QTest>

using Server = ScriptedAgentServer;

// The sign-in calls against the scripted server and the real keyring.
class SignInTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // The tests that use a scripted server call this before AgentServer::fromConfig(), so the
    // variable already names the file with that server's details. Info.json is overwritten by the
    // next caller.
    void useServer(const Server &server)
    {
        server.writeInfo(dir.filePath("Info.json"));
        qputenv("ORVANE_INFO", dir.filePath("Info.json").toUtf8());
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        // QtTest calls init() before each test function and each data row, so a session stored by
        // one signIn row can't leak into the next.
        await(Account::save("old-token", "old@example.com"));
    }

    void localServerHasNoSignIn()
    {
        useInfo(dir.filePath("Info.json"), {});
        const AgentServer s = AgentServer::fromConfig();
        const QString message = "A local agents server needs no sign-in.";
        QCOMPARE(capture([&] { await(s.sendCode("a@example.com")); }).message, message);
        QCOMPARE(capture([&] { await(s.signIn("a@example.com", "123456")); }).message, message);
        // Unlike the two calls above, signing out succeeds without a server and still clears the
        // session saved by init().
        await(s.signOut());
        QCOMPARE(await(Account::token()), std::nullopt);
        QCOMPARE(Account::email(), std::nullopt);
    }

    void sendCode()
    {
        Server server;
        useServer(server);
        server.route("/auth/email/start", Server::reply(200, "")); // an empty body is success
        await(AgentServer::fromConfig().sendCode("ann@example.com"));
        // value(0) gives a default request when none arrived, so the comparisons below fail
        // instead of reading past the end.
        const auto request = server.requests().value(0);
        QCOMPARE(request.path, QString("/auth/email/start"));
        QCOMPARE(request.json(), QJsonObject({{"email", "ann@example.com"}}));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer old-token"));
    }

    void signIn_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("result"); // the confirmed address, or the failure
        QTest::addColumn<QString>("token");  // stored afterwards
        QTest::addColumn<QString>("email");
        QTest::newRow("server's spelling")
                << QByteArray("{\"token\":\"new\",\"email\":\"Ann@Example.com\"}") << "Ann@Example.com"
                << "new"
                << "Ann@Example.com";
        QTest::newRow("no email") << QByteArray("{\"token\":\"new\"}") << "The server sent no session."
                                  << "old-token"
                                  << "old@example.com";
        // Valid JSON with the wrong type: the number 1 is not taken as a token, and the old
        // session stays.
        QTest::newRow("token not a string")
                << QByteArray("{\"token\":1,\"email\":\"a@b.c\"}") << "The server sent no session."
                << "old-token"
                << "old@example.com";
        QTest::newRow("not JSON") << QByteArray("ok") << "The server sent no session."
                                  << "old-token"
                                  << "old@example.com";
    }

    void signIn()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, result);
        QFETCH(QString, token);
        QFETCH(QString, email);
        Server server;
        useServer(server);
        server.route("/auth/email/verify", Server::reply(200, answer));
        QString confirmed;
        const Outcome outcome =
                capture([&] { confirmed = await(AgentServer::fromConfig().signIn("ann@example.com", "042042")); });
        // The result column serves both outcomes: the first row compares the returned address, the
        // other three the error message.
        QCOMPARE(outcome.kind == "ok" ? confirmed : outcome.message, result);
        // The code must stay a string in the JSON; as a number, "042042" would lose its leading
        // zero.
        QCOMPARE(server.requests().value(0).json(), QJsonObject({{"email", "ann@example.com"}, {"code", "042042"}}));
        QCOMPARE(await(Account::token()), token);
        QCOMPARE(Account::email(), email);
    }

    void signOut()
    {
        Server server;
        useServer(server);
        // An error reply doesn't make signOut() fail or keep the session.
        server.route("/auth/signout", Server::reply(500, "{\"error\":\"x\"}"));
        await(AgentServer::fromConfig().signOut());
        QCOMPARE(server.requests().value(0).header("Authorization"), QByteArray("Bearer old-token"));
        QCOMPARE(await(Account::token()), std::nullopt);
        QCOMPARE(Account::email(), std::nullopt);

        // Unreachable: the session is gone all the same.
        await(Account::save("t", "a@example.com"));
        // The first half has already cleared the session, so a new one was saved above to give
        // this call something to remove.
        server.stopListening();
        await(AgentServer::fromConfig().signOut());
        QCOMPARE(await(Account::token()), std::nullopt);
        QCOMPARE(Account::email(), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SignInTest)
#include "SignInTest.moc"
