// What a hostile or confused server, or another local user, can make of the
// conversation with the agents server.
#include "AgentTestSupport.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "platform/ListeningSockets.h"
#include "platform/RuntimeFolder.h"

#include <QDir>
#include <QJsonArray>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using Server = ScriptedAgentServer;

namespace {

// Returns the path as native bytes; callers that need a QFile decode it again.
QByteArray secretFile()
{
    return QFile::encodeName(RuntimeFolder::path() + "/agents-secret");
}

// A throwaway local user, removed with its home when the test ends.
struct OtherUser {
    // The process id and a random number below 100000 keep parallel or aborted runs from clashing:
    // pid 4321 and 77 give "orvt-4321-77".
    QString name = QStringLiteral("orvt-%1-%2").arg(::getpid()).arg(QRandomGenerator::global()->generate() % 100000);
    bool made = false;
    // execute() returns a negative number when useradd cannot start or crashes, so 0 alone means
    // that the account exists.
    OtherUser() { made = QProcess::execute("useradd", {"--create-home", name}) == 0; }
    ~OtherUser()
    {
        // Without this check a failed useradd would be followed by a userdel for an account this
        // object did not create.
        if (made)
            QProcess::execute("userdel", {"-r", name});
    }
};

} // namespace

// Each test points the configuration at a scripted server or a bare address, makes calls through
// AgentServer, and compares the message that capture() recorded with what the servers received.
// The environment, the saved account and the secret file outlive a single test, so init() resets
// them before each test function and each data row.
class ServerBoundaryTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString info() const { return dir.filePath("Info.json"); }

    // An empty Info.json names no remote server. That matters because a configured remote server
    // takes precedence over ORVANE_AGENTS_URL, as the "remote wins" row of agentsUrl shows.
    void useLocal(const Server &server)
    {
        useInfo(info(), QJsonObject());
        qputenv("ORVANE_AGENTS_URL", server.url().toString().toUtf8());
    }

private slots:
    void init()
    {
        QVERIFY(dir.isValid());
        // Environment variables last for the whole process, so an address set by an earlier test
        // would still count here.
        qunsetenv("ORVANE_AGENTS_URL");
        // Drops the session that redirectsAreNotFollowed saves.
        await(Account::remove());
        // Each test starts without a secret. When a data row left a symbolic link here, this
        // removes the link and not its target. The mode is then put back in case a test ended
        // before restoring it.
        QFile::remove(QFile::decodeName(secretFile()));
        ::chmod(QFile::encodeName(RuntimeFolder::path()).constData(), 0700);
    }

    // A redirect would carry the session, the app token and the question to
    // whatever origin it names.
    void redirectsAreNotFollowed_data()
    {
        // The route selects both the scripted path and the AgentServer call under test.
        QTest::addColumn<QString>("route");
        QTest::newRow("new thread") << "/threads";
        QTest::newRow("run stream") << "/runs/stream";
    }
    void redirectsAreNotFollowed()
    {
        QFETCH(QString, route);
        Server server;
        Server elsewhere;
        server.writeInfo(info(), "app-token");
        qputenv("ORVANE_INFO", info().toUtf8());
        await(Account::save("session-token", "a@example.com"));
        // The target is a working path on a second server, so a followed redirect would be
        // recorded there. Status 307 makes a client repeat the same method and body, which would
        // include the question.
        const QByteArray target = elsewhere.url().toString().toUtf8() + "agent" + route.toUtf8();
        server.route(route, Server::reply(307, "", {{"Location", target}}));

        const Outcome outcome = capture([&] {
            const AgentServer s = AgentServer::fromConfig();
            if (route == "/threads")
                await(s.newThread());
            else
                await(s.stream("t-1", QJsonObject{{"input", "secret question"}}, [](const auto &) {}));
        });
        // The redirect is reported like any other failed status; with an empty body there is only
        // the number to show.
        QCOMPARE(outcome.message, QStringLiteral("The server answered HTTP 307."));
        QCOMPARE(elsewhere.requests().size(), 0);
    }

    // A server that sends without end, or a huge error, is read only so far.
    void answersAreBounded_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // 17 << 20 is 17 MiB without a line break, so a reader that waits for the end of the line
        // would have to hold all of it.
        QTest::newRow("endless line") << "/runs/stream" << QByteArray("data: ") + QByteArray(17 << 20, 'x') << 200
                                      << "The agents server sent a line too long to read.";
        // This line does end and holds well-formed JSON, but it must be refused for its length
        // before its message is used.
        QTest::newRow("endless error line")
                << "/runs/stream"
                << QByteArray("event: error\ndata: {\"message\": \"") + QByteArray(17 << 20, 'x') + "\"}\n"
                << 200 << "The agents server sent a line too long to read.";
        // The 2 MiB of spaces stand before the closing brace, so a reader that stops early holds
        // incomplete JSON and falls back to the status. If the message were "read all of it", the
        // limit would not have worked.
        const QByteArray huge = QByteArray("{\"error\": \"read all of it\"") + QByteArray(2 << 20, ' ') + "}";
        QTest::newRow("huge stream error") << "/runs/stream" << huge << 500 << "The server answered HTTP 500.";
        QTest::newRow("huge thread error") << "/threads" << huge << 500 << "The server answered HTTP 500.";
        // The same padding on a successful answer: the id comes first, but the cut text does not
        // parse, so no thread is found in it.
        QTest::newRow("huge thread answer")
                << "/threads" << QByteArray("{\"thread_id\": \"t\"") + QByteArray(2 << 20, ' ') + "}" << 200
                << "The agents server sent no thread.";
    }
    void answersAreBounded()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        Server server;
        useLocal(server);
        // Stream rows need a streamed reply and thread rows a plain one; passing the status to
        // both lets "huge stream error" answer 500 on the stream route.
        Server::Reply reply = route == "/threads" ? Server::reply(status, body)
                                                  : Server::sse({Server::raw(body), Server::pause(20)}, status);
        server.route(route, reply);
        const Outcome outcome = capture([&] {
            const AgentServer s = AgentServer::fromConfig();
            if (route == "/threads")
                await(s.newThread());
            else
                await(s.stream("t-1", QJsonObject{{"input", "q"}}, [](const auto &) {}));
        });
        QCOMPARE(outcome.message, message);
    }

    // A thread id is one path segment, whatever the server calls its thread.
    void threadIdIsOneSegment()
    {
        Server server;
        useLocal(server);
        await(AgentServer::fromConfig().stream("../../x?y#z", QJsonObject{{"input", "q"}}, [](const auto &) {}));
        QCOMPARE(server.requests().size(), 1);
        // The slashes, "?" and "#" are encoded, so they cannot start a new segment, a query or a
        // fragment. The dots stay as they are, which does no harm inside a longer segment.
        QCOMPARE(server.requests().first().path, "/threads/..%2F..%2Fx%3Fy%23z/runs/stream");
        // Not even encoded does ".." stay one segment.
        const Outcome outcome = capture([&] {
            await(AgentServer::fromConfig().stream("..", QJsonObject{{"input", "q"}}, [](const auto &) {}));
        });
        // A segment that is just ".." means the parent folder in a URL, and "%2E%2E" is treated
        // the same way, so the id is refused before sending. The request count below therefore
        // stays at 1.
        QCOMPARE(outcome.message, "The agents server sent no thread.");
        QCOMPARE(server.requests().size(), 1);
    }

    void invalidUtf8KeepsTheEvent()
    {
        Server server;
        useLocal(server);
        // The byte 0xff cannot occur in UTF-8. The literal is split after it because "b" is a
        // hexadecimal digit and would otherwise become part of the escape.
        const QByteArray data = "data: [{\"type\": \"ai\", \"content\": \"a\xff"
                                "b\"}, {\"langgraph_node\": "
                                "\"model_request\"}]\n";
        server.route("/runs/stream", Server::sse({Server::raw("event: messages\n" + data)}));
        QStringList texts;
        await(AgentServer::fromConfig().stream("t", QJsonObject{{"input", "q"}},
                                               [&](const FinderAgent::Event &e) { texts << e.value; }));
        // The bad byte becomes one U+FFFD, and the text on both sides of it survives.
        QCOMPARE(texts, QStringList{QStringLiteral("a\uFFFDb")});
    }

    // The local server gets the user's secret on every request; a remote
    // server never sees it.
    void secretGoesToTheLocalServerOnly()
    {
        Server local;
        useLocal(local);
        // init() removed the secret file, so this first request has to create it.
        await(AgentServer::fromConfig().newThread());
        QFile file(QFile::decodeName(secretFile()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray secret = file.readAll().trimmed();
        QCOMPARE(secret.size(), 64);
        // Qt's permission flags use one hexadecimal digit each for owner, current user, group and
        // others. The mask 0x7077 leaves out the current user digit, which depends on who runs the
        // test, and the rest must equal mode 0600.
        QCOMPARE(file.permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(local.requests().first().header("X-Orvane-Secret"), secret);
        // Made once, then kept.
        await(AgentServer::fromConfig().newThread());
        QCOMPARE(local.requests().last().header("X-Orvane-Secret"), secret);

        // writeInfo() replaces the file that ORVANE_INFO already names, while ORVANE_AGENTS_URL
        // still points at the local server. The request must therefore go to the remote one and
        // leave the secret out.
        Server remote;
        remote.writeInfo(info());
        await(AgentServer::fromConfig().newThread());
        QVERIFY(!remote.requests().first().hasHeader("X-Orvane-Secret"));
    }

    // Each row spoils one condition and keeps the others valid, so the message shows which check
    // refused. The setup texts are labels that the test compares, not commands it runs.
    void refusedSecretsSendNothing_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        const QString file = RuntimeFolder::path() + "/agents-secret";
        QTest::newRow("secret readable by others")
                << "chmod 644 secret"
                << "Orvane won't use the agents secret " + file + ": its mode is not 0600.";
        // The ending is the system's text for ELOOP, which open() gives for a symbolic link it was
        // told not to follow.
        QTest::newRow("secret is a link")
                << "link secret"
                << "Orvane won't use the agents secret " + file + ": Too many levels of symbolic links.";
        QTest::newRow("secret too short")
                << "short secret"
                << "Orvane won't use the agents secret " + file + ": it does not hold 64 hexadecimal characters.";
        QTest::newRow("folder open to others")
                << "chmod 755 folder"
                << "Orvane won't use " + RuntimeFolder::path() + ": it is open to other users.";
    }
    // The folder may not exist yet, so it is created first; when it does exist, mkdir() fails and
    // the result is ignored.
    void refusedSecretsSendNothing()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        Server local;
        useLocal(local);
        const QByteArray folder = QFile::encodeName(RuntimeFolder::path());
        ::mkdir(folder.constData(), 0700);
        QFile secret(QFile::decodeName(secretFile()));
        if (setup == "link secret") {
            // The link's target holds 64 valid characters, so its content gives no reason to
            // refuse it. `real` is flushed when it goes out of scope, before the request.
            QFile real(dir.filePath("elsewhere"));
            QVERIFY(real.open(QIODevice::WriteOnly) && real.write(QByteArray(64, 'a')));
            QVERIFY(QFile::link(real.fileName(), secret.fileName()));
        } else {
            QVERIFY(secret.open(QIODevice::WriteOnly));
            // "a" is a hexadecimal digit, so 64 of them pass the content check, while "abc" is too
            // short.
            secret.write(setup == "short secret" ? QByteArray("abc\n") : QByteArray(64, 'a'));
            secret.close();
            // Sets the mode explicitly, 0644 or 0600, because the mode of a new file depends on
            // the umask.
            QVERIFY(secret.setPermissions(setup == "chmod 644 secret" ? QFile::ReadOwner | QFile::WriteOwner
                                                          | QFile::ReadGroup | QFile::ReadOther
                                                                      : QFile::ReadOwner | QFile::WriteOwner));
        }
        if (setup == "chmod 755 folder")
            ::chmod(folder.constData(), 0755);

        // The folder gets its mode back before the comparisons, because a failing QCOMPARE leaves
        // the function at once.
        const Outcome outcome = capture([&] { await(AgentServer::fromConfig().newThread()); });
        ::chmod(folder.constData(), 0700);
        QCOMPARE(outcome.message, message);
        QCOMPARE(local.requests().size(), 0);
    }

    void agentsUrl_data()
    {
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("remote"); // a remote server is configured too
        QTest::addColumn<QString>("agents");
        QTest::addColumn<QString>("message"); // of the first request, empty when it may go
        QTest::newRow("loopback") << "http://127.0.0.2:3999/" << false << "http://127.0.0.2:3999/"
                                  << "";
        QTest::newRow("localhost") << "http://localhost:3999" << false << "http://localhost:3999"
                                   << "";
        // The agents address is then the configured server with "/agent" appended, and the local
        // address is ignored.
        QTest::newRow("remote wins") << "http://127.0.0.1:3999/" << true << "https://example.com/agent"
                                     << "";
        QTest::newRow("not loopback") << "http://192.0.2.1:2025/" << false << "http://192.0.2.1:2025/"
                                      << "ORVANE_AGENTS_URL must name a plain http address on this machine, not "
                                         "http://192.0.2.1:2025/.";
        QTest::newRow("not plain http") << "https://127.0.0.1:2025/" << false << "https://127.0.0.1:2025/"
                                        << "ORVANE_AGENTS_URL must name a plain http address on this machine, not "
                                           "https://127.0.0.1:2025/.";
    }
    void agentsUrl()
    {
        QFETCH(QString, named);
        QFETCH(bool, remote);
        QFETCH(QString, agents);
        QFETCH(QString, message);
        useInfo(info(), remote ? QJsonObject{{"OVServerURL", "https://example.com"}} : QJsonObject());
        qputenv("ORVANE_AGENTS_URL", named.toUtf8());
        // An unacceptable address does not fail here: `agents` keeps it as given, and the refusal
        // comes with the request below.
        const AgentServer s = AgentServer::fromConfig();
        QCOMPARE(s.agents.toString(), agents);
        QCOMPARE(s.server.has_value(), remote);
        // The test starts no server at these addresses, so this checks which address is accepted,
        // not what a server answers.
        const Outcome outcome = capture([&] { await(s.request(AgentServer::appended(s.agents, "threads"))); });
        QCOMPARE(outcome.message, message);
    }

    void listenerTable()
    {
        const QByteArray v4 =
                "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                "   0: 0100007F:07E9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1\n"
                "   1: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
                "   2: 0100007F:07E9 0100007F:A000 01 00000000:00000000 00:00000000 00000000  1002        0 3 1\n";
        const auto found = ListeningSockets::parse(v4, false);
        QCOMPARE(found.size(), 2);
        QCOMPARE(found.at(0).address, QHostAddress("127.0.0.1"));
        QCOMPARE(found.at(0).port, 2025);
        QCOMPARE(found.at(0).owner, uid_t(1001));
        QCOMPARE(found.at(1).address, QHostAddress(QHostAddress::AnyIPv4));
        // An IPv6 address is four 32-bit words, each with its bytes reversed: the last word
        // 01000000 reads as 00000001, which gives ::1.
        const QByteArray v6 = "  sl  local_address                         remote_address                        st "
                              "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
                              "   0: 00000000000000000000000001000000:07E9 00000000000000000000000000000000:0000 0A "
                              "00000000:00000000 00:00000000 00000000  1003        0 4 1\n";
        const auto six = ListeningSockets::parse(v6, true);
        QCOMPARE(six.size(), 1);
        QCOMPARE(six.at(0).address, QHostAddress("::1"));
        QCOMPARE(six.at(0).owner, uid_t(1003));
        // Our own listener is found as ours.
        QTcpServer mine;
        // With no port given, the system picks a free one, and serverPort() tells which.
        QVERIFY(mine.listen(QHostAddress::LocalHost));
        QCOMPARE(ListeningSockets::owners(QHostAddress::LocalHost, mine.serverPort()), QList<uid_t>{::getuid()});
    }

    // Another user who takes the local server's port first hears nothing.
    void squattedPortGetsNothing()
    {
        if (::geteuid() != 0)
            QSKIP("Needs root to make a throwaway user.");
        // Declared before the squatter, so it is destroyed after it: the process is gone by the
        // time userdel runs, even when a check fails early.
        OtherUser other;
        QVERIFY(other.made);
        quint16 port;
        {
            // Borrows a free port from the system. The probe closes at the end of the block,
            // because the squatter could not bind the port while it is held.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }
        QProcess squatter;
        // Python buffers output to a pipe, so the script flushes each line; otherwise the wait
        // below could run out. recv() returns empty bytes when a peer closes without sending, so
        // even an accepted connection that carries nothing prints "heard".
        squatter.start("runuser",
                       {"-u", other.name, "--", "/usr/bin/python3", "-c",
                        QStringLiteral("import socket,sys\n"
                                       "s=socket.socket(); s.bind(('127.0.0.1', %1)); s.listen()\n"
                                       "print('listening', flush=True)\n"
                                       "c,_=s.accept(); print('heard', c.recv(100), flush=True)\n")
                                .arg(port)});
        QVERIFY(squatter.waitForReadyRead(20000));
        const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(port);
        qputenv("ORVANE_AGENTS_URL", url.toUtf8());
        useInfo(info(), QJsonObject());
        const Outcome outcome = capture([&] { await(AgentServer::fromConfig().newThread()); });
        squatter.terminate(); // runuser passes it on to its child
        // Waiting for the end before reading makes sure that a late "heard" is in the output too.
        QVERIFY(squatter.waitForFinished(20000));
        QCOMPARE(outcome.message, "The agents server at " + url + " belongs to another user.");
        QVERIFY(!squatter.readAll().contains("heard"));
    }

    // Clear History: every thread, found page by page, deleted one by one.
    void clearHistory()
    {
        Server server;
        useLocal(server);
        // A full page of 50 threads, then a short page of two. One id contains a slash, to check
        // that deletion encodes it as well.
        QJsonArray first, second;
        for (int i = 0; i < 50; ++i)
            first << QJsonObject{{"thread_id", QStringLiteral("t%1").arg(i)}, {"values", QJsonObject()}};
        second << QJsonObject{{"thread_id", "t50"}} << QJsonObject{{"thread_id", "a/b"}};
        // Two replies on one route are given in the order they were added, one for each search.
        server.route("/threads/search", Server::json(first));
        server.route("/threads/search", Server::json(second));
        // Even numbers answer 204 and odd ones 200; both must count as deleted.
        for (int i = 0; i <= 50; ++i)
            server.route(QStringLiteral("/threads/t%1").arg(i), Server::reply(i % 2 ? 200 : 204, ""));
        server.route("/threads/a%2Fb", Server::reply(404, "{\"error\": \"gone\"}"));

        // 52 threads are listed, but "a/b" answers 404. It is left out of the count without ending
        // the run, which leaves t0 to t50, or 51.
        QCOMPARE(await(AgentServer::fromConfig().clearHistory()), 51);
        const auto searches = server.requestsTo("/threads/search");
        QCOMPARE(searches.size(), 2);
        QCOMPARE(searches.at(0).json(), (QJsonObject{{"limit", 50}, {"offset", 0}}));
        // The second offset fits only while the first 50 threads still exist, since deleting them
        // in between would move the later ones forward. The short second page ends the search.
        QCOMPARE(searches.at(1).json(), (QJsonObject{{"limit", 50}, {"offset", 50}}));
        QStringList deleted;
        for (const auto &r : server.requests())
            if (r.method == "DELETE")
                deleted << r.path;
        // The attempt that got 404 is included here, hence 52 and not 51.
        QCOMPARE(deleted.size(), 52);
        QCOMPARE(deleted.first(), "/threads/t0");
        QCOMPARE(deleted.last(), "/threads/a%2Fb");
    }

    // Unlike a 404, a 500 ends the run with an error. Its body is short enough to read whole, so
    // the server's own text is shown instead of the status.
    void clearHistoryStopsAtAnError()
    {
        Server server;
        useLocal(server);
        server.route("/threads/search", Server::json(QJsonArray{QJsonObject{{"thread_id", "t0"}}}));
        server.route("/threads/t0", Server::reply(500, "{\"error\": \"The store is read-only.\"}"));
        const Outcome outcome = capture([&] { await(AgentServer::fromConfig().clearHistory()); });
        QCOMPARE(outcome.message, "The store is read-only.");
    }
};

// Creates a QCoreApplication, which the event loop inside await() needs, without requiring a
// display.
QTEST_GUILESS_MAIN(ServerBoundaryTest)
#include "ServerBoundaryTest.moc"
