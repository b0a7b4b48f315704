#include "tools/FileActions.h"

#include "platform/FinderError.h"
#include "platform/PlatformError.h"
#include "tools/TreeCopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace {

std::mutex hookLock;
std::function<void(const QString &)> beforeMove;
std::function<void(const QString &)> beforeRemovingSource;
std::atomic<bool> noReplaceAvailable{true};

QString quoted(const QString &name)
{
    //: A file or folder name between quotation marks.
    return QCoreApplication::translate("FileActions", "“%1”").arg(name);
}

[[noreturn]] void throwErrno(int code)
{
    throw PlatformError(PlatformError::Domain::File, code, QString::fromLocal8Bit(std::strerror(code)));
}

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool existsAt(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0; // a dangling link counts too
}

void runHook(const std::function<void(const QString &)> &slot, const QString &path)
{
    std::function<void(const QString &)> hook;
    {
        std::lock_guard guard(hookLock);
        hook = slot;
    }
    if (hook)
        hook(path);
}

void runBeforeMove(const QString &target)
{
    runHook(beforeMove, target);
}

enum class Outcome { Moved, TargetExists, OtherFileSystem };

// Moves `from` to `to` without ever replacing what is at `to`.
Outcome moveNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (noReplaceAvailable.load()) {
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return Outcome::Moved;
        const int code = errno;
        if (code == EEXIST)
            return Outcome::TargetExists;
        if (code == EXDEV)
            return Outcome::OtherFileSystem;
        // EINVAL also means "a folder into itself"; the fallback's rename
        // reports that one again.
        if (code != EINVAL && code != ENOSYS && code != ENOTSUP)
            throwErrno(code);
    }
    // File systems without RENAME_NOREPLACE: a hard link cannot replace
    // anything either, so files still move without a window for a race.
    struct stat st;
    if (::lstat(from.constData(), &st) != 0)
        throwErrno(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.constData(), to.constData()) == 0) {
            if (::unlink(from.constData()) != 0) {
                const int code = errno;
                ::unlink(to.constData());
                throwErrno(code);
            }
            return Outcome::Moved;
        }
        if (errno == EEXIST)
            return Outcome::TargetExists;
        if (errno == EXDEV)
            return Outcome::OtherFileSystem;
    }
    // No hard links (or a folder): check, then rename. rename(2) replaces a
    // folder only when that one is empty, and never with a file.
    if (existsAt(to))
        return Outcome::TargetExists;
    if (::rename(from.constData(), to.constData()) == 0)
        return Outcome::Moved;
    if (errno == EXDEV)
        return Outcome::OtherFileSystem;
    throwErrno(errno);
}

// Same device and inode: the "other" item is the file itself, as a
// case-insensitive file system sees it under another letter case.
bool sameItem(const QByteArray &a, const QByteArray &b)
{
    struct stat sa, sb;
    return ::lstat(a.constData(), &sa) == 0 && ::lstat(b.constData(), &sb) == 0 && sa.st_dev == sb.st_dev
            && sa.st_ino == sb.st_ino;
}

// A case-only rename on a case-insensitive file system: by way of a free
// temporary name, so the new letter case really lands on disk.
void renameCaseOnly(const QByteArray &from, const QByteArray &to, const QString &folder)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray step = native(folder + QStringLiteral("/.orvane-rename-%1-%2").arg(::getpid()).arg(attempt));
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, step.constData(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST)
                continue;
            throwErrno(errno);
        }
        if (::renameat2(AT_FDCWD, step.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) != 0) {
            const int code = errno;
            ::rename(step.constData(), from.constData());
            throwErrno(code);
        }
        return;
    }
    throwErrno(EEXIST);
}

QString parentOf(const QString &path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

QString FileActions::rename(const QString &path, const QString &newName)
{
    const QString name = newName.trimmed();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QChar(0)) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        throw FinderError(QCoreApplication::translate("FileActions", "%1 can't be a file name.").arg(quoted(name)));

    const QString folder = parentOf(path);
    const QString target = folder + QLatin1Char('/') + name;
    if (target == path)
        return path;
    const bool caseOnly = target.toLower() == path.toLower();
    const QString exists =
            QCoreApplication::translate("FileActions", "%1 already exists in this folder.").arg(quoted(name));
    const QByteArray from = native(path);
    const QByteArray to = native(target);
    if (existsAt(to) && !caseOnly)
        throw FinderError(exists);

    runBeforeMove(target);
    switch (moveNoReplace(from, to)) {
    case Outcome::Moved:
        return target;
    case Outcome::TargetExists:
        if (caseOnly && sameItem(from, to)) {
            renameCaseOnly(from, to, folder);
            return target;
        }
        throw FinderError(exists);
    case Outcome::OtherFileSystem:
        break;
    }
    throwErrno(EXDEV); // within one folder: cannot happen
}

QString FileActions::move(const QString &path, const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(native(folder).toStdString()), error);
    if (error)
        throw PlatformError(PlatformError::Domain::File, error.value(), QString::fromStdString(error.message()));

    const QString destination = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString fileName = QFileInfo(path).fileName();
    const QString target = destination + QLatin1Char('/') + fileName;
    if (target == QDir::cleanPath(path))
        return path;
    const QString exists = QCoreApplication::translate("FileActions", "%1 already exists in %2.")
                                   .arg(quoted(fileName), QFileInfo(destination).fileName());
    const QByteArray from = native(path);
    const QByteArray to = native(target);
    if (existsAt(to))
        throw FinderError(exists);

    runBeforeMove(target);
    switch (moveNoReplace(from, to)) {
    case Outcome::Moved:
        return target;
    case Outcome::TargetExists:
        throw FinderError(exists);
    case Outcome::OtherFileSystem:
        break;
    }

    // Another file system: copy under a hidden temporary name, put the
    // complete copy in place without replacing anything, and only then
    // remove the source. Any failure removes the copy and leaves the source.
    const TreeCopy::Copy copy = TreeCopy::copyToTemporary(from, native(destination));
    const QByteArray &temporary = copy.temporary;
    Outcome placed;
    try {
        placed = moveNoReplace(temporary, to);
    } catch (...) {
        TreeCopy::remove(temporary);
        throw;
    }
    if (placed != Outcome::Moved) {
        TreeCopy::remove(temporary);
        if (placed == Outcome::TargetExists)
            throw FinderError(exists);
        throwErrno(EXDEV);
    }
    runHook(beforeRemovingSource, path);
    if (!TreeCopy::removeCopied(copy))
        throw FinderError(QCoreApplication::translate(
                                  "FileActions", "The copy of %1 in %2 is complete, but the original is still in %3.")
                                  .arg(quoted(fileName), quoted(destination), quoted(parentOf(QDir::cleanPath(path)))));
    return target;
}

void FileActions::Testing::setBeforeMove(std::function<void(const QString &)> hook)
{
    std::lock_guard guard(hookLock);
    beforeMove = std::move(hook);
}

void FileActions::Testing::setBeforeRemovingSource(std::function<void(const QString &)> hook)
{
    std::lock_guard guard(hookLock);
    beforeRemovingSource = std::move(hook);
}

void FileActions::Testing::setNoReplaceAvailable(bool available)
{
    noReplaceAvailable.store(available);
}
