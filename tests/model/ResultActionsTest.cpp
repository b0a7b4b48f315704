/*
 * Runs the actions on listed files: moving the highlight, renaming, trashing, opening, showing in
 * the folder and moving to another folder. Every test starts from three real files in an emptied
 * home folder, listed in a new model. An action is then judged on several sides: the rows, the
 * highlight, the error line, the files on disk and, for some, what the desktop object was asked to
 * do. The highlight is a path and not a row number, which is why it can outlive its row or has to
 * follow a renamed file.
 */
#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"

#include "model/FinderModel.h"
#include "platform/HomePath.h"
#include "platform/Trash.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <memory>

class ResultActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;
    // The listed files in row order: paths[1] is two.txt, shown in row 1 with the content "2".
    QStringList paths;

    QString home(const QString &relative) const { return QDir::home().filePath(relative); }

private slots:
    void init()
    {
        // Deletes the whole home folder of the process, so these tests may run only with a
        // temporary one. It has to come before the files are created.
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
        paths = {homeFile("one.txt", "1"), homeFile("two.txt", "2"), homeFile("three.txt", "3")};
        desktop = std::make_unique<FakeDesktopServices>();
        // Trashing is passed on to the real Trash code, so tests can look for the file in the
        // trash folder; opening and showing are checked through the desktop object's own lists.
        desktop->trasher = [](const QString &path) { Trash::moveToTrash(path); };
        model = std::make_unique<FinderModel>(*desktop);
        model->setResults(itemsFor(paths));
    }

    void cleanup()
    {
        model.reset();
        desktop.reset();
    }

    void moveSelection_data()
    {
        QTest::addColumn<QString>("before"); // "none", "stale", or the row number
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("after");

        QTest::newRow("down without highlight") << "none" << 1 << "0";
        QTest::newRow("up without highlight") << "none" << -1 << "none";
        // A highlight that matches no row counts as none when going down, so the step lands on row
        // 0; going up leaves it as it is.
        QTest::newRow("down with a stale highlight") << "stale" << 1 << "0";
        QTest::newRow("up with a stale highlight") << "stale" << -1 << "stale";
        QTest::newRow("down in the middle") << "1" << 1 << "2";
        // There is no wrapping: up from row 0 clears the highlight, and down from row 2, the last
        // of three, stays there.
        QTest::newRow("up from the first row") << "0" << -1 << "none";
        QTest::newRow("down on the last row") << "2" << 1 << "2";
    }

    void moveSelection()
    {
        QFETCH(QString, before);
        QFETCH(int, step);
        QFETCH(QString, after);
        // Turns a word from the data rows into a highlight: "none" is no value, "stale" a path
        // that no row has, and "2" becomes paths[2].
        const auto id = [this](const QString &which) -> std::optional<QString> {
            if (which == "none")
                return std::nullopt;
            if (which == "stale")
                return home("gone.txt");
            return paths.at(which.toInt());
        };
        model->setSelection(id(before));
        model->moveSelection(step);
        QCOMPARE(model->selection(), id(after));
    }

    void moveSelectionInAnEmptyList()
    {
        model->setResults({});
        model->setSelection(home("gone.txt"));
        model->moveSelection(1);
        // With no first row to land on, even a step down keeps the stale highlight, unlike in a
        // filled list.
        QCOMPARE(model->selection(), std::optional<QString>(home("gone.txt")));
    }

    void renameApplied()
    {
        model->setSelection(paths[1]);
        // The outer blanks and the newline are dropped, so the file becomes second.txt.
        model->setNewName(" second.txt \n");
        model->setRenaming(paths[1]);
        model->setError(QString("earlier"));
        // Read after the setup and just before the commit, so the rise by one belongs to
        // commitRename() alone.
        const qint64 focus = model->focusRequest();

        model->commitRename();

        QCOMPARE(model->results()[1].id(), home("second.txt"));
        // The renamed row was highlighted, so the highlight has to change to the new path or it
        // would match no row.
        QCOMPARE(model->selection(), std::optional<QString>(home("second.txt")));
        QCOMPARE(model->renaming(), std::nullopt);
        QCOMPARE(model->focusRequest(), focus + 1);
        QCOMPARE(model->error(), std::optional<QString>("earlier")); // success leaves it
        QCOMPARE(contents(home("second.txt")), QByteArray("2"));
        QVERIFY(!QFileInfo::exists(paths[1]));
    }

    // Each refusal closes the rename, reports in `error`, and touches no file.
    void renameRefused_data()
    {
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("error");
        // The message quotes the trimmed name, so two blanks appear as an empty pair of quotes.
        QTest::newRow("blank") << "  "
                               << "\u201C\u201D can't be a file name.";
        QTest::newRow("slash") << "a/b"
                               << "\u201Ca/b\u201D can't be a file name.";
        QTest::newRow("dot dot") << ".."
                                 << "\u201C..\u201D can't be a file name.";
        QTest::newRow("taken") << "three.txt"
                               << "\u201Cthree.txt\u201D already exists in this folder.";
    }

    void renameRefused()
    {
        QFETCH(QString, newName);
        QFETCH(QString, error);
        model->setNewName(newName);
        model->setRenaming(paths[0]);
        const qint64 focus = model->focusRequest();

        model->commitRename();

        QCOMPARE(model->error(), std::optional<QString>(error));
        QCOMPARE(model->results(), itemsFor(paths));
        QCOMPARE(model->renaming(), std::nullopt);
        QCOMPARE(model->focusRequest(), focus + 1);
        QCOMPARE(contents(paths[0]), QByteArray("1"));
        // Guards the "taken" case: renaming one.txt to three.txt must not overwrite the file that
        // has that name.
        QCOMPARE(contents(paths[2]), QByteArray("3"));
    }

    void renameOfARowThatLeftTheList()
    {
        model->setNewName("other.txt");
        model->setRenaming(paths[0]);
        // The row leaves the list while its rename is still open, so the commit finds nothing to
        // rename: it ends the rename without touching the file or reporting an error.
        model->setResults(itemsFor({paths[1]}));
        model->commitRename();
        QVERIFY(QFileInfo::exists(paths[0]));
        QVERIFY(!QFileInfo::exists(home("other.txt")));
        QCOMPARE(model->renaming(), std::nullopt);
        QCOMPARE(model->error(), std::nullopt);
    }

    void trashAListedRow()
    {
        model->setSelection(paths[0]);
        model->trash(model->results()[0]);
        QCOMPARE(model->results(), itemsFor({paths[1], paths[2]}));
        QCOMPARE(model->selection(), std::optional<QString>(paths[0])); // now names no row
        QCOMPARE(model->error(), std::nullopt);
        QVERIFY(!QFileInfo::exists(paths[0]));
        // The Trash keeps the file itself under files and a record of it under info, with
        // .trashinfo added to the name.
        QCOMPARE(contents(trashFolder() + "/files/one.txt"), QByteArray("1"));
        QVERIFY(QFileInfo::exists(trashFolder() + "/info/one.txt.trashinfo"));
    }

    void trashAnUnlistedFile()
    {
        const QString other = homeFile("other.txt", "o");
        QSignalSpy changes(model.get(), &FinderModel::resultsChanged);
        model->trash(FileItem::fromPath(other));
        // The file has no row, so it is trashed without announcing a change of the list.
        QCOMPARE(changes.count(), 0);
        QVERIFY(!QFileInfo::exists(other));
        QCOMPARE(contents(trashFolder() + "/files/other.txt"), QByteArray("o"));
    }

    // A file listed more than once (the agent may list it twice) loses every
    // row, and only its rows.
    void trashRemovesEveryRowOfTheFile()
    {
        model->setResults(itemsFor({paths[0], paths[1], paths[0], paths[2], paths[0]}));
        // Rows 0, 2 and 4 name the same file; trashing row 2 has to drop all three and keep the
        // other two in order.
        model->trash(model->results()[2]);
        QCOMPARE(model->results(), itemsFor({paths[1], paths[2]}));
        // The desktop is asked once for the file, not once for each row.
        QCOMPARE(desktop->trashed, QStringList{paths[0]});
    }

    // Open and Show in Folder report what went wrong in the error line.
    void openAndRevealReportFailures_data()
    {
        QTest::addColumn<bool>("reveal");
        QTest::addColumn<bool>("gone");
        QTest::addColumn<QString>("desktopSays"); // the desktop's failure, if any
        QTest::addColumn<QString>("error");
        QTest::newRow("open") << false << false << ""
                              << "";
        QTest::newRow("show") << true << false << ""
                              << "";
        QTest::newRow("open, no application") << false << false << "No application is set up to open it."
                                              << "two.txt: No application is set up to open it.";
        QTest::newRow("show, no file manager") << true << false << "No file manager could show it."
                                               << "two.txt: No file manager could show it.";
        QTest::newRow("open a file gone") << false << true << ""
                                          << "two.txt: It is no longer there.";
        QTest::newRow("show a file gone") << true << true << ""
                                          << "two.txt: It is no longer there.";
    }

    void openAndRevealReportFailures()
    {
        QFETCH(bool, reveal);
        QFETCH(bool, gone);
        QFETCH(QString, desktopSays);
        QFETCH(QString, error);
        // Removed after the list was filled, so the row still exists while its file does not.
        if (gone)
            QVERIFY(QFile::remove(paths[1]));
        // The same table supplies the failure for opening and for showing, keyed by the file's
        // path.
        if (!desktopSays.isEmpty())
            desktop->openFailures.insert(paths[1], desktopSays);
        const FileItem item = model->results()[1];
        if (reveal)
            model->reveal(item);
        else
            model->open(item);
        QCOMPARE(model->error(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        // A missing file is noticed before the desktop is asked, so nothing is recorded. When the
        // desktop itself fails, it was asked, so the URL is recorded although an error is shown.
        const QList<QUrl> asked = gone ? QList<QUrl>() : QList<QUrl>{item.url};
        QCOMPARE(reveal ? desktop->revealed : desktop->opened, asked);
    }

    void trashFailureIsReported()
    {
        desktop->trashFailures.insert(paths[2], "Permission denied");
        model->trash(model->results()[2]);
        QCOMPARE(model->error(), std::optional<QString>("three.txt: Permission denied"));
        // A failed trashing has to keep the row, since the file is still in its place.
        QCOMPARE(model->results().size(), 3);
        QVERIFY(QFileInfo::exists(paths[2]));
    }

    // The folder comes from the view's chooser; the row follows the file.
    void moveToFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("row"); // the row's path afterwards, "~" for the home folder
        QTest::addColumn<QString>("error");

        QTest::newRow("into a folder") << "~/Moved"
                                       << "~/Moved/two.txt"
                                       << "";
        // Moving a file to where it already is counts as success, not as a clash with its own
        // name.
        QTest::newRow("into its own folder") << "~"
                                             << "~/two.txt"
                                             << "";
        QTest::newRow("onto an existing name") << "~/Full"
                                               << "~/two.txt"
                                               << "two.txt: \u201Ctwo.txt\u201D already exists in Full.";
    }

    void moveToFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, row);
        QFETCH(QString, error);
        // Takes the name two.txt in Full in advance, so the move there has to be refused.
        homeFile("Full/two.txt", "occupied");
        QDir().mkpath(home("Moved"));
        // The moved row is highlighted, so the test can see the highlight follow the file to its
        // new path.
        model->setSelection(paths[1]);
        QSignalSpy changes(model.get(), &FinderModel::fieldChanged);

        model->moveToFolder(model->results()[1], QUrl::fromLocalFile(HomePath::expand(folder)));

        const QString expected = HomePath::expand(row);
        QCOMPARE(model->results()[1].id(), expected);
        QCOMPARE(model->selection(), std::optional<QString>(expected));
        QCOMPARE(model->error(), error.isEmpty() ? std::nullopt : std::optional<QString>(error));
        QCOMPARE(contents(expected), QByteArray("2"));
        // Holds for the move into its own folder and for the refused one: at most the error may be
        // announced, since a needless change of rows or highlight would reach the view.
        if (expected == paths[1]) { // the row and its highlight stay as they were
            for (const QVariantList &change : changes)
                QCOMPARE(change.at(0).value<FinderModel::Field>(), FinderModel::Field::Error);
        }
        // Checked in every case, and decisive for the refused move: the file already there must
        // not be overwritten.
        QCOMPARE(contents(home("Full/two.txt")), QByteArray("occupied"));
    }
};

QTEST_GUILESS_MAIN(ResultActionsTest)
#include "ResultActionsTest.moc"
