#include "platform/Trash.h"

#include "platform/PlatformError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace {

// A trash folder's "files" directory: $XDG_DATA_HOME/Trash/files, or on
// another volume $topdir/.Trash/$uid/files or $topdir/.Trash-$uid/files.
bool isInTrash(const QString &result)
{
    const QFileInfo info(result);
    if (!info.isAbsolute())
        return false;
    const QDir files = info.absoluteDir();
    if (files.dirName() != QLatin1String("files"))
        return false;
    QDir trash = files;
    if (!trash.cdUp())
        return false;
    const QString name = trash.dirName();
    if (name == QLatin1String("Trash") || name.startsWith(QLatin1String(".Trash-")))
        return true;
    return trash.cdUp() && trash.dirName() == QLatin1String(".Trash");
}

} // namespace

QString Trash::moveToTrash(const QString &path)
{
    // Qt 6.4 cannot set up the home Trash when the data folder is missing; it
    // then "trashes" into a files/ folder beside the working directory and
    // reports success. Making the folder first avoids that.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty())
        QDir().mkpath(data);

    QFile file(path);
    if (!file.moveToTrash()) {
        const QString reason =
                file.error() == QFileDevice::NoError || file.errorString() == QLatin1String("Unknown error")
                ? QCoreApplication::translate("Trash", "The item couldn't be moved to the Trash.")
                : file.errorString();
        throw PlatformError(PlatformError::Domain::File, file.error(), reason);
    }
    const QString result = file.fileName();
    if (!isInTrash(result)) {
        // Moved, but not into any Trash: put it back so it is not lost.
        if (result != path && QFileInfo::exists(result) && !QFileInfo::exists(path))
            QFile::rename(result, path);
        throw PlatformError(PlatformError::Domain::File, EIO,
                            QCoreApplication::translate("Trash", "The item couldn't be moved to the Trash."));
    }
    return result;
}
