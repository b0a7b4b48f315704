/*
 * Drives FinderAgent::send against a scripted server in the test process and checks both ends: the
 * event values handed to the caller and the requests the server recorded. Each test writes
 * Info.json into the temporary folder and points ORVANE_INFO at it before sending, because the
 * agent takes its server from there. await() runs the coroutine to its end, and capture() turns a
 * cancellation into an Outcome that can be compared.
 */
#include "AgentTestSupport.h"
#include "support/ScriptedAgentServer.h"

#include "agent/FinderAgent.h"

#include <QDir>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using Server = ScriptedAgentServer;

// The turn loop in process: what the command line cannot show.
class FinderAgentTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // The value under "tool" is the name that callTool receives later, as the check on `called`
    // shows.
    static QJsonObject mcp(const QString &tool)
    {
        return {{"mac", "mcp"}, {"tool", tool}, {"arguments", QJsonObject{{"paths", QJsonArray{"/x"}}}}};
    }

private slots:
    void init() { QVERIFY(dir.isValid()); }

    // A follow-up continues its thread: no session event, no new thread.
    void followUp()
    {
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        qputenv("ORVANE_INFO", dir.filePath("Info.json").toUtf8());
        server.route("/runs/stream", Server::sse({Server::event("messages", Server::aiText("Again."))}));
        QStringList seen;
        await(FinderAgent::send("and the PDFs?", QString("t-7"), nullptr,
                                [&](const FinderAgent::Event &e) { seen << e.value; }));
        // A new thread would put its id in front of "Again.", as "thread-1" does in the next test.
        QCOMPARE(seen, QStringList{"Again."});
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].path, QString("/agent/threads/t-7/runs/stream"));
        QCOMPARE(server.requests()[0].json()["input"].toObject()["messages"].toArray()[0].toObject()["content"],
                 QJsonValue("and the PDFs?"));
    }

    // Interrupts are answered one after another, and a cancellation that comes
    // while one is answered stops the next one and the resume.
    void cancelBetweenInterrupts()
    {
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        qputenv("ORVANE_INFO", dir.filePath("Info.json").toUtf8());
        server.route("/runs/stream",
                     Server::sse({Server::event(
                             "updates", Server::interrupts({{"a", mcp("trash_files")}, {"b", mcp("move_files")}}))}));
        Cancellation cancel;
        QStringList called;
        const CallTool callTool = [&](QString name, QJsonObject) -> QCoro::Task<ToolReply> {
            called << name;
            // Cancels while interrupt "a" is being answered, yet still returns a normal reply, so
            // the loop itself has to notice before it turns to "b".
            cancel.cancel();
            co_return ToolReply{"no", false};
        };
        QStringList events;
        const Outcome outcome = capture([&] {
            await(FinderAgent::send(
                    "q", std::nullopt, callTool, [&](const FinderAgent::Event &e) { events << e.value; }, cancel));
        });
        QCOMPARE(outcome.kind, QString("cancelled"));
        QCOMPARE(events, QStringList{"thread-1"});
        QCOMPARE(called, QStringList{"trash_files"});
        // A resume would show up as a second request to this path.
        QCOMPARE(server.requestsTo("/runs/stream").size(), 1);
    }
};

QTEST_GUILESS_MAIN(FinderAgentTest)
#include "FinderAgentTest.moc"
