// The search model against the real agents server with the scripted model:
// a question fills the result list through show_results, and the approval
// cards of trash_files and rename_file are answered (Deny, then Allow), with
// the files on disk following only the allowed one.
#include "agent/Account.h"
#include "model/FinderModel.h"
#include "support/FakeDesktopServices.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

namespace {

// Upper limits, two minutes each: the waits end as soon as their condition holds.
constexpr int kServerStartMs = 120'000;
constexpr int kRunMs = 120'000;

// Creates the missing parent folders first, so callers can name a path such as
// Documents/Taxes/2025 return.pdf directly.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One tool call in the script's JSON, as {"name": ..., "args": {...}}.
QJsonObject call(const QString &name, const QJsonObject &args)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("args"), args}};
}

// One scripted reply of the model: its text and the tools it then calls. Without calls the list is
// empty, as in the last turn.
QJsonObject turn(const QString &text, const QJsonArray &calls = {})
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("tool_calls"), calls}};
}

} // namespace

class FinderModelAgentsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void conversationFillsResultsAndAsksForChanges();

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    // Set in init() from QDir::homePath(); the documents are created, searched and renamed under
    // it, not under m_dir.
    QString m_home;
};

// Prepares the documents, the script, the server process and the session, in that order: the
// server gets the script's path as an argument, and the configuration needs the URL the server
// prints.
void FinderModelAgentsTest::init()
{
    QVERIFY(m_dir.isValid());
    m_home = QDir::homePath();
    const QString docs = m_home + QStringLiteral("/Documents");
    writeFile(docs + QStringLiteral("/Taxes/2025 return.pdf"), QByteArray(1234, '\7'));
    writeFile(docs + QStringLiteral("/notes.txt"), "Taxes 2025\ninvoice: paid 12:30\n");

    const QString pdf = docs + QStringLiteral("/Taxes/2025 return.pdf");
    // The test expects {{results}} to be replaced by the outcome of the tool calls in the turn
    // before. The second turn's text thus becomes "FOUND<.../Taxes/2025 return.pdf>", which lets
    // the test read each tool's outcome from the final answer. gone.pdf is never created, so
    // show_results has one real path and one missing one.
    const QJsonArray turns{
            turn(QStringLiteral("Looking."),
                 {call(QStringLiteral("glob"),
                       {{QStringLiteral("pattern"), QStringLiteral("**/*.pdf")}, {QStringLiteral("path"), m_home}})}),
            turn(QStringLiteral("FOUND<{{results}}>"),
                 {call(QStringLiteral("show_results"),
                       {{QStringLiteral("title"), QStringLiteral("Tax return")},
                        {QStringLiteral("files"),
                         QJsonArray{QJsonObject{{QStringLiteral("path"), pdf},
                                                {QStringLiteral("note"), QStringLiteral("the return")}},
                                    QJsonObject{{QStringLiteral("path"), docs + QStringLiteral("/gone.pdf")}}}}})}),
            turn(QStringLiteral("SHOWN<{{results}}>"),
                 {call(QStringLiteral("trash_files"),
                       {{QStringLiteral("paths"), QJsonArray{docs + QStringLiteral("/notes.txt")}}})}),
            turn(QStringLiteral("TRASH<{{results}}>"),
                 {call(QStringLiteral("rename_file"),
                       {{QStringLiteral("path"), pdf},
                        {QStringLiteral("new_name"), QStringLiteral("Tax return 2025.pdf")}})}),
            turn(QStringLiteral("RENAME<{{results}}> Done.")),
    };
    const QString script = m_dir.filePath(QStringLiteral("script.json"));
    writeFile(script, QJsonDocument(QJsonObject{{QStringLiteral("turns"), turns}}).toJson());

    // The helper prints the server's base URL once it answers, and stops the
    // server when its standard input closes.
    m_server.setProgram(QStringLiteral("node"));
    m_server.setArguments({QStringLiteral(ORVANE_SOURCE_DIR "/tests/agents/scripted-server.mjs"), script});
    // Standard error goes straight to the test's own output, which leaves standard output for the
    // URL line read below.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_server.start();
    QVERIFY(m_server.waitForStarted());
    // Also stops waiting when the process exits early. readLine() then has no URL to give, and the
    // check below fails at once instead of after two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(m_server.canReadLine() || m_server.state() == QProcess::NotRunning, kServerStartMs);
    const QString baseUrl = QString::fromUtf8(m_server.readLine()).trimmed();
    QVERIFY2(baseUrl.startsWith(QStringLiteral("http://127.0.0.1:")), qPrintable(baseUrl));

    // A configured server wants a session; any token will do for this one.
    const QString info = m_dir.filePath(QStringLiteral("Info.json"));
    writeFile(info, QJsonDocument(QJsonObject{{QStringLiteral("OVServerURL"), baseUrl}}).toJson());
    qputenv("ORVANE_INFO", info.toLocal8Bit());
    QCoro::waitFor(Account::save(QStringLiteral("test-session"), QStringLiteral("ada@example.com")));
}

// Closing standard input is the normal way to stop the server; kill() follows only if it is still
// running after 30 seconds. The last wait lets the process end before m_server is used again or
// destroyed. Nothing is stopped when the process never started or has already exited.
void FinderModelAgentsTest::cleanup()
{
    qunsetenv("ORVANE_INFO");
    if (m_server.state() != QProcess::NotRunning) {
        m_server.closeWriteChannel();
        if (!m_server.waitForFinished(30'000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
}

void FinderModelAgentsTest::conversationFillsResultsAndAsksForChanges()
{
    FakeDesktopServices desktop;
    FinderModel model(desktop);
    // Attached before submit(), so the count checked at the end covers the whole run.
    QSignalSpy shown(&model, &FinderModel::showRequested);
    const QString docs = m_home + QStringLiteral("/Documents");

    model.setQuery(QStringLiteral("where is my tax return?"));
    model.submit();
    // Ends on the first of three outcomes, so a sign-in request or an error is reported by the
    // next line rather than as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(model.isWorking() || model.signIn() || model.error(), kRunMs);
    QVERIFY2(!model.signIn() && !model.error(), qPrintable(model.error().value_or(QStringLiteral("sign-in asked"))));

    // The trash card comes first: refuse it.
    QTRY_COMPARE_WITH_TIMEOUT(model.confirmations().size(), 1, kRunMs);
    // show_results ran in the turn before the trash call, so the list is already filled while the
    // card waits. It was given two paths, and the one that doesn't exist has no row.
    QCOMPARE(model.results().size(), 1);
    QCOMPARE(model.results().first().url.toLocalFile(), docs + QStringLiteral("/Taxes/2025 return.pdf"));
    QCOMPARE(model.results().first().note, std::optional<QString>(QStringLiteral("the return")));
    QCOMPARE(model.resultsTitle(), QStringLiteral("Tax return"));
    model.answerConfirmation(false);

    // Then the rename card: allow it.
    QTRY_COMPARE_WITH_TIMEOUT(model.confirmations().size(), 1, kRunMs);
    // true is Allow, as false was Deny above. The run can finish only after this answer, so the
    // wait for isWorking() to end comes after it.
    model.answerConfirmation(true);
    QTRY_VERIFY_WITH_TIMEOUT(!model.isWorking(), kRunMs);

    QCOMPARE(model.error(), std::nullopt);
    QVERIFY(model.session().has_value());
    QCOMPARE(shown.count(), 2);
    // The answer holds the text of all the turns together, so one string shows every tool outcome.
    const QString answer = model.answer();
    // The ">" right after the path means glob found this file and nothing else: another PDF under
    // the home folder would break the match.
    QVERIFY2(answer.contains(QStringLiteral("FOUND<") + docs + QStringLiteral("/Taxes/2025 return.pdf>")),
             qPrintable(answer));
    QVERIFY2(answer.contains(
                     QStringLiteral(
                             "SHOWN<The list shows 1 files. These paths don't exist, so the list leaves them out: ")
                     + docs + QStringLiteral("/gone.pdf>")),
             qPrintable(answer));
    // The refusal goes back to the model as the tool's result, and the script carries on to the
    // rename.
    QVERIFY2(answer.contains(QStringLiteral("TRASH<The user said no. Don't do it another way.>")), qPrintable(answer));
    QVERIFY2(answer.contains(QStringLiteral("RENAME<Renamed. The new path is ")), qPrintable(answer));
    QVERIFY(answer.endsWith(QStringLiteral("> Done.")));

    // Only the allowed change happened; the row follows the renamed file.
    QVERIFY(QFile::exists(docs + QStringLiteral("/notes.txt")));
    QVERIFY(QFile::exists(docs + QStringLiteral("/Taxes/Tax return 2025.pdf")));
    QVERIFY(!QFile::exists(docs + QStringLiteral("/Taxes/2025 return.pdf")));
    // The result list isn't filled again after the rename, so the model itself has to move the row
    // to the new path.
    QCOMPARE(model.results().first().url.toLocalFile(), docs + QStringLiteral("/Taxes/Tax return 2025.pdf"));
}

QTEST_GUILESS_MAIN(FinderModelAgentsTest)
#include "FinderModelAgentsTest.moc"
