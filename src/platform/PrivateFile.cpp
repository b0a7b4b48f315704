/*
 * Fills a temporary file beside the target and renames it over the target as the last step, so a
 * failure earlier on leaves the old content in place. Errors are thrown by fail(), which puts the
 * target's path and the errno text in a FinderError; once the temporary exists, it is unlinked
 * first. configFolder() only builds a path and creates nothing.
 */
#include "platform/PrivateFile.h"

#include "platform/FinderError.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &path, int error)
{
    throw FinderError(QStringLiteral("Could not write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

} // namespace

QString PrivateFile::configFolder()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value counts as unset, since it would depend on the working directory.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/orvane");
}

void PrivateFile::write(const QString &path, const QByteArray &data)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        fail(path, EACCES);
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    // mkstemp makes the file with mode 0600 whatever the umask.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        fail(path, errno);
    // The code is passed by value, read from errno before close() and unlink() can overwrite it.
    auto abandon = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        fail(path, error);
    };
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 sets no errno and would loop forever, so it becomes EIO.
        if (n <= 0)
            abandon(n < 0 ? errno : EIO);
        done += n;
    }
    // Syncing before the rename keeps a crash from leaving the target's name on unwritten data.
    if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)
        abandon(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(path, error);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        fail(path, error);
    }
}
