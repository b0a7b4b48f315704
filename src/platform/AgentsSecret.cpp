/*
 * Returns the secret from the runtime folder, making it first when the file does not exist. read()
 * opens the file, lets make() create it on ENOENT, and opens it again, so a fresh secret passes
 * the same checks as an old one. The type, owner, mode and contents are each checked, and a
 * mismatch throws instead of being repaired.
 */
#include "platform/AgentsSecret.h"

#include "platform/FinderError.h"
#include "platform/RuntimeFolder.h"

#include <QFile>
#include <algorithm>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype secretLength = 64;

[[noreturn]] void refuse(const QString &file, const QString &why)
{
    throw FinderError(QStringLiteral("Orvane won't use the agents secret %1: %2.").arg(file, why));
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Writes a new secret under a temporary name and links it into place, so
// that a secret made at the same moment by the server is never replaced.
void make(const QString &folder, const QByteArray &file)
{
    // 32 random bytes become 64 hexadecimal characters, which is secretLength.
    unsigned char random[32];
    if (::getrandom(random, sizeof random, 0) != qsizetype(sizeof random))
        throw FinderError(QStringLiteral("Orvane can't make the agents secret: %1.").arg(systemError()));
    const QByteArray secret = QByteArray(reinterpret_cast<const char *>(random), sizeof random).toHex() + '\n';
    // In the same folder because a hard link can't cross file systems. mkstemp() fills in the X's
    // in place, so the array must be writable.
    QByteArray temporary = QFile::encodeName(folder) + "/.agents-secret-XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        throw FinderError(QStringLiteral("Orvane can't make the agents secret: %1.").arg(systemError()));
    // Complete and synced before it is linked, so the final name does not show a half-written
    // secret.
    const bool written = ::write(fd, secret.constData(), size_t(secret.size())) == secret.size() && ::fsync(fd) == 0;
    ::close(fd);
    // EEXIST counts as success: another process was first, and read() then opens that file.
    const bool linked = written && (::link(temporary.constData(), file.constData()) == 0 || errno == EEXIST);
    // Saved at once, since unlink() may change errno.
    const int error = errno;
    ::unlink(temporary.constData());
    if (!linked)
        throw FinderError(QStringLiteral("Orvane can't make the agents secret: %1.")
                                  .arg(QString::fromLocal8Bit(std::strerror(written ? error : EIO))));
}

} // namespace

QByteArray AgentsSecret::read()
{
    const QString folder = RuntimeFolder::ensure();
    const QString name = folder + QStringLiteral("/agents-secret");
    const QByteArray file = QFile::encodeName(name);
    // O_NOFOLLOW refuses a symbolic link in the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO.
    int fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        make(folder, file);
        fd = ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        refuse(name, systemError());
    struct stat st;
    // Asks the open descriptor and not the path, so the file checked is the very file that is
    // read.
    const bool stated = ::fstat(fd, &st) == 0;
    // Room beyond the secret lets a file with 70 digits read as 70 and be refused, not cut down to
    // a valid-looking 64.
    QByteArray contents(secretLength + 64, '\0');
    const ssize_t n = stated && S_ISREG(st.st_mode) ? ::read(fd, contents.data(), size_t(contents.size())) : -1;
    ::close(fd);
    if (!stated || !S_ISREG(st.st_mode))
        refuse(name, QStringLiteral("it is not a regular file"));
    if (st.st_uid != ::getuid())
        refuse(name, QStringLiteral("it belongs to another user"));
    if ((st.st_mode & 07777) != 0600)
        refuse(name, QStringLiteral("its mode is not 0600"));
    // A failed read gives -1, which becomes empty contents and fails the check below.
    contents.truncate(qMax<ssize_t>(n, 0));
    const QByteArray secret = contents.trimmed();
    const bool hex = secret.size() == secretLength && std::all_of(secret.cbegin(), secret.cend(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    // The comparison with the untrimmed start refuses leading white space; a line break at the end
    // is accepted.
    if (!hex || contents.left(secretLength) != secret)
        refuse(name, QStringLiteral("it does not hold 64 hexadecimal characters"));
    return secret;
}
