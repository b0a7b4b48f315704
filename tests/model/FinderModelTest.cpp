/*
 * Drives a FinderModel directly and watches it from three sides: a log of name searches, the list
 * of URLs the fake desktop was asked to open, and the requests a scripted server receives. A table
 * of modes runs one scenario per row, typing first, then Return with a highlighted row, then
 * Return without one. Every test function and table row gets a new desktop and model, while the
 * temporary directory with the search script and its log is shared by them all. A last test checks
 * how file rows are identified and compared.
 */
#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "model/FinderModel.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Server = ScriptedAgentServer;

// The state object itself: its rows, and what typing and Return do in each
// of its modes.
class FinderModelTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;

    QString log() const { return dir.filePath("searches.log"); }
    // One entry per logged line; the newline that ends the last line adds no empty entry.
    QStringList searches() const { return QString::fromUtf8(contents(log())).split('\n', Qt::SkipEmptyParts); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY(useNameSearchScript(dir.filePath("mdfind"), log()));
    }

    void init()
    {
        QFile::remove(log());
        // Runs before each table row too, so the server that modes() writes into this same file
        // does not carry over to the next row.
        useInfo(dir.filePath("Info.json"), {});
        desktop = std::make_unique<FakeDesktopServices>();
        model = std::make_unique<FinderModel>(*desktop);
    }

    void cleanup()
    {
        // The model was built on a reference to the desktop, so it has to go first.
        model.reset();
        desktop.reset();
    }

    // What typing and Return do in each mode. Return goes to the scripted
    // server, so the request it makes tells what it did.
    void modes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("typingSearches");
        QTest::addColumn<QString>("returnRequests"); // the last request Return made, "" for none

        // A new question first creates a thread and then streams in it, so the stream is the last
        // request; the conversation row already has its session and streams there directly.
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
        if (mode == "running")
            model->setWorking(true);
        else if (mode == "conversation")
            model->setSession(QString("earlier"));
        else if (mode == "email")
            model->setSignIn(FinderModel::SignIn::enterEmail());
        else if (mode == "code")
            model->setSignIn(FinderModel::SignIn::enterCode("ann@example.com"));
        QCOMPARE(model->inChat(), mode != "name search");

        // Typing clears the highlight in every mode; only outside a chat it searches.
        model->setSelection(file);
        model->setQuery("mode");
        QCOMPARE(model->selection(), std::nullopt);
        if (typingSearches)
            QTRY_COMPARE_WITH_TIMEOUT(searches(), QStringList{"mode"}, patience);
        else
            QCOMPARE(model->results(), itemsFor({file}));

        // Return with a highlighted row opens it, whatever the mode.
        model->setSelection(file);
        model->submit();
        // Comparing the whole list also proves the file was opened just once.
        QCOMPARE(desktop->opened, QList<QUrl>{QUrl::fromLocalFile(file)});
        QVERIFY(server.requests().isEmpty());

        // Without one it does what the mode says.
        model->setSelection(std::nullopt);
        model->submit();
        if (returnRequests.isEmpty()) {
            // An absent request cannot be polled for, so this allows a fixed time for one to show
            // up.
            QTest::qWait(300);
            QVERIFY(server.requests().isEmpty());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!server.requests().isEmpty() && server.requests().last().path == returnRequests,
                                     patience);
        }
        // Lets the run end while the local server still exists. The "running" row set its flag by
        // hand and no run will clear it.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isWorking() || mode == "running", patience);
        // Return must not have added a second search; rows that logged none skip the comparison.
        if (!searches().isEmpty())
            QCOMPARE(searches(), QStringList{"mode"});
    }

    void fileItemIdentityAndEquality()
    {
        // The space and the # would be escaped in a URL string, so this shows that the id is the
        // plain local path.
        const QUrl url = QUrl::fromLocalFile("/data/a b#1.txt");
        const FileItem plain{url, std::nullopt, std::nullopt};
        const FileItem noted{url, QString("why"), std::nullopt};
        QCOMPARE(plain.id(), QString("/data/a b#1.txt"));
        QCOMPARE(noted.id(), plain.id());
        QVERIFY(!(plain == noted));
        QVERIFY(plain == (FileItem{url, std::nullopt, std::nullopt}));
    }
};

QTEST_GUILESS_MAIN(FinderModelTest)
#include "FinderModelTest.moc"
