/*
 * Runs the desktop delegate inside the test process on fake desktop services and checks how
 * launch, the tray menu, the panel, the model and Preferences act on each other. Each test creates
 * the fake services first and the delegate second, so the delegate is destroyed first. Input comes
 * through menu actions, key clicks, emitted signals or direct calls, and results are read back
 * from the widgets, the model or a scripted HTTP server. The environment, the application palette
 * and the settings are shared by the whole process, so a value set there reaches later tests
 * unless it is put back.
 */
#include "support/FakeDesktopServices.h"
#include "support/ScriptedAgentServer.h"

#include "desktop/AppDelegate.h"
#include "desktop/FinderPanel.h"
#include "model/FinderModel.h"
#include "platform/Settings.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

// The launch on a display without X11: the menu, no hot key and no crash,
// and how the panel is shown and hidden.
class AppDelegateTest : public QObject {
    Q_OBJECT

private slots:
    // Sign Out only where there is an account: with a remote server.
    void launchBuildsTheTrayMenuAndShowsThePanel_data()
    {
        QTest::addColumn<bool>("remote");
        QTest::addColumn<QStringList>("items");
        // Each expected item is the action's text, a space and its shortcut. An action without a
        // shortcut therefore ends in a space, as "Preferences… " does, and a separator is a bare
        // "-".
        QTest::newRow("local server") << false
                                      << QStringList{"Open Orvane Ctrl+Shift+Space", "-", "Preferences… ", "Clear History… ",
                                                     "Quit Orvane Ctrl+Q"};
        QTest::newRow("remote server") << true
                                       << QStringList{"Open Orvane Ctrl+Shift+Space", "-", "Preferences… ", "Clear History… ",
                                                      "Sign Out ", "Quit Orvane Ctrl+Q"};
    }

    void launchBuildsTheTrayMenuAndShowsThePanel()
    {
        QFETCH(bool, remote);
        QTemporaryDir dir;
        ScriptedAgentServer server;
        if (remote)
            server.writeInfo(dir.filePath("Info.json"));
        // Set in both rows and before the delegate exists. In the local row the path names a file
        // that was never written, which is how the two rows differ.
        qputenv("ORVANE_INFO", dir.filePath("Info.json").toUtf8());
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        QVERIFY(delegate.panel()->isVisible());
        // Polled, unlike the panel's visibility above: the hot key's state may settle only once
        // the event loop has run.
        QTRY_COMPARE(delegate.hotKey()->state(), GlobalHotKey::State::Unavailable);

        QStringList items;
        for (QAction *action : delegate.trayMenu()->actions()) {
            // Hidden actions are left out, so the list holds what a user would see in the menu and
            // not what merely exists in it.
            if (!action->isVisible())
                continue;
            items << (action->isSeparator() ? QStringLiteral("-")
                                            : action->text() + QLatin1Char(' ')
                                      + action->shortcut().toString(QKeySequence::NativeText));
        }
        QTEST(items, "items");
        QCOMPARE(delegate.trayIcon()->toolTip(), QStringLiteral("Orvane"));
    }

    // The tray icon is drawn in the panel's text colour, and follows a new
    // palette.
    void trayIconFollowsThePalette_data()
    {
        QTest::addColumn<QColor>("text");
        QTest::newRow("light theme: dark icon") << QColor(0x24, 0x24, 0x24);
        QTest::newRow("dark theme: light icon") << QColor(0xf0, 0xf0, 0xf0);
    }

    // The palette changes after launch, so an icon drawn once at launch in the old colour would
    // fail at least one of the rows.
    void trayIconFollowsThePalette()
    {
        QFETCH(QColor, text);
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        const QPalette before = QApplication::palette();
        QPalette palette = before;
        palette.setColor(QPalette::WindowText, text);
        QApplication::setPalette(palette);
        // The pixels are copied out while the new palette is still in force, because the icon
        // follows the palette.
        const QImage picture = delegate.trayIcon()->icon().pixmap(22, 22).toImage();
        // Restored before the checks: a failing QVERIFY2 returns at once and would leave the
        // palette changed for the tests that follow.
        QApplication::setPalette(before);
        int opaque = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                // Half-transparent pixels at the edges of the shape are skipped; only nearly solid
                // ones are held to the text colour.
                if (pixel.alpha() < 200)
                    continue;
                ++opaque;
                // The dark text has lightness 36, so 21 to 51 passes; the light text has 240, so
                // 225 to 255 passes. Neither range reaches the other.
                QVERIFY2(qAbs(pixel.lightness() - text.lightness()) < 16, qPrintable(pixel.name()));
            }
        }
        // An empty picture would pass the loop without a single comparison, so some solid pixels
        // are required.
        QVERIFY(opaque > 10);
    }

    // Clear History deletes every thread through the agents server's own
    // API, and the panel starts afresh.
    void clearHistory()
    {
        ScriptedAgentServer server;
        qputenv("ORVANE_AGENTS_URL", server.url().toString().toUtf8());
        // The search answers with one thread, t1, whose own route answers 204 with no body. One
        // DELETE is therefore the whole job.
        server.route("/threads/search", ScriptedAgentServer::json(QJsonArray{QJsonObject{{"thread_id", "t1"}}}));
        server.route("/threads/t1", ScriptedAgentServer::reply(204, ""));
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        // Gives the model something to lose, so that the empty query after clearing proves a
        // reset.
        delegate.model().setQuery(QStringLiteral("letters"));
        // Runs the event loop until the coroutine ends. An empty text means success; otherwise the
        // text is the error to show.
        QCOMPARE(QCoro::waitFor(delegate.clearHistory()), QString());
        QCOMPARE(server.requestsTo("/threads/t1").size(), 1);
        QCOMPARE(server.requestsTo("/threads/t1").first().method, QByteArray("DELETE"));
        QCOMPARE(delegate.model().query(), QString());

        // The search now fails with 500, and the text in the body's "error" field must come back
        // as the result.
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
        // The toggle further down hides only a panel that is active, so activation by the window
        // system is waited for.
        QVERIFY(QTest::qWaitForWindowActive(panel));

        // The last Escape closes the panel; the model keeps its state.
        delegate.model().setQuery(QStringLiteral("  "));
        panel->onClose();
        QVERIFY(!panel->isVisible());

        // An approval card brings it back, with no row highlighted.
        delegate.model().setSelection(QStringLiteral("/somewhere/a.txt"));
        // The result is held in a variable so that it lives until the question is answered below.
        // The panel has to be visible as soon as confirm returns.
        auto card = delegate.model().confirm(QStringLiteral("Move \u201Ca.txt\u201D to the Trash?"), QString());
        QVERIFY(panel->isVisible());
        QVERIFY(!delegate.model().selection());
        QCOMPARE(delegate.model().query(), QStringLiteral("  "));
        delegate.model().answerConfirmation(false);

        // "Open Orvane" toggles: a shown, active panel hides.
        QVERIFY(QTest::qWaitForWindowActive(panel));
        // The first action is the "Open Orvane" item, as the order in the launch test shows.
        delegate.trayMenu()->actions().first()->trigger();
        QVERIFY(!panel->isVisible());
        delegate.trayMenu()->actions().first()->trigger();
        QVERIFY(panel->isVisible());
    }

    // Ctrl+, in the panel opens Preferences; what is chosen there reaches
    // the running application.
    void preferencesFromThePanel()
    {
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        FinderPanel *panel = delegate.panel();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        // The key goes to the widget with the focus, as real typing would, so the panel must
        // already be active.
        QTest::keyClick(panel->focusWidget(), Qt::Key_Comma, Qt::ControlModifier);
        QVERIFY(delegate.preferences());
        QVERIFY(delegate.preferences()->isVisible());
        QTRY_VERIFY(delegate.preferences()
                            ->findChild<QLabel *>(QStringLiteral("hotKeyRoute"))
                            ->text()
                            .contains(QStringLiteral("orvane --toggle")));

        const QKeyCombination key(Qt::ControlModifier | Qt::AltModifier, Qt::Key_O);
        // Emitting the signal stands in for a choice made in the dialog; the menu must show the
        // new shortcut without a restart.
        emit delegate.preferences()->hotKeyChosen(key);
        QCOMPARE(delegate.trayMenu()->actions().first()->shortcut(), QKeySequence(key));

        delegate.model().setQuery(QStringLiteral("letters"));
        // A change of server starts the panel afresh, seen by the query set just before becoming
        // empty.
        emit delegate.preferences()->serverChanged();
        QCOMPARE(delegate.model().query(), QString());
        // Settings can outlast the delegate; a hot key left there would change the shortcut that
        // other launches expect.
        Settings::remove(QLatin1String(Settings::hotKey));
    }

    // The error of a server without a model offers the page that sets one.
    void aMissingModelOpensItsPage()
    {
        FakeDesktopServices desktop;
        AppDelegate delegate(desktop);
        delegate.launch(QApplication::arguments());
        auto *button = delegate.panel()->findChild<QPushButton *>(QStringLiteral("errorSetup"));
        QVERIFY(button);
        delegate.model().setError(QStringLiteral("The agent is down."));
        // Asks whether the button would show if the panel did, so the answer doesn't depend on the
        // panel's own visibility.
        QVERIFY(!button->isVisibleTo(delegate.panel()));
        // The second argument marks the error as one that the setup button can help with; the
        // plain error above leaves the button hidden.
        delegate.model().setError(QStringLiteral("No model is set for the agents server."), true);
        QVERIFY(button->isVisibleTo(delegate.panel()));
        button->click();
        QVERIFY(delegate.preferences() && delegate.preferences()->isVisible());
        // The tab index is compared with the number of the enum value, so the order of the tabs
        // and of Preferences::Page must stay the same.
        QCOMPARE(delegate.preferences()->findChild<QTabWidget *>()->currentIndex(), int(Preferences::Page::Asking));
    }
};

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
