/*
 * Checks that a FinderView follows its FinderModel and passes the user's clicks and typing on.
 * Each test builds a fake desktop, a model and a view of its own, and then changes the model or
 * works a widget. The outcome is read from the view's accessors and child widgets, from the
 * signals of its row model, or from the calls the fake recorded. States are entered after the view
 * exists, so what gets tested is the update and not only the first filling. Two empty files in a
 * temporary folder serve the whole run, so the test that moves one moves it back.
 */
#include "support/FakeDesktopServices.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/FinderView.h"
#include "desktop/PanelActions.h"
#include "desktop/ResultListModel.h"
#include "model/FinderModel.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QTextBrowser>
#include <QToolButton>
#include <vector>

// What the search view shows in each mode of the model.
class FinderViewTest : public QObject {
    Q_OBJECT

    enum State {
        Empty,
        NoMatches,
        Matches,
        Highlighted,
        Running,
        Conversation,
        EmailStep,
        CodeStep,
        ErrorOnly,
        CardPending
    };

    QTemporaryDir home;
    // Set in initTestCase(), so they are empty strings until that has run. The row order is the
    // same throughout: fileA is row 0 and fileB row 1.
    QString fileA, fileB;

    // Builds new items on each call. moveAsksForAFolder() compares a second call with the list in
    // the model, which works because two calls give equal items as long as the files are left
    // alone.
    QList<FileItem> items(bool withNote = false)
    {
        return {FileItem::fromPath(
                        fileA, withNote ? std::optional<QString>(QStringLiteral("the March invoice")) : std::nullopt),
                FileItem::fromPath(fileB)};
    }

    // Sets only what the state needs and resets nothing, so it expects a model nobody has changed
    // yet. The view should already exist, so that it has to react.
    void enter(FinderModel &model, State state)
    {
        switch (state) {
        case Empty:
            break;
        case NoMatches:
            // The title is all that sets this state apart from Empty: it has to replace the
            // centred hint although there are no results.
            model.setResultsTitle(QStringLiteral("No file names match. Press Return to ask AI."));
            break;
        case Matches:
            model.setResults(items());
            model.setResultsTitle(QStringLiteral("File names"));
            break;
        case Highlighted:
            model.setResults(items());
            model.setResultsTitle(QStringLiteral("File names"));
            model.setSelection(fileB);
            break;
        case Running:
            // No session is set here, so the chat look of this state has to come from the run
            // itself.
            model.setWorking(true);
            model.setQuestion(QStringLiteral("PDFs from last March"));
            model.setStatus(QStringLiteral("Listing ~/Documents"));
            break;
        case Conversation:
            model.setSession(QStringLiteral("thread-1"));
            model.setQuestion(QStringLiteral("PDFs from last March"));
            model.setAnswer(QStringLiteral("I found **two** files."));
            break;
        case EmailStep:
            model.setSignIn(FinderModel::SignIn::enterEmail());
            break;
        case CodeStep:
            model.setSignIn(FinderModel::SignIn::enterCode(QStringLiteral("ann@example.org")));
            break;
        case ErrorOnly:
            model.setError(QStringLiteral("The agents server is not running."));
            break;
        case CardPending:
            // The task ends when the card is answered. Rows that never answer it leave it in the
            // vector for cleanup().
            cards.push_back(model.confirm(QStringLiteral("Move “a.pdf” to the Trash?"), QStringLiteral("~/a.pdf")));
            break;
        }
    }

    // Open approval cards wait in these tasks until answered.
    std::vector<QCoro::Task<bool>> cards;

private slots:
    // Called after every data row too, so a card left open by one row does not stay in the vector
    // for the next.
    void cleanup() { cards.clear(); }
    void initTestCase()
    {
        QVERIFY(home.isValid());
        fileA = home.filePath(QStringLiteral("invoice-march.pdf"));
        fileB = home.filePath(QStringLiteral("notes.txt"));
        // Empty files are enough, as the tests use names, places and dates but no content. A
        // failure here makes QtTest skip the test functions.
        for (const QString &path : {fileA, fileB}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void modes_data()
    {
        // QFETCH and QTEST find a column by its name as a string, so a column renamed here has to
        // be renamed in modes() as well.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("centredHint");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("footer");

        const QString find = "Find a file, or describe it and press Return";
        const QString followUp = "Ask a follow-up";
        // The two footers for rows without a highlight. In a chat Return sends instead of asking,
        // and Ctrl+N is offered as a way out.
        const QStringList plain{"↩ Ask AI", "↑↓ Choose", "esc Close"};
        const QStringList chat{"↩ Send", "↑↓ Choose", "Ctrl+N New search", "esc Close"};
        QTest::newRow("empty") << int(Empty) << find << "magnifyingglass" << false << true << "" << plain;
        QTest::newRow("no matches") << int(NoMatches) << find << "magnifyingglass" << false << false
                                    << "No file names match. Press Return to ask AI." << plain;
        QTest::newRow("matches") << int(Matches) << find << "magnifyingglass" << false << false << "File names"
                                 << plain;
        // A highlight turns Return into Open and adds the two file actions to the footer;
        // placeholder, symbol and heading stay those of the plain list.
        QTest::newRow("highlighted") << int(Highlighted) << find << "magnifyingglass" << false << false << "File names"
                                     << QStringList{"↩ Open", "↑↓ Choose", "Ctrl+R Show in Folder",
                                                    "Ctrl+Backspace Move to Trash", "esc Close"};
        QTest::newRow("running") << int(Running) << followUp << "sparkles" << true << false << "" << chat;
        QTest::newRow("conversation") << int(Conversation) << followUp << "sparkles" << true << false << "" << chat;
        // Signing in looks like a chat before anything has been asked. Only the placeholder and
        // the symbol differ from a running search.
        QTest::newRow("email step") << int(EmailStep) << "Your email address"
                                    << "person.crop.circle" << true << false << "" << chat;
        QTest::newRow("code step") << int(CodeStep) << "The 6-digit code"
                                   << "person.crop.circle" << true << false << "" << chat;
        // An error or a card opens the chat area without starting a conversation: placeholder,
        // symbol and footer remain those of a file search, and the centred hint stays because
        // there are no results.
        QTest::newRow("error outside a chat")
                << int(ErrorOnly) << find << "magnifyingglass" << true << true << "" << plain;
        QTest::newRow("card pending") << int(CardPending) << find << "magnifyingglass" << true << true << "" << plain;
    }

    void modes()
    {
        QFETCH(int, state);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.resize(760, 520);
        view.show();
        enter(model, State(state));

        QTEST(view.placeholder(), "placeholder");
        // Compares the accessor with the real field, so a placeholder that is worked out correctly
        // but not written to the widget still fails.
        QCOMPARE(view.searchField()->placeholderText(), view.placeholder());
        QTEST(view.symbol(), "symbol");
        QTEST(view.chatShown(), "chat");
        // The hint is either this one text or empty, so the table only stores whether it shows.
        QFETCH(bool, centredHint);
        QCOMPARE(view.centredHint(),
                 centredHint ? QStringLiteral("Type a file name for instant matches.\n"
                                              "Describe what you want and press Return to ask AI.")
                             : QString());
        QTEST(view.heading(), "heading");
        QTEST(view.footerHints(), "footer");
    }

    void chatItems_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("email step") << int(EmailStep)
                                    << QStringList{"Sign in to search with AI. Type your email address and press "
                                                   "Return. Orvane uses your Brevant account."};
        // The address comes from the value given to enterCode(), so this row also checks that it
        // is put into the sentence.
        QTest::newRow("code step") << int(CodeStep)
                                   << QStringList{"We sent a code to ann@example.org. Type it and press Return."};
        QTest::newRow("running") << int(Running) << QStringList{"PDFs from last March", "Listing ~/Documents"};
        QTest::newRow("error") << int(ErrorOnly) << QStringList{"The agents server is not running."};
    }

    void chatItems()
    {
        QFETCH(int, state);
        QFETCH(QStringList, texts);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.resize(760, 520);
        view.show();
        enter(model, State(state));
        QStringList shown;
        // Only labels that would show inside the view are collected, so a text that is set on a
        // hidden label fails. Other labels may be there too: the loop below asks just that each
        // expected text is among them.
        for (QLabel *label : view.findChildren<QLabel *>()) {
            if (label->isVisibleTo(&view))
                shown << label->text();
        }
        for (const QString &text : texts)
            QVERIFY2(shown.contains(text), qPrintable(text));
    }

    void stopButtonStopsTheRun()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.show();
        enter(model, Running);
        QPushButton *stop = nullptr;
        // The button is found by its caption, so a new caption makes the null check below fail
        // before anything is clicked.
        for (QPushButton *button : view.findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Stop") && button->isVisibleTo(&view))
                stop = button;
        }
        QVERIFY(stop);
        stop->click();
        // Nothing runs the event loop after the click, so the run has to be over and the status
        // gone by the time click() returns.
        QVERIFY(!model.isWorking());
        QVERIFY(!model.status());
    }

    void answerBoxFitsShortAndCapsLongAnswers()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.resize(760, 520);
        view.show();
        model.setSession(QStringLiteral("thread-1"));
        model.setAnswer(QStringLiteral("One line."));
        // Takes the first QTextBrowser among the children. Another one added to the view could be
        // picked up here instead.
        auto *answer = view.findChild<QTextBrowser *>();
        QVERIFY(answer && answer->isVisibleTo(&view));
        // The box follows its text up to a limit: one line has to stay under 40 pixels, and forty
        // lines have to stop at exactly 96. A failure prints the height that was found.
        QVERIFY2(answer->height() < 40, qPrintable(QString::number(answer->height())));
        QStringList lines;
        for (int i = 0; i < 40; ++i)
            lines << QStringLiteral("Line %1 of a long answer").arg(i);
        model.setAnswer(lines.join('\n'));
        QCOMPARE(answer->height(), 96);
    }

    void cardsShowOneAtATime()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.show();
        cards.push_back(model.confirm(QStringLiteral("first"), QString()));
        cards.push_back(model.confirm(QStringLiteral("second"), QString()));
        QVERIFY(view.card());
        // findChildren() counts hidden widgets too, so the second card must not have a widget of
        // its own while it waits.
        QCOMPARE(view.findChildren<ConfirmationCard *>().size(), 1);
        QCOMPARE(view.card()->id(), model.confirmations().first().id);
        // Allowing the first card has to bring up the second within the same call, as the ids are
        // compared without running events. Denying that one leaves neither a confirmation nor a
        // card widget.
        view.card()->allowButton()->click();
        QCOMPARE(model.confirmations().size(), 1);
        QCOMPARE(model.confirmations().first().title, QStringLiteral("second"));
        QCOMPARE(view.card()->id(), model.confirmations().first().id);
        view.card()->denyButton()->click();
        QVERIFY(model.confirmations().isEmpty());
        QVERIFY(!view.card());
    }

    // Takes the same two rows through their plain, highlighted and renaming looks. Each step
    // starts from the one before, so their order matters.
    void rowLooks()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.resize(760, 520);
        view.show();
        view.activateWindow();
        // The focus checks further down need an active window, so the test stops here if it can't
        // get one.
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QList<FileItem> list = items(true);
        // The files were created during this run, so the dates are set by hand: one day back has
        // to read as yesterday, and an empty date has to leave no text at all.
        list[0].modified = QDateTime::currentDateTime().addDays(-1);
        list[1].modified.reset();
        model.setResults(list);
        QCOMPARE(view.resultList()->model()->rowCount(), 2);
        QVERIFY(view.rowTexts(fileA).contains(QStringLiteral("the March invoice")));
        QVERIFY(view.rowTexts(fileA).contains(QStringLiteral("yesterday")));
        // No date and no note: the name and the folder only.
        QCOMPARE(view.rowTexts(fileB).size(), 2);

        // Highlighted: the four actions replace the date.
        model.setSelection(fileA);
        QVERIFY(!view.rowTexts(fileA).contains(QStringLiteral("yesterday")));
        QStringList tips;
        for (QToolButton *button : view.rowButtons()) {
            QVERIFY(button->isVisibleTo(&view));
            // The button's geometry is compared with the row directly, which works only while the
            // buttons' parent shares the viewport's coordinates.
            QVERIFY(view.rowRect(fileA).contains(button->geometry()));
            tips << button->toolTip();
        }
        // The order counts, not just the set: the next line clicks index 0 to show the file in its
        // folder, and moveAsksForAFolder() clicks index 2 to move it.
        QCOMPARE(tips, (QStringList{"Show in Folder", "Rename", "Move To…", "Move to Trash"}));
        view.rowButtons().at(0)->click();
        QCOMPARE(desktop.revealed, QList<QUrl>{QUrl::fromLocalFile(fileA)});

        // Renaming: the field, focused and filled with the name; the date is back.
        model.setSelection(fileB);
        view.actions()->rename->trigger();
        QCOMPARE(model.selection(), fileB);
        QVERIFY(view.renameField());
        QCOMPARE(view.renameField()->text(), QStringLiteral("notes.txt"));
        QLineEdit *field = view.renameField();
        // rowRect() uses viewport coordinates, so the field is mapped to the viewport first,
        // whatever widget it sits in.
        const QRect fieldRect(field->mapTo(view.resultList()->viewport(), QPoint(0, 0)), field->size());
        QVERIFY(view.rowRect(fileB).contains(fieldRect));
        QCOMPARE(QApplication::focusWidget(), view.renameField());
        QVERIFY(!view.rowButtons().first()->isVisibleTo(&view));
        // Ends the rename from the model's side, with no key and no click. The view has to drop
        // the field and give the focus back to the search by itself.
        model.setRenaming(std::nullopt);
        QVERIFY(!view.renameField());
        QCOMPARE(QApplication::focusWidget(), view.searchField());
    }

    // The footer offers the row's actions only while a listed row is
    // highlighted: not after its file left the list.
    void footerFollowsTheHighlight()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.show();
        enter(model, Highlighted);
        QCOMPARE(view.footerHints(),
                 (QStringList{"↩ Open", "↑↓ Choose", "Ctrl+R Show in Folder", "Ctrl+Backspace Move to Trash",
                              "esc Close"}));
        // The new list holds only fileA while the selection still names fileB. The footer
        // therefore has to look for the selected path among the rows; going by the selection
        // alone, it would still offer Open.
        model.setResults({items()[0]});
        QCOMPARE(model.selection(), std::optional<QString>(fileB)); // names no row now
        QCOMPARE(view.footerHints(), (QStringList{"↩ Ask AI", "↑↓ Choose", "esc Close"}));
    }

    // The row's buttons, its menu and the footer share the actions.
    void rowMenuUsesTheActions()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        // Each entry is written as its text, a space and its shortcut, so "Move To… " ends in a
        // space because it has no shortcut. NativeText gives the platform's own key names, so
        // these strings fit platforms that spell out Ctrl.
        QStringList entries;
        for (QAction *action : view.rowMenu()->actions()) {
            entries << (action->isSeparator() ? QStringLiteral("-")
                                              : action->text() + QLatin1Char(' ')
                                        + action->shortcut().toString(QKeySequence::NativeText));
        }
        QCOMPARE(entries,
                 (QStringList{"Open Ctrl+O", "Show in Folder Ctrl+R", "-", "Rename F2", "Move To… ",
                              "Move to Trash Ctrl+Backspace"}));
        // Compares action objects and not texts: a button with its own copy of an action would
        // fail even if it looked the same.
        for (QToolButton *button : view.rowButtons())
            QVERIFY(view.rowMenu()->actions().contains(button->defaultAction()));
    }

    // A renamed row, a trashed row and a moved highlight update their rows;
    // only a new list redraws them all.
    void changesUpdateTheirRows()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        // Set before the spies are attached, so the first filling is not counted.
        model.setResults(items());
        ResultListModel *rows = view.resultModel();
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);

        // Same length, and only row 1 has another path, so one dataChanged from row 1 to row 1 is
        // expected. The item just needs a different path; the test creates no such file.
        QList<FileItem> renamed = items();
        renamed[1] = FileItem::fromPath(home.filePath(QStringLiteral("renamed.txt")));
        model.setResults(renamed);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);

        changed.clear();
        model.setSelection(fileA);
        // Nothing was highlighted before, so the new highlight touches row 0 only.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);

        model.setResults({renamed[1]});
        QCOMPARE(removed.count(), 1);
        // Argument 0 of rowsRemoved is the parent and argument 1 the first row removed, here row
        // 0. The row that is left counts as kept, so there must be no reset.
        QCOMPARE(removed.at(0).at(1).toInt(), 0);
        QCOMPARE(rows->rowCount(), 1);
        QCOMPARE(reset.count(), 0);

        // The old list holds only the renamed file, and neither of these two items is in it. With
        // no row to keep, one reset is expected.
        model.setResults(items());
        QCOMPARE(reset.count(), 1);
        QCOMPARE(rows->rowCount(), 2);
    }

    // Ages are read against the clock when the view shows and every minute
    // while it does; a hidden view leaves them alone.
    void datesFollowTheClock()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        // A fixed start at noon keeps the test apart from the real time, and the offsets used
        // below stay within the same day.
        const QDateTime start(QDate(2026, 3, 10), QTime(12, 0));
        QDateTime now = start;
        // The lambda refers to the local variable, so assigning to now is all it takes to move the
        // time on.
        view.resultModel()->clock = [&now] { return now; };
        QList<FileItem> list = items();
        list[0].modified = start.addSecs(-30);
        model.setResults(list);
        view.show();
        QVERIFY(view.rowTexts(fileA).contains(QStringLiteral("30 seconds ago")));
        QVERIFY(view.dateTimer()->isActive());
        QCOMPARE(view.dateTimer()->interval(), 60 * 1000);

        now = start.addSecs(3 * 60);
        // Fires the timer by hand, so the test need not wait a minute. The file is then 180 + 30 =
        // 210 seconds old, which has to read as 3 full minutes.
        QMetaObject::invokeMethod(view.dateTimer(), "timeout");
        QVERIFY(view.rowTexts(fileA).contains(QStringLiteral("3 minutes ago")));

        view.hide();
        QVERIFY(!view.dateTimer()->isActive());
        // The file is now 7230 seconds old, but the row keeps its old text until the view is shown
        // again; then it has to read 2 hours.
        now = start.addSecs(2 * 3600);
        QVERIFY(view.rowTexts(fileA).contains(QStringLiteral("3 minutes ago")));
        view.show();
        QVERIFY(view.rowTexts(fileA).contains(QStringLiteral("2 hours ago")));
    }

    // "Move To…" asks for a folder on the panel's window and hands the
    // model the chosen one; cancelling changes nothing.
    void moveAsksForAFolder_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("cancelled") << false;
        QTest::newRow("chosen") << true;
    }

    void moveAsksForAFolder()
    {
        QFETCH(bool, choose);
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.show();
        model.setResults(items());
        model.setSelection(fileB);
        const QString target = home.filePath(QStringLiteral("Moved"));
        // mkpath() also succeeds when the folder is already there, as it is for the second data
        // row.
        QVERIFY(QDir().mkpath(target));

        view.rowButtons().at(2)->click();
        // The fake keeps the request instead of opening a dialog, so the test can look at it first
        // and answer it when it is ready.
        QVERIFY(desktop.chooser.has_value());
        QCOMPARE(desktop.chooser->window.data(), view.window());
        QCOMPARE(desktop.chooser->choice.prompt, QStringLiteral("Move Here"));
        QCOMPARE(desktop.chooser->choice.message, QStringLiteral("Move \u201Cnotes.txt\u201D to:"));
        // The chooser starts in the folder the file is in now.
        QCOMPARE(desktop.chooser->choice.directory, home.path());

        desktop.answerChooser(choose ? std::optional<QString>(target) : std::nullopt);
        const QString moved = target + QStringLiteral("/notes.txt");
        if (choose) {
            // Retries while events are processed, since the move may finish only after the answer
            // has been handed over. The moved file keeps its place as row 1 under its new path.
            QTRY_COMPARE(model.results().at(1).id(), moved);
            // Moves the file back, which the check at the end and the later tests rely on.
            QVERIFY(QFile::rename(moved, fileB));
        } else {
            // Gives a move that should not happen the chance to show up before the list is
            // compared.
            QCoreApplication::processEvents();
            QCOMPARE(model.results(), items());
        }
        QCOMPARE(model.error(), std::nullopt);
        QVERIFY(QFile::exists(fileB));
    }

    void clicksSelectAndDoubleClickOpens()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.resize(760, 520);
        view.show();
        model.setResults(items());
        // A list view gets its mouse events through its viewport, and rowRect() uses the same
        // coordinates.
        QWidget *rows = view.resultList()->viewport();
        const QPoint second = view.rowRect(fileB).center();
        QTest::mouseClick(rows, Qt::LeftButton, {}, second);
        QCOMPARE(model.selection(), fileB);
        QTest::mouseDClick(rows, Qt::LeftButton, {}, second);
        // Exactly one URL: the single click before must not have opened the file, and the double
        // click must open it once.
        QCOMPARE(desktop.opened, QList<QUrl>{QUrl::fromLocalFile(fileB)});
    }

    void typingWritesTheQuery()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.show();
        model.setSession(QStringLiteral("thread-1")); // no name search in a chat
        QTest::keyClicks(view.searchField(), QStringLiteral("follow"));
        QCOMPARE(model.query(), QStringLiteral("follow"));
        // Covers the way back: typing went from the field to the query, and now the model's change
        // has to empty the field.
        model.newSearch();
        QCOMPARE(view.searchField()->text(), QString());
    }
};

QTEST_MAIN(FinderViewTest)
#include "FinderViewTest.moc"
