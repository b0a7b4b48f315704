#include "desktop/LinuxDesktopServices.h"

#include "platform/Trash.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>
#include <QWidget>

namespace {

// What xdg-open's exit status says went wrong.
QString openFailure(int status)
{
    switch (status) {
    case 2:
        return QCoreApplication::translate("LinuxDesktopServices", "It is no longer there.");
    case 3:
        return QCoreApplication::translate("LinuxDesktopServices", "No application is set up to open it.");
    default:
        return QCoreApplication::translate("LinuxDesktopServices", "Its application could not open it.");
    }
}

// xdg-open rather than QDesktopServices, whose answer says only whether a
// launcher started: its exit status tells a missing application apart.
void runOpener(const QUrl &url, DesktopServices::Failed failed)
{
    auto *process = new QProcess;
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        failed(QCoreApplication::translate("LinuxDesktopServices",
                                           "No program to open files is installed (xdg-open)."));
        process->deleteLater();
    });
    QObject::connect(process, &QProcess::finished, process, [process, failed](int status, QProcess::ExitStatus how) {
        if (how == QProcess::NormalExit && status != 0)
            failed(openFailure(status));
        process->deleteLater();
    });
    process->start();
}

} // namespace

void LinuxDesktopServices::open(const QUrl &url, Failed failed)
{
    runOpener(url, std::move(failed));
}

void LinuxDesktopServices::showInFileManager(const QUrl &url, Failed failed)
{
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath());
    QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // The bus's default timeout is 25 s; a file manager that has not answered
    // in 3 s is not coming, and the user should see at least the folder.
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, int(revealTimeout.count()));
    auto *watcher = new QDBusPendingCallWatcher(pending);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, failed] {
        if (watcher->isError()) {
            runOpener(folder, [failed](const QString &) {
                failed(QCoreApplication::translate("LinuxDesktopServices",
                                                   "No file manager could show it, and its folder did not open."));
            });
        }
        watcher->deleteLater();
    });
}

bool LinuxDesktopServices::exists(const QString &path) const
{
    return QFileInfo::exists(path);
}

void LinuxDesktopServices::moveToTrash(const QString &path)
{
    Trash::moveToTrash(path);
}

void LinuxDesktopServices::chooseFolder(QObject *window, const FolderChoice &choice,
                                        std::function<void(std::optional<QString>)> done)
{
    auto *parent = qobject_cast<QWidget *>(window);
    if (!parent) {
        QTimer::singleShot(0, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    auto *dialog = new QFileDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setDirectory(choice.directory);
    dialog->setLabelText(QFileDialog::Accept, choice.prompt);
    // The desktop's own chooser shows the title in its header; Qt's dialog
    // may have no title bar at all, so the message also leads its folder
    // line.
    dialog->setWindowTitle(choice.message);
    dialog->setLabelText(QFileDialog::LookIn, choice.message);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}

void LinuxDesktopServices::preferPortalChooser()
{
    // Qt's portal theme keeps the desktop's own look and takes only the
    // dialogs to the portal; without a portal it falls back to them as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME"))
        qputenv("QT_QPA_PLATFORMTHEME", "xdgdesktopportal");
}
