/*
 * Drives a FinderPanel with keys and clicks, then reads the outcome from the model, from the calls
 * a fake desktop recorded and from the files on disk. Each test that needs a panel builds its own
 * Fixture, whose real files sit in one temporary folder shared by the whole run, so a test that
 * renames a file puts the name back. Key cases are table rows that pair a starting state with one
 * expected effect. Approval cards stay suspended as tasks in a member vector until the test
 * function ends. The platform has to be set up with two offscreen screens before the application
 * object exists, because the placement cases count on them.
 */
#include "support/FakeDesktopServices.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/FinderPanel.h"
#include "desktop/FinderView.h"
#include "desktop/PanelActions.h"
#include "desktop/PanelPlacement.h"
#include "model/FinderModel.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

// The panel's keys, the click that ends a rename, and where it is placed.
class FinderPanelTest : public QObject {
    Q_OBJECT

    enum Setup { Plain, Highlighted, SecondHighlighted, TwoCards, Renaming, Working, Sheet };
    // The outcome a row of keys() expects. Nothing, Opened, Revealed and Closed have no case of
    // their own in the last switch there and end in its default branch, which checks that the
    // model stayed as the setup left it. A new value without a case lands there too.
    enum Effect {
        Nothing,
        Opened,
        Revealed,
        Trashed,
        HighlightCleared,
        FirstHighlighted,
        Closed,
        CardRefused,
        NewSearch,
        Stopped,
        RenameCancelled
    };

    // Outlives every fixture and is removed together with the test object.
    QTemporaryDir home;

    // Members are built from top to bottom and destroyed the other way round, so the panel is gone
    // before the model and the desktop it was built on. Keep those two declared above it.
    struct Fixture {
        FakeDesktopServices desktop;
        FinderModel model{desktop};
        FinderPanel panel{model, desktop};
        // A count rather than a flag, so that closing twice would fail a comparison with 1.
        int closed = 0;
        // Index i is file-i.txt and also row i of the results.
        QStringList paths;

        // With the default count of 2 the panel lists file-0.txt and file-1.txt, in that order.
        // The tests with longer lists pass 5 or 30.
        explicit Fixture(const QTemporaryDir &home, int count = 2)
        {
            // The lambda keeps a pointer to this fixture, so a Fixture has to stay where it was
            // built.
            panel.onClose = [this] { ++closed; };
            QList<FileItem> items;
            for (int i = 0; i < count; ++i) {
                const QString path = home.filePath(QStringLiteral("file-%1.txt").arg(i));
                QFile file(path);
                // WriteOnly creates the file or empties the one already there, which lets each
                // fixture use the same names again.
                file.open(QIODevice::WriteOnly);
                paths << path;
                items << FileItem::fromPath(path);
            }
            model.setResults(items);
            model.setResultsTitle(QStringLiteral("File names"));
            panel.show();
            panel.activateWindow();
            // Focus checks and window activation go together: QApplication::focusWidget() is null
            // while no window of the application is active. A timeout here only prints a warning
            // and the test goes on.
            if (!QTest::qWaitForWindowActive(&panel))
                qWarning("the panel did not become active");
        }
    };

    // Open approval cards wait in these tasks until answered.
    std::vector<QCoro::Task<bool>> cards;

    // What the row's Rename button does.
    static void startRename(Fixture &f, const QString &path)
    {
        // The action takes no path, so the highlight has to be on the right row before it is
        // triggered.
        f.model.setSelection(path);
        f.panel.view()->actions()->rename->trigger();
    }

private slots:
    // QtTest calls this after each test function and after each data row. The fixture is a local
    // of the test, so it is already destroyed when the tasks are dropped.
    void cleanup() { cards.clear(); }
    void initTestCase() { QVERIFY(home.isValid()); }

    // Consumed and effect are separate on purpose of the table: Return without a highlight is
    // consumed and does nothing, while Ctrl+Backspace without a highlight is handed on, so that
    // the search field can delete a word.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("setup");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<int>("effect");
        // The stream operator checks each value's type against its column, so the modifiers have
        // to be plain int here. Then ctrl | shift is an int as well.
        const int none = Qt::NoModifier, ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;

        QTest::newRow("return opens the highlight")
                << int(Qt::Key_Return) << none << int(Highlighted) << true << int(Opened);
        QTest::newRow("shift+return too") << int(Qt::Key_Return) << shift << int(Highlighted) << true << int(Opened);
        QTest::newRow("keypad enter too") << int(Qt::Key_Enter) << none << int(Highlighted) << true << int(Opened);
        QTest::newRow("return without highlight") << int(Qt::Key_Return) << none << int(Plain) << true << int(Nothing);
        // These three Escape rows fix the order of precedence: a waiting card is refused first,
        // then the highlight goes, and with neither of them the panel closes. TwoCards sets a
        // highlight as well, and that has to survive the key.
        QTest::newRow("escape refuses a card first")
                << int(Qt::Key_Escape) << none << int(TwoCards) << true << int(CardRefused);
        QTest::newRow("escape clears the highlight")
                << int(Qt::Key_Escape) << none << int(Highlighted) << true << int(HighlightCleared);
        QTest::newRow("escape closes") << int(Qt::Key_Escape) << none << int(Plain) << true << int(Closed);
        QTest::newRow("down highlights the first row")
                << int(Qt::Key_Down) << none << int(Plain) << true << int(FirstHighlighted);
        // Starts on file-1.txt, so one step up lands on file-0.txt, the same effect as the first
        // Down.
        QTest::newRow("up moves the highlight")
                << int(Qt::Key_Up) << none << int(SecondHighlighted) << true << int(FirstHighlighted);
        QTest::newRow("ctrl+backspace trashes")
                << int(Qt::Key_Backspace) << ctrl << int(Highlighted) << true << int(Trashed);
        QTest::newRow("ctrl+backspace without highlight")
                << int(Qt::Key_Backspace) << ctrl << int(Plain) << false << int(Nothing);
        QTest::newRow("ctrl+n") << int(Qt::Key_N) << ctrl << int(Highlighted) << true << int(NewSearch);
        QTest::newRow("shift+ctrl+n") << int(Qt::Key_N) << (ctrl | shift) << int(Highlighted) << true << int(NewSearch);
        QTest::newRow("ctrl+o opens") << int(Qt::Key_O) << ctrl << int(Highlighted) << true << int(Opened);
        // Ctrl+O and Ctrl+R are consumed even with nothing highlighted, unlike Ctrl+Backspace
        // above, which the field has a use for.
        QTest::newRow("ctrl+o without highlight") << int(Qt::Key_O) << ctrl << int(Plain) << true << int(Nothing);
        QTest::newRow("ctrl+r reveals") << int(Qt::Key_R) << ctrl << int(Highlighted) << true << int(Revealed);
        QTest::newRow("shift+ctrl+r reveals")
                << int(Qt::Key_R) << (ctrl | shift) << int(Highlighted) << true << int(Revealed);
        QTest::newRow("ctrl+r without highlight") << int(Qt::Key_R) << ctrl << int(Plain) << true << int(Nothing);
        QTest::newRow("ctrl+period stops") << int(Qt::Key_Period) << ctrl << int(Working) << true << int(Stopped);
        QTest::newRow("other ctrl key passes") << int(Qt::Key_A) << ctrl << int(Highlighted) << false << int(Nothing);
        QTest::newRow("letters pass") << int(Qt::Key_A) << none << int(Highlighted) << false << int(Nothing);
        // While a rename is open, its field needs these keys itself, so the panel has to return
        // false for them. Escape is the exception: the panel takes it and ends the rename.
        QTest::newRow("rename takes return") << int(Qt::Key_Return) << none << int(Renaming) << false << int(Nothing);
        QTest::newRow("rename takes arrows") << int(Qt::Key_Down) << none << int(Renaming) << false << int(Nothing);
        QTest::newRow("rename takes ctrl+n") << int(Qt::Key_N) << ctrl << int(Renaming) << false << int(Nothing);
        QTest::newRow("escape cancels the rename")
                << int(Qt::Key_Escape) << none << int(Renaming) << true << int(RenameCancelled);
        // With a modal dialog on the panel even Escape is handed on, although a highlight is set
        // that it would clear otherwise.
        QTest::newRow("chooser takes escape") << int(Qt::Key_Escape) << none << int(Sheet) << false << int(Nothing);
        QTest::newRow("chooser takes return") << int(Qt::Key_Return) << none << int(Sheet) << false << int(Nothing);
    }

    // Calls handle() directly, without event delivery, so that its return value can be checked by
    // itself. The tests below that use QTest::keyClick cover the delivery.
    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, setup);
        QFETCH(bool, consumed);
        QFETCH(int, effect);

        Fixture f(home);
        const QString first = f.paths.at(0), second = f.paths.at(1);
        QDialog *sheet = nullptr;
        switch (Setup(setup)) {
        case Plain:
            break;
        case Highlighted:
            f.model.setSelection(first);
            break;
        case SecondHighlighted:
            f.model.setSelection(second);
            break;
        case TwoCards:
            f.model.setSelection(first);
            cards.push_back(f.model.confirm(QStringLiteral("one"), QString()));
            // The order of the two calls matters: Escape has to answer "one", which leaves "two"
            // for the CardRefused check.
            cards.push_back(f.model.confirm(QStringLiteral("two"), QString()));
            break;
        case Renaming:
            startRename(f, first);
            break;
        case Working:
            f.model.setWorking(true);
            break;
        case Sheet:
            f.model.setSelection(first);
            sheet = new QDialog(&f.panel);
            sheet->setWindowModality(Qt::WindowModal);
            sheet->show();
            break;
        }
        // Read after the setup and before the key, so the difference checked below is the work of
        // the key alone.
        const qint64 focusBefore = f.model.focusRequest();

        QKeyEvent event(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(f.panel.handle(event), consumed);

        const QUrl firstUrl = QUrl::fromLocalFile(first);
        // These four comparisons run for every row. A row that expects Opened needs one URL in
        // opened, empty revealed and trashed lists and a close count of 0, so a key that did two
        // of these things would fail.
        QCOMPARE(f.desktop.opened, effect == Opened ? QList<QUrl>{firstUrl} : QList<QUrl>{});
        QCOMPARE(f.desktop.revealed, effect == Revealed ? QList<QUrl>{firstUrl} : QList<QUrl>{});
        QCOMPARE(f.desktop.trashed, effect == Trashed ? QStringList{first} : QStringList{});
        QCOMPARE(f.closed, effect == Closed ? 1 : 0);
        switch (Effect(effect)) {
        case HighlightCleared:
            QVERIFY(!f.model.selection());
            break;
        case FirstHighlighted:
            QCOMPARE(f.model.selection(), first);
            break;
        case CardRefused:
            QCOMPARE(f.model.confirmations().size(), 1);
            QCOMPARE(f.model.confirmations().first().title, QStringLiteral("two"));
            QCOMPARE(f.model.selection(), first);
            break;
        case NewSearch:
            QVERIFY(f.model.results().isEmpty());
            break;
        case Stopped:
            QVERIFY(!f.model.isWorking());
            break;
        case RenameCancelled:
            QVERIFY(!f.model.renaming());
            // Cancelling raises the counter by exactly one. The file still being there under its
            // old name shows that the rename was dropped and not committed.
            QCOMPARE(f.model.focusRequest(), focusBefore + 1);
            QVERIFY(QFile::exists(first));
            break;
        case Trashed:
            // The trashed file leaves the list as well: two results become one.
            QCOMPARE(f.model.results().size(), 1);
            break;
        default:
            // These setups put the highlight on the first row, and a key without a lasting effect
            // must leave it there. Plain has no highlight, so its rows only get the check on the
            // list.
            if (Setup(setup) == Highlighted || Setup(setup) == Renaming || Setup(setup) == Sheet)
                QCOMPARE(f.model.selection(), first);
            QCOMPARE(f.model.results().size(), 2);
            break;
        }
        // Null in the other setups, where delete does nothing. When a check above fails the
        // function returns early, and the panel deletes the dialog as its parent.
        delete sheet;
    }

    // Four Escapes in a row: two answer the cards, the third clears the highlight, the fourth
    // closes. The checks between them catch a press that takes two steps at once.
    void escapeLadderWithTwoCards()
    {
        Fixture f(home);
        f.model.setSelection(f.paths.at(0));
        cards.push_back(f.model.confirm(QStringLiteral("one"), QString()));
        cards.push_back(f.model.confirm(QStringLiteral("two"), QString()));
        QWidget *field = f.panel.view()->searchField();
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(f.model.confirmations().size(), 1);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(f.model.confirmations().isEmpty());
        QVERIFY(f.model.selection());
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!f.model.selection());
        QCOMPARE(f.closed, 0);
        QTest::keyClick(field, Qt::Key_Escape);
        QCOMPARE(f.closed, 1);
    }

    // Through real key delivery: the panel's keys never reach the search
    // field, the others do.
    void keysReachTheFieldOnlyWhenPassedOn()
    {
        Fixture f(home);
        f.model.setSession(QStringLiteral("thread-1")); // typing runs no name search
        QLineEdit *field = f.panel.view()->searchField();
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("hello world"));
        QCOMPARE(field->cursorPosition(), 11);
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(field->cursorPosition(), 11); // the caret stays
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(f.model.selection(), f.paths.at(0));
        // With the highlight gone, Ctrl+Backspace belongs to the field: it deletes "world" and
        // leaves "hello " with its space. Once a row is highlighted again, the same key trashes
        // that file and the text must not change.
        f.model.setSelection(std::nullopt);
        QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("hello "));
        QCOMPARE(f.model.query(), QStringLiteral("hello "));
        f.model.setSelection(f.paths.at(1));
        QTest::keyClick(field, Qt::Key_Backspace, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("hello ")); // untouched
        QCOMPARE(f.desktop.trashed, QStringList{f.paths.at(1)});
    }

    void returnInTheRenameFieldCommits()
    {
        Fixture f(home);
        startRename(f, f.paths.at(0));
        // The field exists only during a rename, so it is fetched after startRename().
        QLineEdit *rename = f.panel.view()->renameField();
        QVERIFY(rename);
        QCOMPARE(QApplication::focusWidget(), rename);
        // Selects the whole old name, so that the typed text replaces it and is not added to it.
        rename->selectAll();
        QTest::keyClicks(rename, QStringLiteral("renamed.txt"));
        QTest::keyClick(rename, Qt::Key_Return);
        QVERIFY(!f.model.renaming());
        QVERIFY(QFile::exists(home.filePath(QStringLiteral("renamed.txt"))));
        // The rename field had the focus, and typing must go to the search again without a click.
        QCOMPARE(QApplication::focusWidget(), f.panel.view()->searchField());
        QFile::rename(home.filePath(QStringLiteral("renamed.txt")), f.paths.at(0));
    }

    void clickOutsideTheRenameFieldCommits_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::newRow("outside commits") << false;
        QTest::newRow("inside keeps editing") << true;
    }

    void clickOutsideTheRenameFieldCommits()
    {
        // Both rows make the same edit and differ only in the click. Outside, the file has to
        // carry the new name and the clicked row the highlight; inside, the rename stays open and
        // the file keeps its old name.
        QFETCH(bool, inside);
        Fixture f(home);
        const QString original = f.paths.at(0);
        startRename(f, original);
        QLineEdit *rename = f.panel.view()->renameField();
        QVERIFY(rename);
        rename->selectAll();
        QTest::keyClicks(rename, QStringLiteral("clicked.txt"));
        // Given in the coordinates of the list's viewport, the same ones the outside click uses: 4
        // pixels from the left edge, halfway down the second row.
        const QRect other = f.panel.view()->rowRect(f.paths.at(1));
        if (inside)
            QTest::mouseClick(rename, Qt::LeftButton, {}, QPoint(5, rename->height() / 2));
        else
            QTest::mouseClick(f.panel.view()->resultList()->viewport(), Qt::LeftButton, {},
                              QPoint(4, other.center().y()));
        const QString renamed = home.filePath(QStringLiteral("clicked.txt"));
        if (inside) {
            QCOMPARE(f.model.renaming(), original);
            QVERIFY(QFile::exists(original));
        } else {
            // The rename is committed before the click selects the other row.
            QVERIFY(!f.model.renaming());
            QVERIFY(QFile::exists(renamed));
            QCOMPARE(f.model.selection(), f.paths.at(1));
            QFile::rename(renamed, original);
        }
    }

    // A card about many files keeps the panel's size and the list's room;
    // its lines scroll, from the first, and where the files go stays in view.
    void aLongCardKeepsThePanelSize()
    {
        // Five files give the list more rows than the two it must keep room for at the end.
        Fixture f(home, 5);
        // In the middle of a run, as cards come.
        f.model.setWorking(true);
        f.model.setQuestion(QStringLiteral("file this year's scans in Archive"));
        f.model.setAnswer(QStringLiteral("I found twelve scans from this year.\n\nThey all go to Archive."));
        f.model.setStatus(QStringLiteral("Moving files"));
        // Twelve file lines, then the target on a line of its own. The card is expected to keep
        // that thirteenth line apart and to scroll the twelve.
        QStringList lines;
        for (int i = 1; i <= 12; ++i)
            lines << QStringLiteral("~/Downloads/scan-%1.pdf").arg(i);
        cards.push_back(f.model.confirm(QStringLiteral("Move 12 files to “Archive”?"),
                                        lines.join('\n') + QStringLiteral("\n→ ~/Archive")));
        ConfirmationCard *card = f.panel.view()->card();
        QVERIFY(card);
        // The sizes below are only worth reading once the layout has settled: the card has to be
        // shown, posted layout requests delivered and the layout activated first.
        QTRY_VERIFY(card->isVisible());
        QCoreApplication::sendPostedEvents();
        f.panel.layout()->activate();
        QCOMPARE(f.panel.size(), QSize(FinderPanel::kWidth, FinderPanel::kHeight));
        // A grabbed pixmap is measured in device pixels, so this comparison holds at a scale
        // factor of 1.
        QCOMPARE(f.panel.grab().size(), QSize(FinderPanel::kWidth, FinderPanel::kHeight));
        QGuiApplication::processEvents();

        QCOMPARE(card->lastLine()->text(), QStringLiteral("→ ~/Archive"));
        QVERIFY(card->lastLine()->isVisible());
        // The last line has to lie wholly inside the panel and be at least one line of text tall.
        // A label squeezed flat would still count as visible.
        const QRect last(card->lastLine()->mapTo(&f.panel, QPoint(0, 0)), card->lastLine()->size());
        QVERIFY(f.panel.rect().contains(last));
        QVERIFY(last.height() >= card->lastLine()->fontMetrics().height());
        // Less than six line heights for twelve lines, so at least half of them are out of view
        // until the box is scrolled.
        QVERIFY(card->detailBox()->height() < 6 * card->lastLine()->fontMetrics().lineSpacing());
        QCOMPARE(card->detailBox()->verticalScrollBar()->value(), 0);
        QVERIFY(card->detailBox()->verticalScrollBar()->maximum() > 0); // the rest scrolls into view
        const int rowHeight = f.panel.view()->rowRect(f.paths.at(0)).height();
        QVERIFY2(f.panel.view()->resultList()->height() >= 2 * rowHeight,
                 qPrintable(QString("%1 for rows of %2").arg(f.panel.view()->resultList()->height()).arg(rowHeight)));
    }

    void arrowsKeepTheHighlightVisible()
    {
        // The first Down highlights row 0, so the 25th lands on index 24 of 30. That row must lie
        // wholly in the viewport, so the list has to scroll along when it can't show that many.
        Fixture f(home, 30);
        QWidget *field = f.panel.view()->searchField();
        for (int i = 0; i < 25; ++i)
            QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(f.model.selection(), f.paths.at(24));
        const QRect row = f.panel.view()->rowRect(f.paths.at(24));
        QVERIFY(!row.isEmpty());
        QVERIFY(f.panel.view()->resultList()->viewport()->rect().contains(row));
    }

    // Placement on two offscreen screens (see screens.json): the screen
    // under the pointer, centred, 18 % down its visible area.
    void placementFollowsThePointer_data()
    {
        // The x is the middle of the screen less 380, half the panel's width; the y is 18 % of the
        // height, rounded to the nearest pixel. Left: 960 - 380 = 580, and 0.18 × 1080 = 194.4
        // gives 194. Right: 2560 - 380 = 2180, and 0.18 × 720 = 129.6 gives 130.
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("left screen") << QPoint(100, 100) << QPoint(960 - 380, 194);
        QTest::newRow("right screen") << QPoint(2500, 300) << QPoint(1920 + 640 - 380, 130);
        // A pointer on neither screen gets the left screen's origin.
        QTest::newRow("off every screen") << QPoint(-500, -500) << QPoint(960 - 380, 194);
    }

    void placementFollowsThePointer()
    {
        QFETCH(QPoint, pointer);
        QFETCH(QPoint, origin);
        // The origins hold only for the two screens main() sets up, so any other setup stops here.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(PanelPlacement::origin(pointer, QSize(FinderPanel::kWidth, FinderPanel::kHeight)), origin);
    }
};

int main(int argc, char **argv)
{
    // Two screens side by side: 1920×1080 and 1280×720.
    const QByteArray config = QByteArray(ORVANE_SOURCE_DIR) + "/tests/desktop/two-screens.json";
    // Has to come before the QApplication, whose constructor picks the platform and reads its
    // options.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    QApplication app(argc, argv);
    FinderPanelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FinderPanelTest.moc"
