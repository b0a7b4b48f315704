#include "desktop/LinuxDesktopServices.h"

#include "platform/Trash.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QWidget>

void LinuxDesktopServices::open(const QUrl &url)
{
    // Its result says only whether a launcher was started, not whether the
    // file opened, so there is nothing worth reporting.
    QDesktopServices::openUrl(url);
}

void LinuxDesktopServices::showInFileManager(const QUrl &url)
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
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError())
            QDesktopServices::openUrl(folder);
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
    dialog->setWindowTitle(choice.message);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
        const QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(chosen.first());
        else
            done(std::nullopt);
    });
    dialog->open();
}
