#include "desktop/DesktopLaunch.h"

#include "desktop/AppDelegate.h"
#include "desktop/LinuxDesktopServices.h"
#include "desktop/SingleInstance.h"
#include "desktop/Snapshot.h"
#include "desktop/Symbols.h"
#include "desktop/Translation.h"

#include <QApplication>
#include <QStyleHints>

int DesktopLaunch::run(int &argc, char **argv)
{
    LinuxDesktopServices::preferPortalChooser();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvane"));
    QApplication::setOrganizationName(QStringLiteral("tenvrel"));
    QApplication::setApplicationDisplayName(QStringLiteral("Orvane"));
    QGuiApplication::setDesktopFileName(QStringLiteral("orvane"));
    Translation::install(app);
    // The panel hides rather than closes; only Quit ends the application.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QCoreApplication::arguments();
    const bool snapshot = Snapshot::parse(arguments).has_value();
    const bool toggle = arguments.contains(QStringLiteral("--toggle"));
    // A picture shows the caret steadily, not whichever phase of its blink
    // the moment catches: the same panel always gives the same picture.
    if (snapshot)
        QGuiApplication::styleHints()->setCursorFlashTime(0);

    // One instance per user; a snapshot always runs on its own.
    std::unique_ptr<SingleInstance> instance;
    if (!snapshot) {
        if (SingleInstance::sendToRunning(toggle ? SingleInstance::Command::Toggle : SingleInstance::Command::Show))
            return 0;
        instance = std::make_unique<SingleInstance>();
        instance->listen();
    }

    Symbols::setUp();
    QApplication::setWindowIcon(Symbols::appIcon());

    LinuxDesktopServices desktop;
    AppDelegate delegate(desktop);
    if (instance) {
        QObject::connect(instance.get(), &SingleInstance::commandReceived, &delegate,
                         [&delegate](SingleInstance::Command command) {
                             if (command == SingleInstance::Command::Toggle)
                                 delegate.toggle();
                             else
                                 delegate.show();
                         });
    }
    delegate.launch(arguments);
    return QApplication::exec();
}
