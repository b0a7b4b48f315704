#include "support/FakeDesktopServices.h"
#include "support/ScriptedAgentServer.h"

#include "desktop/AppDelegate.h"
#include "desktop/FinderPanel.h"
#include "model/FinderModel.h"

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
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
        QCOMPARE(items,
                 (QStringList{"Open Orvane Ctrl+Shift+Space", "-", "Clear History… ", "Sign Out ",
                              "Quit Orvane Ctrl+Q"}));
        QCOMPARE(delegate.trayIcon()->toolTip(), QStringLiteral("Orvane"));
    }

    // Clear History deletes every thread through the agents server's own
    // API, and the panel starts afresh.
    void clearHistory()
    {
        ScriptedAgentServer server;
        qputenv("ORVANE_AGENTS_URL", server.url().toString().toUtf8());
        server.route("/threads/search", ScriptedAgentServer::json(QJsonArray{QJsonObject{{"thread_id", "t1"}}}));
        server.route("/threads/t1", ScriptedAgentServer::reply(204, ""));
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        delegate.model().setQuery(QStringLiteral("letters"));
        QCOMPARE(QCoro::waitFor(delegate.clearHistory()), QString());
        QCOMPARE(server.requestsTo("/threads/t1").size(), 1);
        QCOMPARE(server.requestsTo("/threads/t1").first().method, QByteArray("DELETE"));
        QCOMPARE(delegate.model().query(), QString());

        server.route("/threads/search", ScriptedAgentServer::reply(500, "{\"error\": \"The store is down.\"}"));
        QCOMPARE(QCoro::waitFor(delegate.clearHistory()), QStringLiteral("The store is down."));
        qunsetenv("ORVANE_AGENTS_URL");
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
