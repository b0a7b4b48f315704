#include "support/FakeDesktopServices.h"

#include "desktop/AppDelegate.h"
#include "desktop/FinderPanel.h"
#include "model/FinderModel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

// The launch on a display without X11: the menu, no hot key and no crash,
// and how the panel is shown and hidden.
class AppDelegateTest : public QObject {
    Q_OBJECT

private slots:
    void launchBuildsTheTrayMenuAndShowsThePanel()
    {
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        QVERIFY(delegate.panel()->isVisible());
        QCOMPARE(delegate.hotKeyOutcome(), HotKey::Outcome::Unavailable);

        QStringList items;
        for (QAction *action : delegate.trayMenu()->actions()) {
            items << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + QLatin1Char(' ')
                                      + action->shortcut().toString(QKeySequence::NativeText));
        }
        QCOMPARE(items, (QStringList{"Open Orvane Ctrl+Shift+Space", "-", "Sign Out ", "Quit Orvane Ctrl+Q"}));
        QCOMPARE(delegate.trayIcon()->toolTip(), QStringLiteral("Orvane"));
    }

    void showTogglesAndCloses()
    {
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        FinderPanel *panel = delegate.panel();
        QVERIFY(QTest::qWaitForWindowActive(panel));

        // The last Escape closes the panel; the model keeps its state.
        delegate.model().setQuery(QStringLiteral("  "));
        panel->onClose();
        QVERIFY(!panel->isVisible());

        // An approval card brings it back, with no row highlighted.
        delegate.model().setSelection(QStringLiteral("/somewhere/a.txt"));
        auto card = delegate.model().confirm(QStringLiteral("Move \u201Ca.txt\u201D to the Trash?"), QString());
        QVERIFY(panel->isVisible());
        QVERIFY(!delegate.model().selection());
        QCOMPARE(delegate.model().query(), QStringLiteral("  "));
        delegate.model().answerConfirmation(false);

        // "Open Orvane" toggles: a shown, active panel hides.
        QVERIFY(QTest::qWaitForWindowActive(panel));
        delegate.trayMenu()->actions().first()->trigger();
        QVERIFY(!panel->isVisible());
        delegate.trayMenu()->actions().first()->trigger();
        QVERIFY(panel->isVisible());
    }
};

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
