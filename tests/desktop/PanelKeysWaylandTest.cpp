#include "support/FakeDesktopServices.h"

#include "desktop/AppDelegate.h"
#include "desktop/FinderPanel.h"
#include "desktop/FinderView.h"
#include "desktop/SingleInstance.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <thread>

extern char **environ;

// The panel as a client of a Wayland compositor that has a keyboard:
// Weston's X11 backend, a window of the test's own X server whose key
// presses (sent by xdotool) Weston hands to the Wayland window it focuses.
// The application runs here, so that what the keys did can be read; the
// other end of `orvane --toggle` is the real program.
class PanelKeysWaylandTest : public QObject {
    Q_OBJECT

    static constexpr int kWaitMs = 30000; // generous: the machine may be loaded

    FakeDesktopServices desktop;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<SingleInstance> instance;

    FinderPanel *panel() const { return delegate->panel(); }
    QLineEdit *search() const { return panel()->view()->searchField(); }

    // Shown, and holding the keyboard: the window active, the search field focused.
    bool hasKeyboard() const
    {
        return panel()->isVisible() && panel()->isActiveWindow() && QApplication::focusWidget() == search();
    }

    static void keys(const QStringList &arguments)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
    }

    // `orvane --toggle`, as a desktop shortcut runs it.
    static int toggle()
    {
        QProcess second;
        second.start(QStringLiteral(ORVANE_BINARY_DIR "/orvane"), {QStringLiteral("--toggle")});
        if (!second.waitForFinished(kWaitMs))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QGuiApplication::platformName() == QLatin1String("wayland"),
                 qPrintable(QGuiApplication::platformName()));
        instance = std::make_unique<SingleInstance>();
        QVERIFY(instance->listen());
        delegate = std::make_unique<AppDelegate>(desktop);
        connect(instance.get(), &SingleInstance::commandReceived, delegate.get(),
                [this](SingleInstance::Command command) {
                    if (command == SingleInstance::Command::Toggle)
                        delegate->toggle();
                    else
                        delegate->show();
                });
        delegate->launch({});
    }

    void cleanupTestCase()
    {
        delegate.reset();
        instance.reset();
    }

    // Shown, it takes the keyboard: typed text lands in the search field;
    // Escape hides it.
    void takesTheKeyboardAndHidesOnEscape()
    {
        QTRY_VERIFY_WITH_TIMEOUT(hasKeyboard(), kWaitMs);
        keys({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("quokka")});
        QTRY_COMPARE_WITH_TIMEOUT(search()->text(), QStringLiteral("quokka"), kWaitMs);
        keys({QStringLiteral("key"), QStringLiteral("Escape")});
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isVisible(), kWaitMs);
    }

    // `orvane --toggle` shows it with the keyboard, and a second one hides it.
    void toggleShowsWithTheKeyboardAndHides()
    {
        QCOMPARE(toggle(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(hasKeyboard(), kWaitMs);
        search()->clear();
        keys({QStringLiteral("type"), QStringLiteral("okapi")});
        QTRY_COMPARE_WITH_TIMEOUT(search()->text(), QStringLiteral("okapi"), kWaitMs);
        QCOMPARE(toggle(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isVisible(), kWaitMs);
    }

    // Another window taking the keyboard hides it.
    void hidesOnFocusLoss()
    {
        QCOMPARE(toggle(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(hasKeyboard(), kWaitMs);
        QProcess other;
        other.start(QStringLiteral("weston-flower"), {});
        QVERIFY2(other.waitForStarted(kWaitMs), qPrintable(other.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(!panel()->isVisible(), kWaitMs);
        other.kill();
        other.waitForFinished(kWaitMs);
        // And comes back with the keyboard.
        QCOMPARE(toggle(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(hasKeyboard(), kWaitMs);
    }
};

namespace {

// Starts Weston in the test's X server and waits for its socket; its pid,
// or -1. Before the application exists: Qt connects to the compositor as
// it starts.
pid_t startWeston(const QByteArray &socket)
{
    const QByteArray socketArgument = "--socket=" + socket;
    const char *argv[] = {"weston",        "--backend=x11-backend.so",
                          "--use-pixman",  socketArgument.constData(),
                          "--idle-time=0", "--width=1280",
                          "--height=800",  nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, "weston", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(QString::fromUtf8(socket));
    QDeadlineTimer deadline(30000);
    while (!QFile::exists(path)) {
        int status = 0;
        if (deadline.hasExpired() || ::waitpid(pid, &status, WNOHANG) == pid)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pid;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::fputs("PanelKeysWaylandTest runs under its own X server\n", stderr);
        return 1;
    }
    const QByteArray socket = "orvane-keys-" + QByteArray::number(::getpid());
    const pid_t weston = startWeston(socket);
    if (weston < 0) {
        std::fputs("Weston did not start\n", stderr);
        return 1;
    }
    // The application and the `orvane --toggle` it starts speak Wayland to it.
    qputenv("WAYLAND_DISPLAY", socket);
    qputenv("QT_QPA_PLATFORM", "wayland");
    int status = 1;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        PanelKeysWaylandTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    ::kill(weston, SIGTERM);
    ::waitpid(weston, nullptr, 0);
    return status;
}

#include "PanelKeysWaylandTest.moc"
