/*
 * Runs the built program as a child process and compares its standard output, standard error and
 * exit status, and the requests it sent, with what each test expects. A test creates a scripted
 * server in this process, writes the server's info file, queues replies and starts the program
 * with ORVANE_INFO naming that file. The server can answer only while this process's event loop
 * turns, so the tests wait in a loop while the program talks to it. The table of scenarios feeds
 * one data-driven test, and the other tests cover cases that need their own setup. They share the
 * fixture folder, made once before the first test, and a temporary folder whose Info.json is
 * written again by each test that uses it.
 */
#include "support/ScriptedAgentServer.h"

#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include <csignal>

using Server = ScriptedAgentServer;

// The built program, started as a child process against the scripted agents
// server, with the test's temporary home holding a small fixture folder.
namespace {

// A status of -1 means that the program ended by a signal or was still running at the deadline;
// otherwise it is the exit code.
struct Finished {
    QString out;
    int status = -1;
    QString err;
};

// The child inherits this process's environment, so both sides resolve the same home folder and
// the paths built here can be compared with those the program prints and sends.
QString home()
{
    return QDir::homePath();
}
QString fixture()
{
    return home() + "/Fixture";
}

// One reply that streams the pieces in the order given. A piece is an event or a pause, so a
// script can place a delay between two events.
Server::Reply run(const QList<Server::Piece> &pieces)
{
    return Server::sse(pieces);
}
// Answer text travels in "messages" events, while tool calls and interrupts travel in "updates"
// events.
Server::Piece text(const QString &t)
{
    return Server::event("messages", Server::aiText(t));
}
// Takes a list of pairs, not a JSON object, so the calls keep their order: an object would sort
// its keys and put grep before ls.
Server::Piece calls(const QList<QPair<QString, QJsonObject>> &c)
{
    return Server::event("updates", Server::toolCalls(c));
}
// Each pair is an interrupt's id and its request. The program must send its answer back under the
// same id, where resumeOf() finds it.
Server::Piece raise(const QList<QPair<QString, QJsonObject>> &i)
{
    return Server::event("updates", Server::interrupts(i));
}

// The request inside an interrupt for an app tool; it still needs an id from raise() around it.
QJsonObject mcp(const QString &tool, const QJsonObject &arguments)
{
    return {{"mac", "mcp"}, {"tool", tool}, {"arguments", arguments}};
}

// The answer expected for an app tool. A refusal has the same shape, with isError false, so only
// the text tells the two apart.
QJsonObject appResult(const QString &text)
{
    return {{"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}, {"isError", false}};
}

// Gives the answers of a resumed run, keyed by interrupt id. A run that carries no command gives
// an empty object, so a comparison fails with a readable difference.
QJsonObject resumeOf(const Server::Request &request)
{
    return request.json()["command"].toObject()["resume"].toObject();
}

// One scenario: the program's arguments, the server's script, what the
// program must print and return, and what the server must have seen.
struct Scenario {
    // Also the key by which conversation_data() picks the scenarios to repeat in German: after a
    // rename there is no German row until the list there follows.
    const char *name;
    QStringList args;
    // Null leaves the server's default replies in place: a thread called thread-1 and a run that
    // adds no text.
    std::function<void(Server &)> script;
    // conversation() also fills in "{server}", "{agents}" and "{port}", which are known only once
    // the server is up.
    QString out; // "{home}" stands for the home folder, "{done}" for the done line
    int status;
    // Null when the output and the status say enough.
    std::function<void(const Server &)> seen;
};

// Builds the table afresh on each call. The data function and the test each call it and share only
// an index, so the order must not depend on anything that changes between calls. Replies queued
// for the same path are used one after another, the first for the opening run and the next for the
// resumed one.
QList<Scenario> scenarios()
{
    const QString noFiles = "The user said no. (A terminal test never changes files.)";
    return {
            {"plain answer",
             {"--ask", "Where is my CV?"},
             [](Server &s) {
                 // The two texts must come out joined, with nothing between them in spite of the
                 // pause.
                 s.route("/runs/stream", run({text("It is "), Server::pause(30), text("in ~/Fixture.")}));
             },
             "[session thread-1]\nIt is in ~/Fixture.{done}",
             0,
             [](const Server &s) {
                 // One request creates the thread and one starts the run, whose path carries the
                 // id that the first reply gave.
                 QCOMPARE(s.requests().size(), 2);
                 QCOMPARE(s.requests()[0].path, QString("/agent/threads"));
                 QCOMPARE(s.requests()[1].path, QString("/agent/threads/thread-1/runs/stream"));
             }},
            {"text, then tool calls",
             {"--ask", "q"},
             [](Server &s) {
                 // A tool note is printed as a newline, the note and a newline, so two notes in a
                 // row are two newlines apart. The change from answer text to a note adds two
                 // more, which makes three after "Let me look.". Text after a note follows on the
                 // next line at once.
                 s.route("/runs/stream",
                         run({text("Let me look."),
                              calls({{"ls", {{"path", home() + "/Fixture"}}}, {"grep", {{"pattern", "cv"}}}}),
                              calls({{"read_file", {{"file_path", home() + "/Fixture/notes.txt"}}}}),
                              text("Found it.")}));
             },
             "[session thread-1]\nLet me look.\n\n\n[Listing ~/Fixture]\n\n[Searching file contents for "
             "\u201Ccv\u201D]\n"
             "\n[Reading notes.txt]\nFound it.{done}",
             0,
             nullptr},
            {"two interrupts answered in one resume",
             {"--ask", "q"},
             [](Server &s) {
                 // The interrupts come in two separate events of one run; the program must gather
                 // both before it answers.
                 s.route("/runs/stream",
                         run({raise({{"i-1", {{"mac", "ls"}, {"path", fixture()}}}}),
                              raise({{"i-2", {{"mac", "read"}, {"path", fixture() + "/notes.txt"}}}})}));
                 s.route("/runs/stream", run({text("Both read.")}));
             },
             "[session thread-1]\nBoth read.{done}",
             0,
             [](const Server &s) {
                 const auto runs = s.requestsTo("/runs/stream");
                 // The opening run and a single resume: answering each interrupt by itself would
                 // make three.
                 QCOMPARE(runs.size(), 2);
                 const QJsonObject resume = resumeOf(runs[1]);
                 // QJsonObject returns its keys sorted, so this does not depend on the order in
                 // which the answers were added.
                 QCOMPARE(resume.keys(), (QStringList{"i-1", "i-2"}));
                 QVERIFY(resume["i-1"].toObject()["output"].toString().contains("notes.txt"));
                 QVERIFY(resume["i-2"].toObject()["output"].toString().contains("budget 2026"));
             }},
            {"a repeated id ends the question",
             {"--ask", "q"},
             [](Server &s) {
                 // The first "same" is answered and starts the second run. When that run raises
                 // the id again, the program prints its text and ends with status 0, so the third
                 // reply stays unused and the server sees two runs.
                 s.route("/runs/stream", run({raise({{"same", {{"mac", "ls"}, {"path", fixture()}}}})}));
                 s.route("/runs/stream", run({text("Again?"), raise({{"same", {{"mac", "ls"}, {"path", "~"}}}})}));
                 s.route("/runs/stream", run({text("never sent")}));
             },
             "[session thread-1]\nAgain?{done}",
             0,
             [](const Server &s) { QCOMPARE(s.requestsTo("/runs/stream").size(), 2); }},
            {"app tools get the terminal's answers",
             {"--ask", "q"},
             [](Server &s) {
                 // Only one reply is queued: the resumed run gets the default one, which prints
                 // nothing more. The expected tool lines list their arguments in sorted order,
                 // "files" before "title" and "new_name" before "path", because QJsonObject sorts
                 // its keys, whatever order they are written in here.
                 s.route("/runs/stream",
                         run({raise({{"show",
                                      mcp("show_results",
                                          {{"title", "CVs"},
                                           {"files", QJsonArray{QJsonObject{{"path", home() + "/Fixture/cv.pdf"}}}}})},
                                     {"trash", mcp("trash_files", {{"paths", QJsonArray{home() + "/Fixture/cv.pdf"}}})},
                                     {"rename",
                                      mcp("rename_file",
                                          {{"path", home() + "/Fixture/notes.txt"}, {"new_name", "n.txt"}})}})}));
             },
             "[session thread-1]\n"
             "\n[tool show_results] {\"files\":[{\"path\":\"{home}/Fixture/cv.pdf\"}],\"title\":\"CVs\"}\n"
             "\n[tool trash_files] {\"paths\":[\"{home}/Fixture/cv.pdf\"]}\n"
             "\n[tool rename_file] {\"new_name\":\"n.txt\",\"path\":\"{home}/Fixture/notes.txt\"}\n{done}",
             0,
             [noFiles](const Server &s) {
                 // Index 1 is the resumed run; the opening run at index 0 carries no answers.
                 const QJsonObject resume = resumeOf(s.requestsTo("/runs/stream")[1]);
                 QCOMPARE(resume["show"].toObject(), appResult("The list shows them."));
                 QCOMPARE(resume["trash"].toObject(), appResult(noFiles));
                 QCOMPARE(resume["rename"].toObject(), appResult(noFiles));
                 // Looks at the disk as well as the answers: a refusal must leave both files in
                 // place under their old names. Later tests rely on them too.
                 QVERIFY(QFile::exists(fixture() + "/cv.pdf"));
                 QVERIFY(QFile::exists(fixture() + "/notes.txt"));
                 QVERIFY(!QFile::exists(fixture() + "/n.txt"));
             }},
            {"--ask twice asks \"--ask\"",
             {"--ask", "--ask", "q"},
             nullptr,
             "[session thread-1]\n{done}",
             0,
             [](const Server &s) {
                 // The word after the first "--ask" is the question, even when it looks like an
                 // option, and "q" is dropped.
                 const QJsonObject input = s.requestsTo("/runs/stream")[0].json()["input"].toObject();
                 QCOMPARE(input["messages"].toArray()[0].toObject()["content"].toString(), QString("--ask"));
             }},
            {"later arguments are ignored",
             {"-x", "--ask", "first", "second"},
             nullptr,
             "[session thread-1]\n{done}",
             0,
             [](const Server &s) {
                 // An unknown argument before "--ask" does not stop the search for it, and only
                 // one word after it is taken.
                 const QJsonObject input = s.requestsTo("/runs/stream")[0].json()["input"].toObject();
                 QCOMPARE(input["messages"].toArray()[0].toObject()["content"].toString(), QString("first"));
             }},
            // Failures: one error line, no done line, status 1.
            {"session rejected",
             {"--ask", "q"},
             [](Server &s) {
                 // The thread is refused here, so the expected output has no session line and
                 // begins with the newline that comes before every error. The reply has no body:
                 // the wording is the program's own.
                 s.route("/threads", Server::reply(401, "", {{"WWW-Authenticate", "Bearer"}}));
             },
             "\nError: Sign in to search with AI.\n",
             1,
             nullptr},
            {"server refusal with error",
             {"--ask", "q"},
             [](Server &s) {
                 // The text of the "error" member is shown in place of the status code; the next
                 // scenario, whose body is not JSON, falls back to the code.
                 s.route("/threads", Server::json(QJsonObject{{"error", "Too many requests."}}, 500));
             },
             "\nError: Too many requests.\n",
             1,
             nullptr},
            {"server refusal without error",
             {"--ask", "q"},
             [](Server &s) { s.route("/threads", Server::reply(503, "down")); },
             "\nError: The server answered HTTP 503.\n",
             1,
             nullptr},
            {"no thread",
             {"--ask", "q"},
             [](Server &s) {
                 // A JSON reply is not enough: "id" is not accepted as the name of a thread.
                 s.route("/threads", Server::json(QJsonObject{{"id", "x"}}));
             },
             "\nError: The agents server sent no thread.\n",
             1,
             nullptr},
            {"run refused over HTTP",
             {"--ask", "q"},
             [](Server &s) {
                 // The thread already exists when the run is refused, so the session line comes
                 // first and the error follows after an empty line.
                 s.route("/runs/stream", Server::json(QJsonObject{{"error", "Thread is busy."}}, 409));
             },
             "[session thread-1]\n\nError: Thread is busy.\n",
             1,
             nullptr},
            {"error event",
             {"--ask", "q"},
             [](Server &s) {
                 // Here the text is taken from "message" and in the next scenario from "error";
                 // both must work. The newline in front of the error ends the open line after
                 // "Hm.".
                 s.route("/runs/stream",
                         run({text("Hm."), Server::event("error", QJsonObject{{"message", "Model overloaded."}})}));
             },
             "[session thread-1]\nHm.\nError: Model overloaded.\n",
             1,
             nullptr},
            {"error event in a resumed run",
             {"--ask", "q"},
             [](Server &s) {
                 // The first run must be answered before the error can arrive, which shows that a
                 // resumed stream is read with the same care for errors.
                 s.route("/runs/stream", run({raise({{"a", {{"mac", "ls"}, {"path", "~"}}}})}));
                 s.route("/runs/stream", run({Server::event("error", QJsonObject{{"error", "Lost the thread."}})}));
             },
             "[session thread-1]\n\nError: Lost the thread.\n",
             1,
             nullptr},
            {"stream stalls past the idle time",
             {"--ask", "q"},
             [](Server &s) {
                 // The pause outlasts the 3000 ms idle limit that runProgram() sets, so the
                 // program gives up by itself and keeps the text it has already printed.
                 s.route("/runs/stream", run({text("Thinking"), Server::pause(60000)}));
             },
             "[session thread-1]\nThinking\nError: The request timed out.\n",
             1,
             nullptr},
            {"agents server gone before the run",
             {"--ask", "q"},
             [](Server &s) {
                 // The server stops listening when the thread is asked for, yet that reply still
                 // arrives, as the session line shows. The run then finds nobody at the port. The
                 // hint names the npm command because conversation() passes a source-tree agents
                 // folder.
                 s.onRequest = [&s](const Server::Request &r) {
                     if (r.path.endsWith("/threads"))
                         s.stopListening();
                 };
             },
             "[session thread-1]\n\nError: No agents server at {server}agent. Start it: cd {agents} && npm run dev -- "
             "--port {port}\n",
             1,
             nullptr},
    };
}

// Runs the program to its end, serving the event loop meanwhile.
Finished runProgram(const QStringList &args, const QString &info, const QString &language = {},
                    const QString &agents = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORVANE_INFO", info);
    // When no folder is given, the variable is left as this process inherited it.
    if (!agents.isEmpty())
        env.insert("ORVANE_AGENTS_DIR", agents);
    if (!language.isEmpty()) {
        // LANGUAGE and LC_ALL take precedence over LANG, so setting LANG alone would let a value
        // from the test machine win.
        for (const char *variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
            env.insert(variable, language);
    }
    // Long enough for a loaded machine, short enough for the stall scenario.
    env.insert("ORVANE_STREAM_IDLE_MS", "3000");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QEventLoop loop;
    // Connected before the start so that no signal is missed.
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot start never emits finished; without this the loop would wait for the
    // timer.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    // The last resort against a program that hangs. It must stay well above the idle limit, or the
    // stall scenario would end here.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    process.start(ORVANE_BINARY_DIR "/orvane", args);
    // A nested loop in place of waitForFinished(), which would block this thread: the server lives
    // in it and could not answer, and both sides would wait for each other.
    loop.exec();
    // Reached when the timer ended the loop. What was printed so far is still returned, so that a
    // failed comparison shows how far the program came.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {QString::fromUtf8(process.readAllStandardOutput()), -1,
                QString::fromUtf8(process.readAllStandardError())};
    }
    // exitCode() means something only after a normal exit, so a signal is reported as -1.
    return {QString::fromUtf8(process.readAllStandardOutput()),
            process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardError())};
}

// How many processes are following `path` with tail.
int tailsOf(const QString &path)
{
    int found = 0;
    // The listing also holds folders that are not processes, and a process can end before its file
    // is opened; both are skipped when the open fails.
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        // The kernel separates the arguments with NUL bytes, so "tail\0-f\0/x/watched-7\0" gives
        // "tail", "-f", the path and an empty last word.
        const QList<QByteArray> words = cmdline.readAll().split('\0');
        // The path must be a whole argument and the first word must end in "tail", with or without
        // a folder before it. A shell that holds the entire pipeline in one argument is therefore
        // not counted.
        if (!words.isEmpty() && words.first().endsWith("tail") && words.contains(path.toUtf8()))
            ++found;
    }
    return found;
}

// The time differs from run to run, so "\n[done in 3.2 s]\n" at the very end becomes "{done}".
// Output without that line comes back unchanged, which lets the failure scenarios prove that it is
// missing.
QString doneLine(QString out)
{
    static const QRegularExpression done("\\n\\[done in \\d+\\.\\d s\\]\\n$");
    return out.replace(done, "{done}");
}

} // namespace

// Qt Test runs the private slots in the order they are declared, initTestCase() first, and calls a
// slot's _data function before the slot itself.
class OrvaneAskTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // An agents folder as installed, or as a source tree after `npm ci`.
    QString agentsFolder(bool installed) const
    {
        // The files are empty: the two kinds of folder differ only in which files exist, and that
        // decides the start hint that the program prints. Calling this again for the same folder
        // is harmless.
        const QString folder = dir.filePath(installed ? "usr/lib/orvane/agents" : "src/agents");
        QStringList files{"package.json", "bin/orvane-agents"};
        if (!installed)
            files << "bin/orvane-agents-dev"
                  << "node_modules/.bin/langgraphjs";
        for (const QString &file : std::as_const(files)) {
            // Creates the parents as well, such as bin and node_modules/.bin, since opening a file
            // does not make its folder.
            QDir().mkpath(QFileInfo(folder + "/" + file).absolutePath());
            QFile touched(folder + "/" + file);
            // QVERIFY returns without a value and cannot stand in a function that returns a
            // string, so a failure is only logged.
            if (!touched.open(QIODevice::WriteOnly))
                qWarning("cannot make %s", qPrintable(touched.fileName()));
        }
        return folder;
    }

private slots:
    void initTestCase()
    {
        // A failed check in this function makes Qt Test skip all the tests, which could not work
        // without the fixture.
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(fixture() + "/Letters"));
        QFile notes(fixture() + "/notes.txt");
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("budget 2026\nsee the cv\n");
        // Flushes the buffered text to disk before a child process reads the file.
        notes.close();
        QFile cv(fixture() + "/cv.pdf");
        QVERIFY(cv.open(QIODevice::WriteOnly));
        cv.write("%PDF-1.4 cv\n");
    }

    void conversation_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("language");
        // Under these the desktop speaks German; the terminal's output is a
        // format that scripts read, and stays English.
        const QList<QByteArray> inGerman{"text, then tool calls", "session rejected", "no thread"};
        const QList<Scenario> all = scenarios();
        for (int i = 0; i < all.size(); ++i) {
            // An empty language leaves the child's locale as it is.
            QTest::newRow(all[i].name) << i << QString();
            // The second row uses the same index and thus the same English output, while the child
            // runs in German.
            if (inGerman.contains(all[i].name))
                QTest::addRow("%s, German locale", all[i].name) << i << QStringLiteral("de_DE.UTF-8");
        }
    }

    void conversation()
    {
        QFETCH(int, index);
        QFETCH(QString, language);
        // A copy, because the list is a temporary that is gone after this statement.
        const Scenario scenario = scenarios()[index];
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        if (scenario.script)
            scenario.script(server);
        const QString serverUrl = server.url().toString();
        const quint16 port = server.port(); // before a scenario closes it

        const QString agents = agentsFolder(false);
        const Finished finished = runProgram(scenario.args, dir.filePath("Info.json"), language, agents);
        QString expected = scenario.out;
        // "{done}" is left alone: doneLine() puts the same mark into the real output.
        expected.replace("{home}", home())
                .replace("{server}", serverUrl)
                .replace("{agents}", agents)
                .replace("{port}", QString::number(port));
        QCOMPARE(doneLine(finished.out), expected);
        QCOMPARE(finished.status, scenario.status);
        // Standard error holds the program's own lines only: none here.
        QCOMPARE(finished.err, QString());
        // A failed check inside the function returns from that function only, so nothing that
        // relies on its success may follow.
        if (scenario.seen)
            scenario.seen(server);
    }

    // A model can echo a file's bytes: on a terminal they cannot drive it;
    // into a pipe or a file the answer goes exactly as it came.
    void terminalControlsAreDropped_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("terminal") << true;
        QTest::newRow("pipe") << false;
    }
    void terminalControlsAreDropped()
    {
        QFETCH(bool, terminal);
        // The literal is cut where a hex digit follows an escape: "\x07b" would be read as one
        // character. On a terminal, the title sequence goes after "a", the clear and colour
        // sequences after "b", the bell and backspace after "c", U+009B with "31m" after "d", and
        // ESC 7 after "f". The tab and the newline stay, which gives "abcde\tfg\n".
        const QString hostile = QString::fromUtf8("a\x1b]0;title\x07"
                                                  "b\x1b[2J\x1b[1;31mc\x07\x08"
                                                  "d\xc2\x9b"
                                                  "31me\tf\x1b"
                                                  "7g\n");
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        server.route("/runs/stream", run({text(hostile)}));
        QStringList args{"--ask", "q"};
        QString program = ORVANE_BINARY_DIR "/orvane";
        // The command goes through a shell, hence the quotes round the path. The options keep
        // script quiet, return the program's status and flush at once, and the recording itself
        // goes to /dev/null.
        if (terminal) {
            // script(1) gives the program a terminal and copies what it shows.
            args = QStringList{"-qefc", "'" + program + "' --ask q", "/dev/null"};
            program = "script";
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_INFO", dir.filePath("Info.json"));
        process.setProcessEnvironment(env);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        process.start(program, args);
        loop.exec();
        // The terminal's own line ends are CR LF.
        const QString out = doneLine(QString::fromUtf8(process.readAllStandardOutput()).remove('\r'));
        // The text contains no carriage return of its own, so removing them above loses nothing in
        // the pipe row.
        const QString answer = terminal ? QStringLiteral("abcde\tfg\n") : hostile;
        QCOMPARE(out, "[session thread-1]\n" + answer + "{done}");
    }

    // The run bodies, member by member, with the whole context.
    void requestBodies()
    {
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        const QJsonObject request{{"mac", "find"}, {"path", fixture()}};
        // The program answers this interrupt in a second run, which the default reply ends, so one
        // question yields both kinds of body.
        server.route("/runs/stream", run({raise({{"f", request}})}));
        const Finished finished = runProgram({"--ask", "Find my CV"}, dir.filePath("Info.json"));
        QCOMPARE(finished.status, 0);

        QFile file(ORVANE_SOURCE_DIR "/tests/entry/catalogue.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The date is written in the system locale's long form. No language is passed to
        // runProgram(), so the child formats it under the same locale as this process.
        const QJsonObject context{{"folder", home()},
                                  {"effort", "low"},
                                  {"today", QLocale::system().toString(QDate::currentDate(), QLocale::LongFormat)},
                                  {"mcpTools", QJsonDocument::fromJson(file.readAll()).array()}};
        // Both runs must carry these members. Whole objects are compared, so an extra member fails
        // the test just as a missing one does.
        const QJsonObject common{{"assistant_id", "finder"},
                                 {"stream_mode", QJsonArray{"messages-tuple", "updates"}},
                                 {"on_disconnect", "cancel"},
                                 {"multitask_strategy", "interrupt"},
                                 {"context", context}};
        QCOMPARE(server.requestsTo("/threads")[0].body, QByteArray("{}"));
        const auto runs = server.requestsTo("/runs/stream");
        QCOMPARE(runs.size(), 2);
        QJsonObject first = common;
        first["input"] =
                QJsonObject{{"messages", QJsonArray{QJsonObject{{"role", "user"}, {"content", "Find my CV"}}}}};
        QCOMPARE(runs[0].json(), first);
        // The answer is taken from the request and put back into the expected body: its content is
        // checked here by one path, and the comparison below covers everything around it.
        const QJsonObject answer = resumeOf(runs[1])["f"].toObject();
        QVERIFY2(answer["output"].toString().contains(fixture() + "/Letters"),
                 qPrintable(QJsonDocument(answer).toJson()));
        QJsonObject second = common;
        second["command"] = QJsonObject{{"resume", QJsonObject{{"f", answer}}}};
        QCOMPARE(runs[1].json(), second);
        // Covers the request for the thread as well as both runs; the two headers must be absent,
        // not just empty.
        for (const auto &r : server.requests()) {
            QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
            QVERIFY(!r.hasHeader("X-App-Token"));
            QVERIFY(!r.hasHeader("Authorization"));
        }
    }

    // One interrupt of each local kind, answered for real on the fixture.
    void localTool_data()
    {
        QTest::addColumn<QJsonObject>("request");
        QTest::addColumn<QString>("answered"); // a part of the answer's compact JSON
        QTest::newRow("ls") << QJsonObject{{"mac", "ls"}, {"path", fixture()}} << "/Fixture/notes.txt";
        QTest::newRow("find") << QJsonObject{{"mac", "find"}, {"path", fixture()}} << "/Fixture/Letters";
        // A match is reported as path, line number and text, joined by colons.
        QTest::newRow("grep") << QJsonObject{{"mac", "grep"}, {"path", fixture()}, {"pattern", "budget"}}
                              << "/Fixture/notes.txt:1:budget 2026";
        QTest::newRow("read") << QJsonObject{{"mac", "read"}, {"path", fixture() + "/notes.txt"}} << "see the cv";
        // The pipe needs a real shell. The order is by byte value, with the capital L first, and
        // no other name in the fixture may sort between these three. The line ends appear as
        // backslash and n because the answer is compared as JSON text.
        QTest::newRow("execute") << QJsonObject{{"mac", "execute"}, {"command", "ls " + fixture() + " | sort"}}
                                 << "Letters\\ncv.pdf\\nnotes.txt";
        // This matches the content of cv.pdf in encoded form: a change to the bytes that
        // initTestCase() writes must be carried over here.
        QTest::newRow("download") << QJsonObject{{"mac", "download"}, {"paths", QJsonArray{fixture() + "/cv.pdf"}}}
                                  << "JVBERi0xLjQgY3YK";
    }

    void localTool()
    {
        QFETCH(QJsonObject, request);
        QFETCH(QString, answered);
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        // The first reply raises the interrupt and the second ends the resumed run.
        server.route("/runs/stream", run({raise({{"only", request}})}));
        server.route("/runs/stream", run({text("Done.")}));
        const Finished finished = runProgram({"--ask", "q"}, dir.filePath("Info.json"));
        QCOMPARE(doneLine(finished.out), QString("[session thread-1]\nDone.{done}"));
        QCOMPARE(finished.status, 0);
        const auto runs = server.requestsTo("/runs/stream");
        QCOMPARE(runs.size(), 2);
        const QString answer = QString::fromUtf8(QJsonDocument(resumeOf(runs[1])).toJson(QJsonDocument::Compact));
        QVERIFY2(answer.contains(answered), qPrintable(answer));
        // The answer must be filed under the id that the interrupt had.
        QVERIFY(answer.startsWith("{\"only\":"));
    }

    // Each event reaches a pipe as it arrives, not when the run ends.
    void flushedAsItArrives()
    {
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        // The pause lasts far longer than the test waits, so whatever is read can only have been
        // written while the run was still open.
        server.route(
                "/runs/stream",
                run({text("First"), calls({{"glob", {{"pattern", "*.pdf"}}}}), Server::pause(600000), text("never")}));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_INFO", dir.filePath("Info.json"));
        process.setProcessEnvironment(env);
        QString out;
        // Output may arrive in several parts, so it is collected until the comparison below
        // matches.
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&] { out += QString::fromUtf8(process.readAllStandardOutput()); });
        process.start(ORVANE_BINARY_DIR "/orvane", {"--ask", "q"});
        // Keeps the event loop turning while it waits, which the server needs in order to answer.
        QTRY_COMPARE_WITH_TIMEOUT(out, QString("[session thread-1]\nFirst\n\n\n[Looking for *.pdf]\n"), 60000);
        // The run is still paused, so the program would not end by itself at this point.
        process.kill();
        process.waitForFinished();
    }

    // Control-C ends the run as usual and takes the pipelines of its local
    // tools with it, though they run in process groups of their own.
    void interruptStopsRunningPipelines()
    {
        // The process id keeps the name unique, so a tail left by another run of the tests is not
        // counted.
        const QString watched = fixture() + "/watched-" + QString::number(QCoreApplication::applicationPid());
        QFile file(watched);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        // Neither side ends by itself: tail keeps following a file that stays empty, and grep
        // waits for its input.
        const QJsonObject request{{"mac", "execute"}, {"command", "tail -f " + watched + " | grep never"}};
        server.route("/runs/stream", run({raise({{"only", request}})}));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_INFO", dir.filePath("Info.json"));
        process.setProcessEnvironment(env);
        process.start(ORVANE_BINARY_DIR "/orvane", {"--ask", "q"});
        // The interrupt proves something only once the pipeline is running.
        QTRY_VERIFY_WITH_TIMEOUT(tailsOf(watched) > 0, 60000);
        ::kill(pid_t(process.processId()), SIGINT);
        // This blocks the event loop, so the server is silent meanwhile and the program has to end
        // without it.
        QVERIFY(process.waitForFinished(30000));
        // Qt reports an end by signal as CrashExit: the program must die of the interrupt, not
        // turn it into an exit code.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        // The tail may vanish a moment after the program itself, so the count is tried again for a
        // while.
        QTRY_COMPARE_WITH_TIMEOUT(tailsOf(watched), 0, 10000);
    }

    // Installed, the agents folder has no development tools: the hint names
    // its launcher.
    void installedStartHint()
    {
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        server.onRequest = [&server](const Server::Request &r) {
            if (r.path.endsWith("/threads"))
                server.stopListening();
        };
        const QString agents = agentsFolder(true);
        // Built before the run, while the server still listens and has a port. The first call
        // fills %1 and %2 in one pass, and the second puts the port into %3.
        const QString expected = QString("[session thread-1]\n\nError: No agents server at %1agent. Start it: "
                                         "%2/bin/orvane-agents --port %3\n")
                                         .arg(server.url().toString(), agents)
                                         .arg(server.port());
        const Finished finished = runProgram({"--ask", "q"}, dir.filePath("Info.json"), {}, agents);
        QCOMPARE(finished.out, expected);
        QCOMPARE(finished.status, 1);
    }

    void refusedThread()
    {
        // The inner block destroys a server that was just listening, which leaves a port number
        // where connections are refused.
        quint16 port = 0;
        {
            Server closed;
            port = closed.port();
        }
        QFile info(dir.filePath("Closed.json"));
        QVERIFY(info.open(QIODevice::WriteOnly));
        // Written by hand because no server is left to write it. The error below names the host
        // without the port, and there is no session line since the thread was never made.
        info.write(QStringLiteral("{\"OVServerURL\": \"http://127.0.0.1:%1/\"}").arg(port).toUtf8());
        info.close();
        const Finished finished = runProgram({"--ask", "q"}, info.fileName());
        QCOMPARE(finished.out, QString("\nError: No server at 127.0.0.1. Check your connection.\n"));
        QCOMPARE(finished.status, 1);
    }

    void notATerminalRun_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("start"); // what standard output begins with
        QTest::newRow("--help") << QStringList{"--help"} << "Usage: orvane";
        QTest::newRow("--version") << QStringList{"--version"} << "orvane ";
        // "--help" wins over a question that follows it.
        QTest::newRow("--help before --ask") << QStringList{"--help", "--ask", "q"} << "Usage: orvane";
    }

    void notATerminalRun()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, start);
        // Needed only to show that nothing is sent to it.
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        const Finished finished = runProgram(args, dir.filePath("Info.json"));
        // Only the beginning is compared, since the rest, such as the version number, may change.
        QVERIFY2(finished.out.startsWith(start), qPrintable(finished.out));
        QCOMPARE(finished.status, 0);
        QVERIFY(server.requests().isEmpty());
    }

    // "--ask" as the last argument starts the desktop application instead.
    void askLastStartsTheDesktop()
    {
        Server server;
        server.writeInfo(dir.filePath("Info.json"));
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVANE_INFO", dir.filePath("Info.json"));
        process.setProcessEnvironment(env);
        // Not started through runProgram(), which waits for the program to end; here it is stopped
        // after a short while.
        process.start(ORVANE_BINARY_DIR "/orvane", {"--ask"});
        QVERIFY(process.waitForStarted());
        // Gives a session that was wrongly begun time to print its line and reach the server,
        // whose event loop turns during the wait.
        QTest::qWait(1500);
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        process.kill();
        process.waitForFinished();
        QVERIFY(!out.contains("[session"));
        QVERIFY(server.requests().isEmpty());
    }
};

// Uses a QCoreApplication, so the test process itself needs no display.
QTEST_GUILESS_MAIN(OrvaneAskTest)
#include "OrvaneAskTest.moc"
