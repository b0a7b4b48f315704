#include "support/FakeDesktopServices.h"

#include "desktop/ConfirmationCard.h"
#include "desktop/FinderPanel.h"
#include "desktop/FinderView.h"
#include "desktop/PanelStyle.h"
#include "desktop/ResultDelegate.h"
#include "model/FinderModel.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

// The panel under a real X server, driven by key presses that go through it
// (xdotool): the approval card's buttons and renaming from the keyboard.
class PanelKeysX11Test : public QObject {
    Q_OBJECT

    static constexpr int kWaitMs = 20000; // generous: the machine may be loaded

    QTemporaryDir home;
    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;
    std::unique_ptr<FinderPanel> panel;
    QStringList paths;

    // Presses the keys, in order, as a person would (xdotool's names).
    static void press(const QStringList &keys)
    {
        for (const QString &key : keys)
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), key});
    }

    static void type(const QString &text)
    {
        QProcess::execute(QStringLiteral("xdotool"),
                          {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text});
    }

    QWidget *focused() const { return QApplication::focusWidget(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under its own X server");
        QVERIFY(home.isValid());
    }

    void init()
    {
        paths.clear();
        QList<FileItem> items;
        for (const QString &name : {QStringLiteral("report.final.txt"), QStringLiteral("notes.md")}) {
            const QString path = home.filePath(name);
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            paths << path;
            items << FileItem::fromPath(path);
        }
        desktop = std::make_unique<FakeDesktopServices>();
        model = std::make_unique<FinderModel>(*desktop);
        panel = std::make_unique<FinderPanel>(*model, *desktop);
        model->setResults(items);
        model->setResultsTitle(QStringLiteral("File names"));
        panel->show();
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel.get(), kWaitMs));
        QTRY_COMPARE_WITH_TIMEOUT(focused(), panel->view()->searchField(), kWaitMs);
    }

    void cleanup()
    {
        while (model && !model->confirmations().isEmpty())
            model->answerConfirmation(false);
        panel.reset();
        model.reset();
        desktop.reset();
        for (const QString &name : home.path().isEmpty() ? QStringList() : QDir(home.path()).entryList(QDir::Files))
            QFile::remove(home.filePath(name));
    }

    // Tab and Shift+Tab reach the oldest card's buttons, with a ring drawn
    // around the focused one; Return presses it; Ctrl+Return allows.
    void cardButtonsFromTheKeyboard_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("focusedButton"); // before the last key
        QTest::addColumn<bool>("allowed");
        QTest::newRow("tab, return denies") << QStringList{"Tab", "Return"} << "Deny" << false;
        QTest::newRow("tab twice, return allows") << QStringList{"Tab", "Tab", "Return"} << "Allow" << true;
        QTest::newRow("shift+tab, return allows") << QStringList{"shift+Tab", "Return"} << "Allow" << true;
        QTest::newRow("ctrl+return allows") << QStringList{"ctrl+Return"} << "" << true;
        QTest::newRow("escape refuses") << QStringList{"Escape"} << "" << false;
    }

    void cardButtonsFromTheKeyboard()
    {
        QFETCH(QStringList, keys);
        QFETCH(QString, focusedButton);
        QFETCH(bool, allowed);
        // As in a run: the answer so far shows above the card, and the
        // keyboard still goes straight to the buttons.
        model->setSession(QStringLiteral("thread-1"));
        model->setAnswer(QStringLiteral("Two files can go: **a.txt** and **b.txt**."));
        std::optional<bool> answer;
        auto card = [](FinderModel *model, std::optional<bool> *answer) -> QCoro::Task<void> {
            *answer = co_await model->confirm(QStringLiteral("Move 2 files to the Trash?"),
                                              QStringLiteral("~/a.txt\n~/b.txt"));
        }(model.get(), &answer);
        QTRY_VERIFY_WITH_TIMEOUT(panel->view()->card() && panel->view()->card()->isVisible(), kWaitMs);
        ConfirmationCard *shown = panel->view()->card();
        QCOMPARE(shown->allowButton()->accessibleName(), QString("Allow"));
        QCOMPARE(shown->denyButton()->accessibleName(), QString("Deny"));

        press(keys.mid(0, keys.size() - 1));
        if (!focusedButton.isEmpty()) {
            QPushButton *button = focusedButton == "Allow" ? shown->allowButton() : shown->denyButton();
            QTRY_COMPARE_WITH_TIMEOUT(focused(), button, kWaitMs);
            // The ring: the accent colour just outside the button.
            const QImage picture = shown->grab().toImage();
            const QPoint outside = button->geometry().topLeft() + QPoint(button->width() / 2, -2);
            const QColor ring = picture.pixelColor(outside * picture.devicePixelRatio());
            const QColor accent = PanelStyle::accent(shown->palette());
            QVERIFY2(qAbs(ring.hue() - accent.hue()) < 20 && ring.saturation() > 60, qPrintable(ring.name()));
        }
        press({keys.last()});
        QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), kWaitMs);
        QCOMPARE(*answer, allowed);
        QVERIFY(model->confirmations().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(focused(), panel->view()->searchField(), kWaitMs);
    }

    // F2 renames the highlighted row: the base name is selected, the field
    // sits on the name's line, and afterwards nothing of the search text is
    // left selected.
    void renameFromTheKeyboard()
    {
        QLineEdit *search = panel->view()->searchField();
        model->setSession(QStringLiteral("thread-1")); // typing runs no name search
        type(QStringLiteral("report"));
        QTRY_COMPARE_WITH_TIMEOUT(search->text(), QString("report"), kWaitMs);
        press({"Down"});
        QTRY_COMPARE_WITH_TIMEOUT(model->selection(), std::optional<QString>(paths[0]), kWaitMs);
        const QRect row = panel->view()->rowRect(paths[0]);

        press({"F2"});
        QTRY_VERIFY_WITH_TIMEOUT(panel->view()->renameField(), kWaitMs);
        QLineEdit *rename = panel->view()->renameField();
        QTRY_COMPARE_WITH_TIMEOUT(focused(), rename, kWaitMs);
        QCOMPARE(rename->selectedText(), QString("report.final"));
        QCOMPARE(panel->view()->rowRect(paths[0]), row);
        const QRect line = ResultDelegate::nameLine(row, panel->view()->resultList()->font());
        const QRect field(rename->mapTo(panel->view()->resultList()->viewport(), QPoint(0, 0)), rename->size());
        QVERIFY2(field.top() >= line.top() - 3 && field.bottom() <= line.bottom() + 3,
                 qPrintable(QString("field %1..%2, name line %3..%4")
                                    .arg(field.top())
                                    .arg(field.bottom())
                                    .arg(line.top())
                                    .arg(line.bottom())));

        type(QStringLiteral("summary"));
        press({"Return"});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.filePath("summary.txt")), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(focused(), search, kWaitMs);
        QVERIFY(!search->hasSelectedText());
        QCOMPARE(search->text(), QString("report"));
    }

    // F2 with nothing highlighted is a key like any other.
    void f2WithoutAHighlightRenamesNothing()
    {
        press({"F2"});
        QTest::qWait(300);
        QCOMPARE(model->renaming(), std::nullopt);
        QCOMPARE(focused(), panel->view()->searchField());
    }
};

QTEST_MAIN(PanelKeysX11Test)
#include "PanelKeysX11Test.moc"
