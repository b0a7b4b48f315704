/*
 * Starts the built program as a separate process and watches it from outside, through xdotool,
 * xwininfo and its own xcb connections. The tests need a display, a free hot key and a 1920×1080
 * screen, and they share one process pointer that start fills and cleanup empties after each test.
 * Nothing signals back when a window appears or goes, so nearly every step polls with waitFor. The
 * order is to start, wait for the panel, act, and then wait for the effect.
 */
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <functional>
#include <memory>

// The real program under its own X server: the global hot key shows the
// panel where it belongs and hides it again, `orvane --toggle` and a second
// start drive the running instance, and the tray icon docks in a tray.
class DesktopX11Test : public QObject {
    Q_OBJECT

    static constexpr int kWaitMs = 30000; // generous: the machine may be loaded
    // The macro has to expand to a string literal, since it is joined with "/orvane" at compile
    // time.
    const QString program = QStringLiteral(ORVANE_BINARY_DIR "/orvane");
    std::unique_ptr<QProcess> app;

    // Blocks until the tool ends or the time is up. A crash is reported as -1, so it can't be
    // mistaken for a clean exit code.
    static QString run(const QString &tool, const QStringList &arguments, int *exitCode = nullptr)
    {
        QProcess process;
        process.start(tool, arguments);
        process.waitForFinished(kWaitMs);
        if (exitCode)
            *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // Tries the condition about every 100 ms for up to 30 s. The extra try after the deadline
    // catches a change that came during the last pause.
    static bool waitFor(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            if (condition())
                return true;
            QTest::qWait(100);
        }
        return condition();
    }

    // The visible panel's window id, or an empty text.
    static QString visiblePanel()
    {
        // The search prints one id per line and the first is taken. The anchored name keeps out
        // windows whose title merely contains the word.
        return run(QStringLiteral("xdotool"),
                   {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                    QStringLiteral("^Orvane$")})
                .section(QLatin1Char('\n'), 0, 0);
    }

    static QPoint position(const QString &window)
    {
        const QString geometry = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), window});
        const auto match = QRegularExpression(QStringLiteral(R"(Position: (-?\d+),(-?\d+))")).match(geometry);
        // Unreadable output gives (-1, -1), which differs from the position the tests expect, so
        // waiting simply goes on.
        return match.hasMatch() ? QPoint(match.captured(1).toInt(), match.captured(2).toInt()) : QPoint(-1, -1);
    }

    static void pressHotKey()
    {
        // Modifiers that happen to be held are lifted for the key press, so that exactly
        // Ctrl+Shift+Space arrives.
        run(QStringLiteral("xdotool"),
            {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("shift+ctrl+space")});
    }

    void start(const QStringList &arguments = {})
    {
        app = std::make_unique<QProcess>();
        app->setProgram(program);
        app->setArguments(arguments);
        app->start();
        QVERIFY2(app->waitForStarted(kWaitMs), qPrintable(app->errorString()));
    }

private slots:
    void init() { QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs under its own X server"); }

    // Runs after each test, even a failed one. The program is asked to end and killed if it
    // doesn't within 30 s; the last wait makes sure it is gone, so the next start meets neither a
    // running instance nor a held hot key.
    void cleanup()
    {
        if (app) {
            app->terminate();
            if (!app->waitForFinished(kWaitMs))
                app->kill();
            app->waitForFinished(kWaitMs);
            app.reset();
        }
    }

    void hotKeyShowsAndHidesThePanel()
    {
        start();
        QString panel;
        // The condition also stores the id it finds, so panel names the window once the wait
        // succeeds.
        QVERIFY(waitFor([&] { return !(panel = visiblePanel()).isEmpty(); }));
        // One 1920×1080 screen: centred, its top 18 % down the screen.
        const QPoint expected((1920 - 760) / 2, qRound(0.18 * 1080));
        // For a panel 760 wide this is x = 580 and y = 194, from 194.4 rounded. It is polled
        // because a window can be visible before it has reached its place.
        QVERIFY(waitFor([&] { return position(panel) == expected; }));

        pressHotKey();
        QVERIFY2(waitFor([] { return visiblePanel().isEmpty(); }), "the second press hides the panel");
        pressHotKey();
        // The id is read again, since showing the panel may give it another window.
        QVERIFY(waitFor([&] { return !(panel = visiblePanel()).isEmpty(); }));
        QCOMPARE(position(panel), expected);
        QCOMPARE(app->state(), QProcess::Running);
    }

    void anotherApplicationTakingTheFocusHidesThePanel()
    {
        start();
        QVERIFY(waitFor([] { return !visiblePanel().isEmpty(); }));
        // Another client's window takes the keyboard focus.
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(c));
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t other = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, other, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, other);
        xcb_flush(c);
        // The outcome is stored rather than checked here, so that the connection is closed before
        // a failed check can leave the function.
        const bool hidden = waitFor([&] {
            // Sent again on each try: the server refuses the focus to a window that isn't viewable
            // yet. xcb only queues requests, hence the flush.
            xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, other, XCB_CURRENT_TIME);
            xcb_flush(c);
            return visiblePanel().isEmpty();
        });
        xcb_disconnect(c);
        QVERIFY2(hidden, "the panel hides when another application becomes active");
        QCOMPARE(app->state(), QProcess::Running);
        // Losing the focus hides the panel but must leave the program running and its hot key
        // working.
        pressHotKey();
        QVERIFY(waitFor([] { return !visiblePanel().isEmpty(); }));
    }

    void toggleAndSecondStartDriveTheRunningInstance()
    {
        start();
        QVERIFY(waitFor([] { return !visiblePanel().isEmpty(); }));
        int status = -1;
        // The panel is visible at this point, so a toggle has to hide it.
        run(program, {QStringLiteral("--toggle")}, &status);
        QCOMPARE(status, 0);
        QVERIFY(waitFor([] { return visiblePanel().isEmpty(); }));
        // A second plain start shows the running panel and ends.
        run(program, {}, &status);
        QCOMPARE(status, 0);
        QVERIFY(waitFor([] { return !visiblePanel().isEmpty(); }));
        // The first process must still be the one running, now with its panel shown again.
        QCOMPARE(app->state(), QProcess::Running);
    }

    void aTakenHotKeyIsLoggedOnce()
    {
        // Hold the grab ourselves, as another application would.
        xcb_connection_t *c = nullptr;
        // A failed xcb_connect still returns an object that must be released, so each new try
        // first drops the one before.
        QVERIFY(waitFor([&] {
            if (c)
                xcb_disconnect(c);
            c = xcb_connect(nullptr, nullptr);
            return !xcb_connection_has_error(c);
        }));
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
        // 0x20 is the keysym of the space bar. Grabs work on keycodes, which depend on the
        // keyboard map, so it is looked up; the returned list belongs to the caller and is freed
        // below.
        xcb_keycode_t *codes = xcb_key_symbols_get_keycode(symbols, 0x20);
        QVERIFY(codes);
        const xcb_keycode_t space = codes[0];
        free(codes);
        xcb_key_symbols_free(symbols);
        auto cookie = xcb_grab_key_checked(c, 1, screen->root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, space,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // A null reply means the grab succeeded. Only one client can hold a given key and
        // modifiers on a window, so this has to come before the program starts.
        QVERIFY(!xcb_request_check(c, cookie));

        start();
        QVERIFY(waitFor([] { return !visiblePanel().isEmpty(); }));
        QByteArray log;
        const QByteArray line = "Orvane: Ctrl+Shift+Space is taken by another app";
        QVERIFY(waitFor([&] {
            // Each read returns only what is new, and the message may arrive in pieces, so the
            // output is gathered before it is searched.
            log += app->readAllStandardError();
            return log.contains(line);
        }));
        // Leaves time for a second copy of the message; counting at once could miss a repeat.
        QTest::qWait(500);
        log += app->readAllStandardError();
        QCOMPARE(log.count(line), 1);
        // The rest of the launch went on: the instance still answers.
        int status = -1;
        run(program, {QStringLiteral("--toggle")}, &status);
        QCOMPARE(status, 0);
        QVERIFY(waitFor([] { return visiblePanel().isEmpty(); }));
        // The grab lasts as long as this connection, so it is closed only after the last check.
        xcb_disconnect(c);
    }

    void trayIconDocksInATray()
    {
        QProcess tray;
        tray.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--widthtype"),
                    QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("200")});
        QVERIFY(tray.waitForStarted(kWaitMs));
        // The tray can own several windows, and the list is fetched afresh on each call because it
        // may still be growing.
        auto trayWindows = [] {
            return run(QStringLiteral("xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("trayer")})
                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        };
        QVERIFY(waitFor([&] { return !trayWindows().isEmpty(); }));
        start();
        QVERIFY(waitFor([] { return !visiblePanel().isEmpty(); }));
        // The icon is one of our windows, reparented into the tray.
        const bool docked = waitFor([&] {
            // The tray makes its windows one after another: look at all of them each time.
            for (const QString &window : trayWindows()) {
                const QString tree =
                        run(QStringLiteral("xwininfo"), {QStringLiteral("-tree"), QStringLiteral("-id"), window});
                // xwininfo prints the class of each window in the tree as a quoted pair, so this
                // text appears once a window of the program sits below the tray's.
                if (tree.contains(QLatin1String("(\"orvane\" \"orvane\")")))
                    return true;
            }
            return false;
        });
        // Ended before the check, as a failing QVERIFY2 would return and skip these lines.
        tray.terminate();
        tray.waitForFinished(kWaitMs);
        QVERIFY2(docked, "the tray icon appears in the tray");
    }
};

// No GUI application is needed here: the windows belong to the other processes or are made through
// xcb directly.
QTEST_GUILESS_MAIN(DesktopX11Test)
#include "DesktopX11Test.moc"
