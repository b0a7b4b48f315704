/*
 * Works out the folder's path, creates it if needed and then judges what is really there. ensure()
 * runs the same lstat checks whether mkdir made the folder or found something already in place,
 * and any failure throws before the path is returned.
 */
#include "platform/RuntimeFolder.h"

#include "platform/FinderError.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

QString RuntimeFolder::path()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/orvane");
    return QStringLiteral("/tmp/orvane-%1").arg(::getuid());
}

QString RuntimeFolder::ensure()
{
    const QString folder = path();
    const QByteArray name = QFile::encodeName(folder);
    // EEXIST is not a failure yet: the checks below decide whether what exists will do.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw FinderError(QStringLiteral("Orvane can't make its private folder %1: %2.")
                                  .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st;
    // lstat describes a link itself; stat would follow it, and the link test below could never
    // match.
    if (::lstat(name.constData(), &st) != 0)
        throw FinderError(QStringLiteral("Orvane can't use its private folder %1: %2.")
                                  .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    QString fault;
    // The first match names the fault. For the mode test, 0750 & 077 leaves 050 and is refused,
    // while 0700 leaves 0.
    if (S_ISLNK(st.st_mode))
        fault = QStringLiteral("is a symbolic link");
    else if (!S_ISDIR(st.st_mode))
        fault = QStringLiteral("is not a folder");
    else if (st.st_uid != ::getuid())
        fault = QStringLiteral("belongs to another user");
    else if ((st.st_mode & 077) != 0)
        fault = QStringLiteral("is open to other users");
    if (!fault.isEmpty())
        throw FinderError(QStringLiteral("Orvane won't use %1: it %2.").arg(folder, fault));
    return folder;
}
