#include "support/FakeDesktopServices.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/FinderView.h"
#include "desktop/ResultRow.h"
#include "model/FinderModel.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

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
    QString fileA, fileB;

    QList<FileItem> items(bool withNote = false)
    {
        return {FileItem::fromPath(
                        fileA, withNote ? std::optional<QString>(QStringLiteral("the March invoice")) : std::nullopt),
                FileItem::fromPath(fileB)};
    }

    void enter(FinderModel &model, State state)
    {
        switch (state) {
        case Empty:
            break;
        case NoMatches:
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
            cards.push_back(model.confirm(QStringLiteral("Move “a.pdf” to the Trash?"), QStringLiteral("~/a.pdf")));
            break;
        }
    }

    // Open approval cards wait in these tasks until answered.
    std::vector<QCoro::Task<bool>> cards;

private slots:
    void cleanup() { cards.clear(); }
    void initTestCase()
    {
        QVERIFY(home.isValid());
        fileA = home.filePath(QStringLiteral("invoice-march.pdf"));
        fileB = home.filePath(QStringLiteral("notes.txt"));
        for (const QString &path : {fileA, fileB}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void modes_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("centredHint");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("footer");

        const QString find = "Find a file, or describe it and press Return";
        const QString followUp = "Ask a follow-up";
        const QStringList plain{"↩ Ask AI", "↑↓ Choose", "esc Close"};
        const QStringList chat{"↩ Send", "↑↓ Choose", "Ctrl+N New search", "esc Close"};
        QTest::newRow("empty") << int(Empty) << find << "magnifyingglass" << false << true << "" << plain;
        QTest::newRow("no matches") << int(NoMatches) << find << "magnifyingglass" << false << false
                                    << "No file names match. Press Return to ask AI." << plain;
        QTest::newRow("matches") << int(Matches) << find << "magnifyingglass" << false << false << "File names"
                                 << plain;
        QTest::newRow("highlighted") << int(Highlighted) << find << "magnifyingglass" << false << false << "File names"
                                     << QStringList{"↩ Open", "↑↓ Choose", "Ctrl+R Show in Folder",
                                                    "Ctrl+Backspace Move to Trash", "esc Close"};
        QTest::newRow("running") << int(Running) << followUp << "sparkles" << true << false << "" << chat;
        QTest::newRow("conversation") << int(Conversation) << followUp << "sparkles" << true << false << "" << chat;
        QTest::newRow("email step") << int(EmailStep) << "Your email address"
                                    << "person.crop.circle" << true << false << "" << chat;
        QTest::newRow("code step") << int(CodeStep) << "The 6-digit code"
                                   << "person.crop.circle" << true << false << "" << chat;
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
        QCOMPARE(view.searchField()->placeholderText(), view.placeholder());
        QTEST(view.symbol(), "symbol");
        QTEST(view.chatShown(), "chat");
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
        for (QPushButton *button : view.findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Stop") && button->isVisibleTo(&view))
                stop = button;
        }
        QVERIFY(stop);
        stop->click();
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
        auto *answer = view.findChild<QTextBrowser *>();
        QVERIFY(answer && answer->isVisibleTo(&view));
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
        QCOMPARE(view.findChildren<ConfirmationCard *>().size(), 1);
        QCOMPARE(view.card()->id(), model.confirmations().first().id);
        view.card()->allowButton()->click();
        QCOMPARE(model.confirmations().size(), 1);
        QCOMPARE(model.confirmations().first().title, QStringLiteral("second"));
        QCOMPARE(view.card()->id(), model.confirmations().first().id);
        view.card()->denyButton()->click();
        QVERIFY(model.confirmations().isEmpty());
        QVERIFY(!view.card());
    }

    void rowLooks()
    {
        FakeDesktopServices desktop;
        FinderModel model(desktop);
        FinderView view(model, desktop);
        view.resize(760, 520);
        view.show();
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QList<FileItem> list = items(true);
        list[0].modified = QDateTime::currentDateTime().addDays(-1);
        list[1].modified.reset();
        model.setResults(list);
        QCOMPARE(view.rows().size(), 2);
        ResultRow *noted = view.rows().at(0);
        ResultRow *undated = view.rows().at(1);
        auto visibleTexts = [&](ResultRow *row) {
            QStringList texts;
            for (QLabel *label : row->findChildren<QLabel *>()) {
                if (label->isVisibleTo(row) && !label->text().isEmpty())
                    texts << label->text();
            }
            return texts;
        };
        QVERIFY(visibleTexts(noted).contains(QStringLiteral("the March invoice")));
        QVERIFY(visibleTexts(noted).contains(QStringLiteral("yesterday")));
        // No date and no note: the name and the folder only.
        QCOMPARE(visibleTexts(undated).size(), 2);

        // Highlighted: the four actions replace the date.
        model.setSelection(fileA);
        QVERIFY(!visibleTexts(noted).contains(QStringLiteral("yesterday")));
        QStringList tips;
        for (QToolButton *button : noted->actionButtons()) {
            QVERIFY(button->isVisibleTo(noted));
            tips << button->toolTip();
        }
        QCOMPARE(tips, (QStringList{"Show in Folder", "Rename", "Move To…", "Move to Trash"}));
        noted->actionButtons().at(0)->click();
        QCOMPARE(desktop.revealed, QList<QUrl>{QUrl::fromLocalFile(fileA)});

        // Renaming: the field, focused and filled with the name; the date is back.
        undated->startRename();
        QCOMPARE(model.selection(), fileB);
        QVERIFY(undated->renameField());
        QCOMPARE(undated->renameField()->text(), QStringLiteral("notes.txt"));
        QCOMPARE(QApplication::focusWidget(), undated->renameField());
        model.setRenaming(std::nullopt);
        QCOMPARE(QApplication::focusWidget(), view.searchField());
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
        QVERIFY(QDir().mkpath(target));

        view.row(fileB)->actionButtons().at(2)->click();
        QVERIFY(desktop.chooser.has_value());
        QCOMPARE(desktop.chooser->window.data(), view.window());
        QCOMPARE(desktop.chooser->choice.prompt, QStringLiteral("Move Here"));
        QCOMPARE(desktop.chooser->choice.message, QStringLiteral("Move \u201Cnotes.txt\u201D to:"));
        QCOMPARE(desktop.chooser->choice.directory, home.path());

        desktop.answerChooser(choose ? std::optional<QString>(target) : std::nullopt);
        const QString moved = target + QStringLiteral("/notes.txt");
        if (choose) {
            QTRY_COMPARE(model.results().at(1).id(), moved);
            QVERIFY(QFile::rename(moved, fileB));
        } else {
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
        ResultRow *row = view.rows().at(1);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, row->height() / 2));
        QCOMPARE(model.selection(), fileB);
        QTest::mouseDClick(row, Qt::LeftButton, {}, QPoint(4, row->height() / 2));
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
        model.newSearch();
        QCOMPARE(view.searchField()->text(), QString());
    }
};

QTEST_MAIN(FinderViewTest)
#include "FinderViewTest.moc"
