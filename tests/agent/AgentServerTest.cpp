/*
 * Checks AgentServer, the start hint and the status texts, mostly against a scripted server run by
 * the test itself. A typical test writes the config, points ORVANE_INFO at it, scripts an answer
 * and makes the call inside capture, which turns success or an exception into a kind and a
 * message. It then compares what the caller got, which events arrived and what the server saw. The
 * config must be in place before fromConfig reads it. Folder, environment and stored session
 * outlive a row, so init clears the session and tests set the rest.
 */
#include "AgentTestSupport.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "agent/AgentsStartHint.h"
#include "agent/FinderAgent.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using Server = ScriptedAgentServer;

namespace {

// Flattens events to strings such as "text:Hel", so one comparison covers their number, order,
// kind and value.
QStringList record(QList<FinderAgent::Event> events)
{
    QStringList out;
    for (const auto &e : events) {
        switch (e.kind) {
        case FinderAgent::Event::Kind::Session:
            out << "session:" + e.value;
            break;
        case FinderAgent::Event::Kind::Text:
            out << "text:" + e.value;
            break;
        case FinderAgent::Event::Kind::Status:
            out << "status:" + e.value;
            break;
        }
    }
    return out;
}

QByteArray messages(const QJsonValue &data)
{
    return Server::event("messages", data).bytes;
}
QByteArray updates(const QJsonValue &data)
{
    return Server::event("updates", data).bytes;
}

// The value of an interrupt. For interrupts expected back, rows give the path as a slash and the
// id, so stream can rebuild the value from the id alone.
QJsonObject ask(const QString &path)
{
    return {{"mac", "ls"}, {"path", path}};
}

} // namespace

class AgentServerTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString info() const { return dir.filePath("Info.json"); }

    // An agents folder laid out as `layout` names, under the test's folder;
    // empty when it could not be made.
    QString agentsLayout(const QString &layout) const
    {
        const auto touch = [](const QString &file) {
            return QDir().mkpath(QFileInfo(file).absolutePath()) && QFile(file).open(QIODevice::WriteOnly);
        };
        const bool installed = layout.startsWith("installed");
        // Only the layout that is about a space has one in its path.
        const QString prefix = dir.filePath(layout.endsWith("My Apps") ? layout : QString(layout).replace(' ', '-'));
        // Each layout gets a root of its own, so files of one cannot be found from another:
        // "installed with units" becomes installed-with-units/lib/orvane/agents, "source" becomes
        // source/agents.
        const QString folder = installed ? prefix + "/lib/orvane/agents" : prefix + "/agents";
        QStringList files{"package.json", "bin/orvane-agents"};
        if (!installed)
            files << "bin/orvane-agents-dev";
        if (layout == "source")
            files << "node_modules/.bin/langgraphjs";
        // Two levels above lib/orvane/agents is lib, so the unit lands in lib/systemd/user. It has
        // to come after package.json: a path through .. opens only once the agents folder exists.
        if (layout == "installed with units")
            files << "../../systemd/user/orvane-agents.socket";
        for (const QString &file : std::as_const(files))
            if (!touch(folder + "/" + file))
                return {};
        return folder;
    }

private slots:
    // Signs out before each row. The headers row "local ignores a session" stores a token, and
    // "remote, signed out" right after it expects none.
    void init()
    {
        QVERIFY(dir.isValid());
        await(Account::remove());
    }

    void fromConfig_data()
    {
        QTest::addColumn<QByteArray>("file"); // null: no file at all
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("agents");
        QTest::addColumn<QString>("appToken");

        // The address used when the config gives no usable server. The rows from "no file" to "URL
        // unparseable" all fall back to it without an error.
        const QString local = "http://127.0.0.1:2025";
        QTest::newRow("no file") << QByteArray() << false << local << "";
        QTest::newRow("not JSON") << QByteArray("OVServerURL=x") << false << local << "";
        QTest::newRow("an array") << QByteArray("[1]") << false << local << "";
        QTest::newRow("empty object") << QByteArray("{}") << false << local << "";
        QTest::newRow("empty URL") << QByteArray("{\"OVServerURL\": \"\"}") << false << local << "";
        QTest::newRow("URL not a string") << QByteArray("{\"OVServerURL\": 7}") << false << local << "";
        QTest::newRow("URL unparseable") << QByteArray("{\"OVServerURL\": \"http://exa mple.com\"}") << false << local
                                         << "";
        // The agents live under the base URL, with one slash between them whether or not the base
        // ends with one: /api/ and /api both give /api/agent.
        QTest::newRow("base URL") << QByteArray("{\"OVServerURL\": \"https://example.com\"}") << true
                                  << "https://example.com/agent"
                                  << "";
        QTest::newRow("base with slash") << QByteArray("{\"OVServerURL\": \"https://example.com/api/\"}") << true
                                         << "https://example.com/api/agent"
                                         << "";
        QTest::newRow("base without slash") << QByteArray("{\"OVServerURL\": \"https://example.com/api\"}") << true
                                            << "https://example.com/api/agent"
                                            << "";
        QTest::newRow("app token") << QByteArray("{\"OVAppToken\": \"tok-1\"}") << false << local << "tok-1";
        QTest::newRow("app token not a string") << QByteArray("{\"OVAppToken\": true}") << false << local << "";
    }

    void fromConfig()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, remote);
        QFETCH(QString, agents);
        QFETCH(QString, appToken);
        // The row before may have left its file behind, and "no file" needs it gone. A null array
        // means no file, while an empty one would mean an empty file.
        QFile::remove(info());
        if (!file.isNull()) {
            // The file object's scope ends before fromConfig reads, which closes the file and so
            // flushes what was written.
            QFile out(info());
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(file);
        }
        qputenv("ORVANE_INFO", info().toUtf8());

        const AgentServer s = AgentServer::fromConfig();
        QCOMPARE(s.server.has_value(), remote);
        QCOMPARE(s.agents.toString(), agents);
        QCOMPARE(s.appToken, appToken);
        // The agents URL has no slash at its end, and appended puts in exactly one.
        QCOMPARE(AgentServer::appended(s.agents, "threads").toString(), agents + "/threads");
    }

    void headers_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QString>("appToken");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QByteArray>("xAppToken");     // null: header absent
        QTest::addColumn<QByteArray>("authorization"); // null: header absent

        QTest::newRow("local, nothing") << false << ""
                                        << "" << QByteArray() << QByteArray();
        // The app token goes to a local server, the session token does not, though one is stored.
        QTest::newRow("local ignores a session") << false << "app"
                                                 << "sess" << QByteArray("app") << QByteArray();
        QTest::newRow("remote, signed out") << true << ""
                                            << "" << QByteArray() << QByteArray();
        QTest::newRow("remote, signed in") << true << "app"
                                           << "sess" << QByteArray("app") << QByteArray("Bearer sess");
    }

    void headers()
    {
        QFETCH(bool, remote);
        QFETCH(QString, appToken);
        QFETCH(QString, stored);
        QFETCH(QByteArray, xAppToken);
        QFETCH(QByteArray, authorization);
        QJsonObject config;
        if (remote)
            config["OVServerURL"] = "https://example.com/";
        if (!appToken.isEmpty())
            config["OVAppToken"] = appToken;
        useInfo(info(), config);
        if (!stored.isEmpty())
            await(Account::save(stored, "a@example.com"));

        const AgentServer s = AgentServer::fromConfig();
        const QNetworkRequest r = await(s.request(AgentServer::appended(s.agents, "threads")));
        QCOMPARE(r.rawHeader("Content-Type"), QByteArray("application/json"));
        // rawHeader returns an empty array for a missing header as well, so presence has to be
        // compared on its own.
        QCOMPARE(r.hasRawHeader("X-App-Token"), !xAppToken.isNull());
        QCOMPARE(r.rawHeader("X-App-Token"), xAppToken);
        QCOMPARE(r.hasRawHeader("Authorization"), !authorization.isNull());
        QCOMPARE(r.rawHeader("Authorization"), authorization);
        // 30 seconds, in Qt's milliseconds: the request is aborted when no bytes move for that
        // long.
        QCOMPARE(r.transferTimeout(), 30000);
    }

    // newThread on the wire: the request it makes, and every answer it can get.
    void newThread_data()
    {
        // One row per answer. A finder kind carries a message for the user, sign-in asks for a new
        // session, and ok means a thread id came back.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("header"); // "Name: value" or empty
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // the thread id when ok
        QTest::addColumn<bool>("sessionKept");

        QTest::newRow("thread") << 200 << QByteArray() << QByteArray("{\"thread_id\":\"t-9\",\"x\":1}") << "ok"
                                << "t-9" << true;
        QTest::newRow("no thread id") << 200 << QByteArray() << QByteArray("{\"id\":\"t-9\"}") << "finder"
                                      << "The agents server sent no thread." << true;
        QTest::newRow("thread id not a string") << 200 << QByteArray() << QByteArray("{\"thread_id\":9}") << "finder"
                                                << "The agents server sent no thread." << true;
        QTest::newRow("not JSON") << 200 << QByteArray() << QByteArray("thread") << "finder"
                                  << "The agents server sent no thread." << true;
        QTest::newRow("an array") << 200 << QByteArray() << QByteArray("[{\"thread_id\":\"t\"}]") << "finder"
                                  << "The agents server sent no thread." << true;
        // The WWW-Authenticate header decides whether a 401 ends the session. With it the stored
        // token is dropped and the server's own error text is not shown; without it the 401 reads
        // like other errors and the session stays.
        QTest::newRow("401 with WWW-Authenticate")
                << 401 << QByteArray("WWW-Authenticate: Bearer") << QByteArray("{\"error\":\"expired\"}") << "sign-in"
                << "Sign in to search with AI." << false;
        QTest::newRow("401 without WWW-Authenticate")
                << 401 << QByteArray() << QByteArray("{\"error\":\"No.\"}") << "finder"
                << "No." << true;
        // With no usable error member the message falls back to the status code.
        QTest::newRow("401 bare") << 401 << QByteArray() << QByteArray() << "finder"
                                  << "The server answered HTTP 401." << true;
        QTest::newRow("500 with error") << 500 << QByteArray() << QByteArray("{\"error\":\"Busy.\"}") << "finder"
                                        << "Busy." << true;
        QTest::newRow("500 error not a string")
                << 500 << QByteArray() << QByteArray("{\"error\":{\"m\":1}}") << "finder"
                << "The server answered HTTP 500." << true;
        QTest::newRow("500 not JSON") << 500 << QByteArray() << QByteArray("<html>") << "finder"
                                      << "The server answered HTTP 500." << true;
        // A 201 is refused even with a usable thread id in its body, as is an empty 204.
        QTest::newRow("201 is an error") << 201 << QByteArray() << QByteArray("{\"thread_id\":\"t\"}") << "finder"
                                         << "The server answered HTTP 201." << true;
        QTest::newRow("204 is an error") << 204 << QByteArray() << QByteArray() << "finder"
                                         << "The server answered HTTP 204." << true;
        QTest::newRow("404 with error") << 404 << QByteArray() << QByteArray("{\"error\":\"Gone.\"}") << "finder"
                                        << "Gone." << true;
    }

    void newThread()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(bool, sessionKept);
        Server server;
        server.writeInfo(info(), "app-1");
        qputenv("ORVANE_INFO", info().toUtf8());
        await(Account::save("sess-1", "a@example.com"));
        Server::Headers headers;
        if (!header.isEmpty())
            headers.append(qMakePair(header.left(header.indexOf(':')), header.mid(header.indexOf(':') + 1).trimmed()));
        server.route("/threads", Server::reply(status, body, headers));

        QString id;
        const Outcome outcome = capture([&] { id = await(AgentServer::fromConfig().newThread()); });
        QCOMPARE(outcome.kind, kind);
        QCOMPARE(kind == "ok" ? id : outcome.message, message);

        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QString("/agent/threads"));
        QCOMPARE(request.body, QByteArray("{}"));
        QCOMPARE(request.header("X-App-Token"), QByteArray("app-1"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer sess-1"));

        // Token and e-mail go together: a session is either kept whole or removed whole.
        QCOMPARE(await(Account::token()).has_value(), sessionKept);
        QCOMPARE(Account::email().has_value(), sessionKept);
    }

    // The decoding of run streams. Each piece reaches the client on its own.
    void stream_data()
    {
        // A row lists the bytes in the pieces they are sent, then the events, the interrupt ids
        // and the error message expected. An empty error means the call succeeds.
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("interrupts");
        QTest::addColumn<QString>("error");

        const QString home = QDir::homePath();
        QTest::newRow("answer text") << QByteArrayList{messages(Server::aiText("Hel")), messages(Server::aiText("lo"))}
                                     << QStringList{"text:Hel", "text:lo"} << QStringList{} << "";
        // Each piece breaks one condition for answer text: another graph node, a message that is
        // not from the AI, three elements instead of two, metadata that is no object, content that
        // is no string, and data that is no array.
        QTest::newRow("pieces that are not answer text") << QByteArrayList{
                messages(Server::aiText("other node", "tools")),
                messages(QJsonArray{QJsonObject{{"type", "tool"}, {"content", "result"}},
                                    QJsonObject{{"langgraph_node", "model_request"}}}),
                messages(QJsonArray{QJsonObject{{"type", "ai"}, {"content", "three"}},
                                    QJsonObject{{"langgraph_node", "model_request"}}, QJsonObject{}}),
                messages(QJsonArray{QJsonObject{{"type", "ai"}, {"content", "meta"}}, QJsonArray{}}),
                messages(QJsonArray{QJsonObject{{"type", "ai"}, {"content", QJsonArray{"x"}}},
                                    QJsonObject{{"langgraph_node", "model_request"}}}),
                messages(QJsonObject{{"type", "ai"}, {"content", "object"}}),
        } << QStringList{} << QStringList{} << "";
        // A blank line separates answer text from the tool work after it, once per stretch of
        // text. "Looking." is followed by the first call and gets its break; glob comes with no
        // new text and gets none; "Found." makes the next break due.
        QTest::newRow("text, then tool calls, then more calls")
                << QByteArrayList{messages(Server::aiText("Looking.")),
                                  updates(Server::toolCalls({{"ls", {{"path", home + "/Documents"}}},
                                                             {"read_file", {{"file_path", "/tmp/a.txt"}}}})),
                                  updates(Server::toolCalls({{"glob", {{"pattern", "*.pdf"}}}})),
                                  messages(Server::aiText("Found.")),
                                  updates(Server::toolCalls({{"show_results", {}}}))}
                << QStringList{"text:Looking.",
                               "text:\n\n",
                               "status:Listing ~/Documents",
                               "status:Reading a.txt",
                               "status:Looking for *.pdf",
                               "text:Found.",
                               "text:\n\n",
                               "status:Showing results"}
                << QStringList{} << "";
        // An empty text produces no event and leaves no break due, so the status comes first. The
        // tool has no wording of its own and shows its name with a space.
        QTest::newRow("empty text sets nothing")
                << QByteArrayList{messages(Server::aiText("")), updates(Server::toolCalls({{"web_fetch", {}}}))}
                << QStringList{"status:web fetch"} << QStringList{} << "";
        // Interrupts add up over the whole stream. In the second update the entry with the number
        // 5 as its id and the one with a string as its value are skipped without harming their
        // neighbour b.
        QTest::newRow("interrupts of several updates")
                << QByteArrayList{updates(Server::interrupts({{"a", ask("/a")}})),
                                  updates(QJsonObject{{"__interrupt__",
                                                       QJsonArray{QJsonObject{{"id", 5}, {"value", ask("/x")}},
                                                                  QJsonObject{{"id", "novalue"}, {"value", "s"}},
                                                                  QJsonObject{{"id", "b"}, {"value", ask("/b")}}}}}),
                                  updates(Server::interrupts({{"c", ask("/c")}}))}
                << QStringList{} << QStringList{"a", "b", "c"} << "";
        // An error event makes the call throw, so the interrupt received before it is not
        // returned. When both members are present, message wins over error.
        QTest::newRow("error event with message")
                << QByteArrayList{updates(Server::interrupts({{"a", ask("/a")}})),
                                  Server::event("error", QJsonObject{{"message", "Model down."}, {"error", "x"}}).bytes}
                << QStringList{} << QStringList{} << "Model down.";
        QTest::newRow("error event with error")
                << QByteArrayList{Server::event("error", QJsonObject{{"error", "Run failed."}}).bytes} << QStringList{}
                << QStringList{} << "Run failed.";
        QTest::newRow("error event without text") << QByteArrayList{Server::event("error", QJsonArray{"x"}).bytes}
                                                  << QStringList{} << QStringList{} << "The agent failed.";
        // Data counts when an event name is in force. "early" comes before any name; the id,
        // comment and metadata lines yield nothing. After "event: messages" the name outlasts the
        // blank line and two data lines that are not arrays, so "after blank" is still read as
        // answer text.
        QTest::newRow("what the server adds is ignored")
                << QByteArrayList{"data: "
                                          + QJsonDocument(Server::aiText("early").toArray())
                                                    .toJson(QJsonDocument::Compact)
                                          + "\n",
                                  ": a comment\n",
                                  Server::event("metadata", QJsonObject{{"run_id", "r"}}).bytes,
                                  "id: 17\n",
                                  "event:messages\n",
                                  "data: "
                                          + QJsonDocument(Server::aiText("no space").toArray())
                                                    .toJson(QJsonDocument::Compact)
                                          + "\n",
                                  "event: messages\n\n",
                                  "data: not json\n",
                                  "data: 42\n",
                                  "data: "
                                          + QJsonDocument(Server::aiText("after blank").toArray())
                                                    .toJson(QJsonDocument::Compact)
                                          + "\n",
                                  Server::event("end", QJsonObject{}).bytes}
                << QStringList{"text:after blank"} << QStringList{} << "";
        const QByteArray piece = QJsonDocument(Server::aiText("crlf").toArray()).toJson(QJsonDocument::Compact);
        // The first CR LF is cut between two pieces, the JSON after five bytes, and the word
        // updates after "upd". The decoder must therefore keep an unfinished line until its end
        // arrives. The last two lines end with a bare CR.
        QTest::newRow("CR LF and CR line ends, split anywhere")
                << QByteArrayList{"event: messages\r", "\ndata: " + piece.left(5), piece.mid(5) + "\r\n\r\nevent: upd",
                                  "ates\rdata: "
                                          + QJsonDocument(Server::interrupts({{"i", ask("/i")}}).toObject())
                                                    .toJson(QJsonDocument::Compact)
                                          + "\r"}
                << QStringList{"text:crlf"} << QStringList{"i"} << "";
        // The stream closes right after the JSON: what is left in the buffer still has to be
        // handled as a line.
        QTest::newRow("last line without a line end")
                << QByteArrayList{"event: messages\ndata: " + piece} << QStringList{"text:crlf"} << QStringList{} << "";
    }

    void stream()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QStringList, events);
        QFETCH(QStringList, interrupts);
        QFETCH(QString, error);
        Server server;
        server.writeInfo(info());
        qputenv("ORVANE_INFO", info().toUtf8());
        // The pauses keep the pieces apart on the wire; sent back to back they could arrive as one
        // read, and the split rows would test nothing.
        QList<Server::Piece> script;
        for (const QByteArray &bytes : pieces)
            script << Server::raw(bytes) << Server::pause(20);
        server.route("/runs/stream", Server::sse(script));

        QList<FinderAgent::Event> seen;
        QList<FinderAgent::Interrupt> got;
        // A throw skips the assignment, so got stays empty; events already passed to the callback
        // remain in seen.
        const Outcome outcome = capture([&] {
            got = await(AgentServer::fromConfig().stream("t-1", QJsonObject{{"input", "q"}},
                                                         [&](const FinderAgent::Event &e) { seen << e; }));
        });
        QCOMPARE(record(seen), events);
        QStringList ids;
        for (const auto &i : got)
            ids << i.id;
        QCOMPARE(ids, interrupts);
        QCOMPARE(outcome.kind, error.isEmpty() ? "ok" : "finder");
        QCOMPARE(outcome.message, error);
        if (!got.isEmpty())
            QCOMPARE(got.first().value, ask("/" + ids.first()));
    }

    void streamRequest()
    {
        Server server;
        server.writeInfo(info());
        qputenv("ORVANE_INFO", info().toUtf8());
        // The assistant_id here is there to be overwritten; input and context must pass through as
        // given.
        const QJsonObject body{{"input", QJsonObject{{"messages", QJsonArray{}}}},
                               {"context", QJsonObject{{"effort", "low"}}},
                               {"assistant_id", "other"}};
        await(AgentServer::fromConfig().stream("t 1/x", body, [](const FinderAgent::Event &) {}));

        QCOMPARE(server.requests().size(), 1);
        const auto request = server.requests().first();
        // The thread id is one path segment: its space becomes %20 and its slash %2F. Unescaped,
        // the slash would split the id into two segments.
        QCOMPARE(request.path, QString("/agent/threads/t%201%2Fx/runs/stream"));
        QJsonObject expected = body;
        // The four members the client sets itself. The whole body is compared, so an additional
        // member fails the test too.
        expected["assistant_id"] = "finder";
        expected["stream_mode"] = QJsonArray{"messages-tuple", "updates"};
        expected["on_disconnect"] = "cancel";
        expected["multitask_strategy"] = "interrupt";
        QCOMPARE(request.json(), expected);
    }

    void streamHttpError_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("error member") << 409 << QByteArray("{\"error\":\"Thread is busy.\"}") << "Thread is busy.";
        QTest::newRow("plain") << 502 << QByteArray("bad gateway") << "The server answered HTTP 502.";
    }

    void streamHttpError()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        Server server;
        server.writeInfo(info());
        qputenv("ORVANE_INFO", info().toUtf8());
        server.route("/runs/stream", Server::reply(status, body));
        QList<FinderAgent::Event> seen;
        const Outcome outcome =
                capture([&] { await(AgentServer::fromConfig().stream("t", {}, [&](const auto &e) { seen << e; })); });
        QCOMPARE(outcome.kind, QString("finder"));
        QCOMPARE(outcome.message, message);
        QVERIFY(seen.isEmpty());
    }

    // Where the agents server's folder comes from decides how to start one:
    // a source tree after `npm ci`, or an installed copy, with its systemd
    // units or not.
    void startHint_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        const QString local = "http://127.0.0.1:2025";
        QTest::newRow("source tree") << "source" << local << "cd {folder} && npm run dev";
        // The bare -- makes npm hand the port option on to the script instead of reading it
        // itself.
        QTest::newRow("source tree, another port") << "source"
                                                   << "http://127.0.0.1:3024/agent"
                                                   << "cd {folder} && npm run dev -- --port 3024";
        // Without the installed tools the dev command is not suggested, though its script exists.
        QTest::newRow("source tree before npm ci") << "source without tools" << local << "{folder}/bin/orvane-agents";
        QTest::newRow("installed with units")
                << "installed with units" << local << "systemctl --user start orvane-agents.socket";
        // The socket unit is suggested for the default address; for port 3024 the hint starts the
        // program directly.
        QTest::newRow("installed with units, another port") << "installed with units"
                                                            << "http://127.0.0.1:3024/agent"
                                                            << "{folder}/bin/orvane-agents --port 3024";
        QTest::newRow("installed") << "installed" << local << "{folder}/bin/orvane-agents";
        QTest::newRow("installed, localhost") << "installed"
                                              << "http://localhost:2025"
                                              << "{folder}/bin/orvane-agents --host localhost";
        // The quotes let the command be pasted into a shell as it is.
        QTest::newRow("installed in a folder with a space")
                << "installed in My Apps" << local << "'{folder}/bin/orvane-agents'";
        // A command run here could not start a server on another machine, so the hint is empty.
        QTest::newRow("another machine") << "installed with units"
                                         << "https://agents.example.com/agent"
                                         << "";
    }
    void startHint()
    {
        QFETCH(QString, layout);
        QFETCH(QString, url);
        QFETCH(QString, expected);
        const QString folder = agentsLayout(layout);
        QVERIFY(!folder.isEmpty());
        QCOMPARE(AgentsStartHint::command(QUrl(url), folder), expected.replace("{folder}", folder));
    }

    void refusedConnection_data()
    {
        // The port is picked at run time, so each hint has to name it, and the row with units
        // names the program instead of the socket.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("hint");
        QTest::newRow("source tree") << "source"
                                     << "cd {folder} && npm run dev -- --port {port}";
        QTest::newRow("installed") << "installed with units"
                                   << "{folder}/bin/orvane-agents --port {port}";
    }
    void refusedConnection()
    {
        QFETCH(QString, layout);
        QFETCH(QString, hint);
        // A server is started just to learn a port and is destroyed with the scope, so that
        // nothing listens there when the client connects.
        quint16 port = 0;
        {
            Server closed;
            port = closed.port();
        }
        const QString folder = agentsLayout(layout);
        QVERIFY(!folder.isEmpty());
        qputenv("ORVANE_AGENTS_DIR", folder.toUtf8());
        // Runs on each way out: a failed QCOMPARE returns early, and the folder would otherwise
        // leak into later tests.
        const auto restore = qScopeGuard([] { qunsetenv("ORVANE_AGENTS_DIR"); });
        useInfo(info(), {{"OVServerURL", QString("http://127.0.0.1:%1/").arg(port)}});
        const AgentServer s = AgentServer::fromConfig();

        // newThread reports the host without a hint; stream, on the same refused port, names the
        // URL and how to start the server.
        const Outcome thread = capture([&] { await(s.newThread()); });
        QCOMPARE(thread.kind, QString("finder"));
        QCOMPARE(thread.message, QString("No server at 127.0.0.1. Check your connection."));

        const Outcome run = capture([&] { await(s.stream("t", {}, [](const auto &) {})); });
        QCOMPARE(run.kind, QString("finder"));
        hint.replace("{folder}", folder).replace("{port}", QString::number(port));
        QCOMPARE(run.message,
                 QString("No agents server at http://127.0.0.1:%1/agent. Start it: %2").arg(port).arg(hint));
    }

    void idleTimeout()
    {
        Server server;
        server.writeInfo(info());
        qputenv("ORVANE_INFO", info().toUtf8());
        server.route("/runs/stream",
                     Server::sse({Server::event("messages", Server::aiText("Thinking")), Server::pause(60000)}));
        QList<FinderAgent::Event> seen;
        const Outcome outcome = capture([&] {
            AgentServer endpoint = AgentServer::fromConfig();
            // Far below the scripted pause, so the limit and not the server ends the wait.
            endpoint.streamIdle = std::chrono::milliseconds(500);
            await(endpoint.stream("t", {}, [&](const auto &e) { seen << e; }));
        });
        QCOMPARE(record(seen), QStringList{"text:Thinking"});
        // A timeout is a platform error, unlike the server's own messages, which come as finder.
        QCOMPARE(outcome.kind, QString("platform"));
        QCOMPARE(outcome.message, QString("The request timed out."));
        // The client has to close the connection as well. The server may notice that a little
        // later, hence the retrying comparison.
        QTRY_COMPARE_WITH_TIMEOUT(server.abandonedStreams(), 1, 10000);
    }

    void cancelMidStream()
    {
        Server server;
        server.writeInfo(info());
        qputenv("ORVANE_INFO", info().toUtf8());
        server.route("/runs/stream",
                     Server::sse({Server::event("messages", Server::aiText("One")), Server::pause(60000),
                                  Server::event("messages", Server::aiText("Two"))}));
        Cancellation cancel;
        QList<FinderAgent::Event> seen;
        const Outcome outcome = capture([&] {
            await(AgentServer::fromConfig().stream(
                    "t", {},
                    [&](const auto &e) {
                        seen << e;
                        // "Two" is scripted behind the long pause, so a client that ignored the
                        // cancellation would wait instead of returning at once.
                        cancel.cancel();
                    },
                    cancel));
        });
        QCOMPARE(outcome.kind, QString("cancelled"));
        QCOMPARE(record(seen), QStringList{"text:One"});
        QTRY_COMPARE_WITH_TIMEOUT(server.abandonedStreams(), 1, 10000);

        // Cancelled before it starts: nothing is sent at all.
        const Outcome early = capture([&] { await(AgentServer::fromConfig().newThread(cancel)); });
        QCOMPARE(early.kind, QString("cancelled"));
        // Still the one request of the stream above: newThread saw the cancellation before
        // sending.
        QCOMPARE(server.requests().size(), 1);
    }

    void describe_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QJsonObject>("input");
        QTest::addColumn<QString>("status");
        const QString home = QDir::homePath();
        QTest::newRow("ls home") << "ls" << QJsonObject{{"path", home}} << "Listing ~";
        QTest::newRow("ls below home") << "ls" << QJsonObject{{"path", home + "/Music/a b"}} << "Listing ~/Music/a b";
        QTest::newRow("ls elsewhere") << "ls" << QJsonObject{{"path", "/etc"}} << "Listing /etc";
        // Only a whole path component counts as home: with /home/ann, the path /home/anner must
        // not turn into ~er.
        QTest::newRow("ls home prefix only") << "ls" << QJsonObject{{"path", home + "er"}} << "Listing " + home + "er";
        QTest::newRow("ls without path") << "ls" << QJsonObject{{"path", 3}} << "Listing ";
        QTest::newRow("read_file") << "read_file" << QJsonObject{{"file_path", "/a/b/report.pdf"}}
                                   << "Reading report.pdf";
        // The slash at the end is ignored, so the folder's own name is shown and not an empty one.
        QTest::newRow("read_file folder") << "read_file" << QJsonObject{{"file_path", "/a/b/"}} << "Reading b";
        QTest::newRow("glob") << "glob" << QJsonObject{{"pattern", "**/*.md"}} << "Looking for **/*.md";
        QTest::newRow("grep") << "grep" << QJsonObject{{"pattern", "invoice"}}
                              << "Searching file contents for \u201Cinvoice\u201D";
        // A status is a single line: just the first line of the command is shown.
        QTest::newRow("execute") << "execute" << QJsonObject{{"command", "ls -l\nwc -l"}} << "Running ls -l";
        // Empty lines in front are skipped, or the status would have no command in it.
        QTest::newRow("execute leading line feed")
                << "execute" << QJsonObject{{"command", "\n\nfind . | head"}} << "Running find . | head";
        QTest::newRow("execute empty") << "execute" << QJsonObject{} << "Running ";
        QTest::newRow("show_results") << "show_results" << QJsonObject{} << "Showing results";
        // The tools that change files are worded as a question to the user, not as work being
        // done.
        QTest::newRow("rename_file") << "rename_file" << QJsonObject{} << "Asking to rename a file";
        QTest::newRow("move_files") << "move_files" << QJsonObject{} << "Asking to move files";
        QTest::newRow("trash_files") << "trash_files" << QJsonObject{} << "Asking to move files to the Trash";
        // A tool without wording of its own shows its name, each underscore turned into a space.
        QTest::newRow("other name") << "write_todos_now" << QJsonObject{} << "write todos now";
        QTest::newRow("case matters") << "LS" << QJsonObject{{"path", home}} << "LS";
    }

    void describe()
    {
        QFETCH(QString, tool);
        QFETCH(QJsonObject, input);
        QFETCH(QString, status);
        QCOMPARE(FinderAgent::describe(tool, input), status);
    }
};

// An event loop without a display is enough: the coroutines and sockets need the loop, and nothing
// here draws.
QTEST_GUILESS_MAIN(AgentServerTest)
#include "AgentServerTest.moc"
