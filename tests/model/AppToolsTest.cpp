/*
 * Calls the app tools straight on a FinderModel, with no agent server in between, and compares
 * reply, confirmation card, result rows and disk with what is expected. call() starts a tool and
 * hands back a slot that stays empty while a card waits; answerConfirmation() lets the tool go on,
 * and QTRY_VERIFY turns the event loop until the slot is filled. One table-driven test covers the
 * replies, and three separate tests follow the result list. init() runs before each test function
 * and each table row and rebuilds the home folder from nothing, so HOME must point to a folder
 * that belongs to the tests.
 */
#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"

#include "model/FinderModel.h"
#include "platform/HomePath.h"
#include "platform/Trash.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Starts a tool call; the reply lands in the returned slot once it is done.
std::shared_ptr<std::optional<ToolReply>> call(FinderModel &model, const QString &name, const QJsonObject &arguments)
{
    // The slot is shared because the coroutine may finish long after call() has returned; an empty
    // optional means that the tool hasn't answered yet.
    auto reply = std::make_shared<std::optional<ToolReply>>();
    // The lambda captures nothing and takes its strings and the slot by value, so they live in the
    // coroutine frame after the lambda object is gone. The model comes by reference and has to
    // outlive the call.
    [](FinderModel &m, QString n, QJsonObject a, std::shared_ptr<std::optional<ToolReply>> out) -> QCoro::Task<void> {
        *out = co_await m.callTool(std::move(n), std::move(a));
    }(model, name, arguments, reply);
    // The QCoro task starts at once and isn't cancelled when its handle is dropped, so a tool that
    // never has to wait has already filled the slot here.
    return reply;
}

QString withHome(QString text)
{
    // Works on the by-value copy, so the table's text stays as it is: "$HOME/docs/z.txt" becomes
    // the absolute path of z.txt. A "~" is left alone, because some replies quote the path just as
    // the caller wrote it.
    return text.replace(QLatin1String("$HOME"), QDir::homePath());
}

QJsonObject object(const QByteArray &json)
{
    // Text that isn't valid JSON, or isn't an object, gives an empty object, so a typing slip in a
    // test looks like a call without arguments.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// The four app tools: their answers, the cards they show, and the files and
// rows afterwards.
class AppToolsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeDesktopServices> desktop;
    // Built on *desktop, and therefore declared after it and destroyed before it.
    std::unique_ptr<FinderModel> model;

private slots:
    void init()
    {
        // Deletes the whole home folder, since the rows rename, move and trash the files that the
        // next row expects in place.
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
        // Emptied as well, so that a check such as files/a.txt in the Trash can't be met by an
        // entry from an earlier test.
        QDir(trashFolder()).removeRecursively();
        for (const char *name : {"docs/a.txt", "docs/b.txt", "docs/c.txt", "Keep/a.txt"})
            homeFile(name, name);
        // Each file holds its own relative path as content. docs/a.txt and Keep/a.txt share a name
        // but not their bytes, so an overwrite or a mix-up shows when the contents are compared.
        desktop = std::make_unique<FakeDesktopServices>();
        // Routes the fake's trashing to the real Trash code, so the tests can look at the disk
        // instead of a record of calls.
        desktop->trasher = [](const QString &path) { Trash::moveToTrash(path); };
        model = std::make_unique<FinderModel>(*desktop);
    }

    void cleanup()
    {
        // The model was given *desktop, so it goes first, while that object still exists.
        model.reset();
        desktop.reset();
    }

    // Every answer of the four app tools, with the card each shows and what
    // is on the disk afterwards. Paths in the data use "~" and "$HOME". A
    // failure entry that ends in a full stop keeps it before the report's own.
    void answers_data()
    {
        // "text" is the exact reply with $HOME still in it. "present" and "absent" are checked
        // after the call has ended, so a refused or failed row can show that its files stayed
        // where they were.
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QByteArray>("arguments");
        QTest::addColumn<QString>("decision"); // "allow", "deny", or "" when no card may show
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isError");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        // Five entries give two rows: the second resolves to the same file as the first, the third
        // is reported as missing, and the fourth is dropped without a word because there is no
        // path to name.
        QTest::newRow("list with a duplicate, a missing path and an entry without path")
                << "show_results"
                << QByteArray(R"({"files":[{"path":"~/docs/a.txt"},{"path":"~/docs/../docs/a.txt","note":"again"},
                                       {"path":"~/nope.txt"},{"note":"no path"},{"path":"~/docs/b.txt"}]})")
                << ""
                << ""
                << ""
                << "The list shows 2 files. These paths don't exist, so the list leaves them out: ~/nope.txt" << false
                << QStringList() << QStringList();
        // A missing "files" counts as an empty list, not as an error.
        QTest::newRow("list without files") << "show_results" << QByteArray("{}") << ""
                                            << ""
                                            << ""
                                            << "The list shows 0 files." << false << QStringList() << QStringList();
        // One entry that isn't an object voids the whole array, so even the valid a.txt isn't
        // listed. An object without a path, as in the first row, costs just its own entry.
        QTest::newRow("list whose files hold a non-object")
                << "show_results" << QByteArray(R"({"files":[{"path":"~/docs/a.txt"}, 3]})") << ""
                << ""
                << ""
                << "The list shows 0 files." << false << QStringList() << QStringList();

        QTest::newRow("rename without new_name")
                << "rename_file" << QByteArray(R"({"path":"~/docs/a.txt"})") << ""
                << ""
                << ""
                << "Give path and new_name." << true << QStringList{"~/docs/a.txt"} << QStringList();
        // A value of the wrong type is treated like a missing one; 7 isn't turned into the name
        // "7".
        QTest::newRow("rename with a number for a name")
                << "rename_file" << QByteArray(R"({"path":"~/docs/a.txt","new_name":7})") << ""
                << ""
                << ""
                << "Give path and new_name." << true << QStringList{"~/docs/a.txt"} << QStringList();
        // The missing file is noticed before the user is asked, hence no card.
        QTest::newRow("rename of a missing file")
                << "rename_file" << QByteArray(R"({"path":"~/nope.txt","new_name":"x"})") << ""
                << ""
                << ""
                << "~/nope.txt doesn't exist." << true << QStringList() << QStringList{"~/x"};
        // A refusal isn't an error: the reply tells the agent to leave the matter alone, and
        // isError stays false.
        QTest::newRow("rename refused") << "rename_file" << QByteArray(R"({"path":"~/docs/a.txt","new_name":"z.txt"})")
                                        << "deny"
                                        << "Rename \u201Ca.txt\u201D to \u201Cz.txt\u201D?"
                                        << "~/docs"
                                        << "The user said no. Don't do it another way." << false
                                        << QStringList{"~/docs/a.txt"} << QStringList{"~/docs/z.txt"};
        QTest::newRow("rename allowed") << "rename_file" << QByteArray(R"({"path":"~/docs/a.txt","new_name":"z.txt"})")
                                        << "allow"
                                        << "Rename \u201Ca.txt\u201D to \u201Cz.txt\u201D?"
                                        << "~/docs"
                                        << "Renamed. The new path is $HOME/docs/z.txt." << false
                                        << QStringList{"~/docs/z.txt"} << QStringList{"~/docs/a.txt"};
        // The name clash is reported after the user has agreed, so the card does show here, unlike
        // for the missing file above. Both files must survive.
        QTest::newRow("rename onto an existing name")
                << "rename_file" << QByteArray(R"({"path":"~/docs/a.txt","new_name":"b.txt"})") << "allow"
                << "Rename \u201Ca.txt\u201D to \u201Cb.txt\u201D?"
                << "~/docs"
                << "\u201Cb.txt\u201D already exists in this folder." << true
                << QStringList{"~/docs/a.txt", "~/docs/b.txt"} << QStringList();

        QTest::newRow("move without to_folder")
                << "move_files" << QByteArray(R"({"paths":["~/docs/a.txt"]})") << ""
                << ""
                << ""
                << "Give paths and to_folder." << true << QStringList{"~/docs/a.txt"} << QStringList();
        // A single entry that isn't a string rejects the whole call before a card shows, so a.txt
        // isn't moved on its own.
        QTest::newRow("move with a mistyped path")
                << "move_files" << QByteArray(R"({"paths":["~/docs/a.txt", 1],"to_folder":"~/Keep"})") << ""
                << ""
                << ""
                << "Give paths and to_folder." << true << QStringList{"~/docs/a.txt"} << QStringList();
        // ~/Archive isn't among the folders that init() makes, so the title announces a new
        // folder. With several items the title gives their number and the detail their names, one
        // to a line, with the target last.
        QTest::newRow("move three into a new folder")
                << "move_files"
                << QByteArray(R"({"paths":["~/docs/a.txt","~/docs/b.txt","~/docs/c.txt"],"to_folder":"~/Archive"})")
                << "allow"
                << "Move 3 items to \u201CArchive\u201D, a new folder?"
                << "a.txt\nb.txt\nc.txt\n\u2192 ~/Archive"
                << "Moved: $HOME/Archive/a.txt, $HOME/Archive/b.txt, $HOME/Archive/c.txt." << false
                << QStringList{"~/Archive/a.txt", "~/Archive/b.txt", "~/Archive/c.txt"} << QStringList{"~/docs/a.txt"};
        QTest::newRow("move refused") << "move_files"
                                      << QByteArray(R"({"paths":["~/docs/b.txt"],"to_folder":"~/Keep"})") << "deny"
                                      << "Move \u201Cb.txt\u201D to \u201CKeep\u201D?"
                                      << "b.txt\n\u2192 ~/Keep"
                                      << "The user said no. Don't do it another way." << false
                                      << QStringList{"~/docs/b.txt"} << QStringList{"~/Keep/b.txt"};
        // Keep/a.txt exists already, so a.txt stays while b.txt still moves: one failure doesn't
        // stop the rest. As something was moved, isError is false and the reply names both
        // outcomes.
        QTest::newRow("move with one failure")
                << "move_files" << QByteArray(R"({"paths":["~/docs/a.txt","~/docs/b.txt"],"to_folder":"~/Keep"})")
                << "allow"
                << "Move 2 items to \u201CKeep\u201D?"
                << "a.txt\nb.txt\n\u2192 ~/Keep"
                << "Moved: $HOME/Keep/b.txt. Failed: a.txt: \u201Ca.txt\u201D already exists in Keep.." << false
                << QStringList{"~/docs/a.txt", "~/Keep/a.txt", "~/Keep/b.txt"} << QStringList{"~/docs/b.txt"};
        // The same clash with no other file to move: nothing succeeded, so the reply has no
        // "Moved" part and isError is true.
        QTest::newRow("move where everything fails")
                << "move_files" << QByteArray(R"({"paths":["~/docs/a.txt"],"to_folder":"~/Keep"})") << "allow"
                << "Move \u201Ca.txt\u201D to \u201CKeep\u201D?"
                << "a.txt\n\u2192 ~/Keep"
                << "Failed: a.txt: \u201Ca.txt\u201D already exists in Keep.." << true
                << QStringList{"~/docs/a.txt", "~/Keep/a.txt"} << QStringList();

        // An empty array is answered like a missing one, with an error and no card.
        QTest::newRow("trash without paths") << "trash_files" << QByteArray(R"({"paths":[]})") << ""
                                             << ""
                                             << ""
                                             << "Give paths." << true << QStringList() << QStringList();
        QTest::newRow("trash refused") << "trash_files" << QByteArray(R"({"paths":["~/docs/a.txt"]})") << "deny"
                                       << "Move \u201Ca.txt\u201D to the Trash?"
                                       << "a.txt"
                                       << "The user said no. Don't do it another way." << false
                                       << QStringList{"~/docs/a.txt"} << QStringList();
        // The failure for b.txt is planted by answers(). The reply names a.txt by the path it had
        // before, not by its place in the Trash.
        QTest::newRow("trash with one failure")
                << "trash_files" << QByteArray(R"({"paths":["~/docs/a.txt","~/docs/b.txt"]})") << "allow"
                << "Move 2 items to the Trash?"
                << "a.txt\nb.txt"
                << "Moved to the Trash: $HOME/docs/a.txt. Failed: b.txt: Operation not permitted." << false
                << QStringList{"~/docs/b.txt"} << QStringList{"~/docs/a.txt"};

        QTest::newRow("unknown tool, case matters")
                << "Show_Results" << QByteArray("{}") << ""
                << ""
                << ""
                << "Orvane has no tool named Show_Results." << true << QStringList() << QStringList();
    }

    // Plays one table row: starts the tool, answers the card if one is expected, then checks the
    // reply and the disk.
    void answers()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, arguments);
        QFETCH(QString, decision);
        QFETCH(QString, title);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        QFETCH(bool, isError);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);

        // Set for each row, but it matters just where b.txt is trashed; renames and moves of b.txt
        // aren't affected.
        desktop->trashFailures.insert(QDir::home().filePath("docs/b.txt"), "Operation not permitted");
        // Must exist before the call, because the card and the request to show the window may come
        // before call() returns.
        QSignalSpy shown(model.get(), &FinderModel::showRequested);

        const auto reply = call(*model, tool, object(arguments));
        // For a row without a decision, neither a card nor a request to show the window may come.
        // Checking this first matters, since an unexpected card would leave the reply waiting
        // until the timeout.
        if (decision.isEmpty()) {
            QVERIFY(model->confirmations().isEmpty());
            QCOMPARE(shown.count(), 0);
        } else {
            QCOMPARE(model->confirmations().size(), 1);
            QCOMPARE(shown.count(), 1);
            QCOMPARE(model->confirmations().first().title, title);
            QCOMPARE(model->confirmations().first().detail, detail);
            QVERIFY(!reply->has_value()); // nothing happens before the answer
            // Any word but "allow" refuses. The card has to leave the list at once, before the
            // tool has finished its work.
            model->answerConfirmation(decision == "allow");
            QVERIFY(model->confirmations().isEmpty());
        }
        // File work may end after a turn of the event loop, so the reply is polled for instead of
        // read right away.
        QTRY_VERIFY(reply->has_value());
        QCOMPARE((*reply)->text, withHome(text));
        QCOMPARE((*reply)->isError, isError);

        // expand() turns the table's "~" into the home folder, as QFileInfo itself doesn't know
        // that sign.
        for (const QString &path : present)
            QVERIFY2(QFileInfo::exists(HomePath::expand(path)), qPrintable(path));
        for (const QString &path : absent)
            QVERIFY2(!QFileInfo::exists(HomePath::expand(path)), qPrintable(path));
        // Nothing is ever overwritten.
        QCOMPARE(contents(QDir::home().filePath("Keep/a.txt")), QByteArray("Keep/a.txt"));
        // Some rows move b.txt away, so its content is compared just where it still lies in docs.
        if (QFileInfo::exists(QDir::home().filePath("docs/b.txt")))
            QCOMPARE(contents(QDir::home().filePath("docs/b.txt")), QByteArray("docs/b.txt"));
    }

    void showResultsFillsTheList()
    {
        // Starts with another row, selected, so the test can tell that new results replace the old
        // list and drop a selection that isn't in it.
        model->setResults(itemsFor({QDir::home().filePath("docs/c.txt")}));
        model->setSelection(QDir::home().filePath("docs/c.txt"));
        // The note 5 isn't a string and is dropped while its file stays. The third entry is b.txt
        // again under another spelling, so the first one keeps its place and its note.
        const auto reply = call(*model, "show_results", object(R"({"title":"Your notes","files":[
            {"path":"~/docs/b.txt","note":"the second"},{"path":"~/docs/a.txt","note":5},
            {"path":"~/docs/./b.txt","note":"duplicate"}]})"));
        // Checked without waiting: show_results asks nobody and has to be done by the time call()
        // returns.
        QVERIFY(reply->has_value());
        QCOMPARE((*reply)->text, QString("The list shows 2 files."));
        QCOMPARE(model->resultsTitle(), QString("Your notes"));
        QCOMPARE(model->selection(), std::nullopt);
        const QList<FileItem> results = model->results();
        QCOMPARE(results.size(), 2);
        QCOMPARE(results[0].id(), QDir::home().filePath("docs/b.txt"));
        QCOMPARE(results[0].note, std::optional<QString>("the second"));
        // The arguments carry no date, so the model has to add it to the row itself.
        QVERIFY(results[0].modified.has_value());
        QCOMPARE(results[1].id(), QDir::home().filePath("docs/a.txt"));
        QCOMPARE(results[1].note, std::nullopt);

        // An empty list clears the rows, and without a title the default one comes back instead of
        // "Your notes".
        call(*model, "show_results", object(R"({"files":[]})"));
        QVERIFY(model->results().isEmpty());
        QCOMPARE(model->resultsTitle(), QString("Found by AI"));
    }

    // A renamed or moved row keeps its place, its note and its highlight.
    void changedRowsFollowTheirFiles()
    {
        const QString a = QDir::home().filePath("docs/a.txt");
        const QString b = QDir::home().filePath("docs/b.txt");
        const QString c = QDir::home().filePath("docs/c.txt");
        QList<FileItem> listed = itemsFor({a, b, c});
        // The note sits on the middle row, so a row that is rebuilt from its path, or put at the
        // end, would fail the checks below.
        listed[1].note = "keep me";
        model->setResults(listed);
        model->setSelection(b);

        // b.txt is both listed and selected, so the rename has to change the row's path and the
        // selection together.
        auto reply = call(*model, "rename_file", object(R"({"path":"~/docs/b.txt","new_name":"renamed.txt"})"));
        model->answerConfirmation(true);
        QTRY_VERIFY(reply->has_value());
        QVERIFY(!(*reply)->isError);
        const QString renamed = QDir::home().filePath("docs/renamed.txt");
        QCOMPARE(model->results()[1].id(), renamed);
        QCOMPARE(model->results()[1].note, std::optional<QString>("keep me"));
        QCOMPARE(model->selection(), std::optional<QString>(renamed));

        // Moves a row that isn't selected, to see that the selection follows its own file and not
        // simply the last one changed.
        reply = call(*model, "move_files", object(R"({"paths":["~/docs/c.txt"],"to_folder":"~/Archive"})"));
        model->answerConfirmation(true);
        QTRY_VERIFY(reply->has_value());
        QVERIFY(!(*reply)->isError);
        QCOMPARE(model->results()[2].id(), QDir::home().filePath("Archive/c.txt"));
        QCOMPARE(model->selection(), std::optional<QString>(renamed)); // not the moved row's
        QCOMPARE(contents(QDir::home().filePath("Archive/c.txt")), QByteArray("docs/c.txt"));
    }

    void trashingRemovesOnlyListedRows()
    {
        const QString a = QDir::home().filePath("docs/a.txt");
        const QString b = QDir::home().filePath("docs/b.txt");
        model->setResults(itemsFor({a}));
        // Created after setResults(), so its count starts at zero and shows nothing but what the
        // trashing causes.
        QSignalSpy changes(model.get(), &FinderModel::resultsChanged);

        auto reply = call(*model, "trash_files", object(R"({"paths":["~/docs/b.txt"]})"));
        model->answerConfirmation(true);
        QTRY_VERIFY(reply->has_value());
        QCOMPARE((*reply)->text, "Moved to the Trash: " + b + ".");
        // b.txt went to the Trash but was never in the list, so the views must not be told of a
        // change.
        QCOMPARE(changes.count(), 0);

        // a.txt is the one listed row, so after this the list has to be empty.
        reply = call(*model, "trash_files", object(R"({"paths":["~/docs/a.txt"]})"));
        model->answerConfirmation(true);
        QTRY_VERIFY(reply->has_value());
        QCOMPARE((*reply)->text, "Moved to the Trash: " + a + ".");
        QVERIFY(model->results().isEmpty());

        // Both are in the Trash, each with the info entry that lets it be put back.
        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            QVERIFY(!QFileInfo::exists(QDir::home().filePath("docs/" + name)));
            // The content is the old relative path, which proves that the file itself arrived and
            // not just an entry with its name.
            QCOMPARE(contents(trashFolder() + "/files/" + name), ("docs/" + name).toUtf8());
            QVERIFY(contents(trashFolder() + "/info/" + name + ".trashinfo").contains("Path="));
        }
    }
};

// Gives the test a QCoreApplication, whose event loop the waiting macros need, without a display.
// The moc file is included below because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(AppToolsTest)
#include "AppToolsTest.moc"
