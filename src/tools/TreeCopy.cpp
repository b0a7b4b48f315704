/*
 * Copies a tree by recursion and later removes its source from a record of what was copied.
 * copyToTemporary finds a free name and hands it to copyTree, which notes each item's identity,
 * size and time before copying it. removeCopied walks that record backwards and unlinks a file
 * only if the disk still matches it. It belongs after the copy has taken its final place. Copy
 * errors travel up as PlatformError; the removals do not throw it.
 */
#include "tools/TreeCopy.h"

#include "platform/PlatformError.h"

#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(int code)
{
    throw PlatformError(PlatformError::Domain::File, code, QString::fromLocal8Bit(std::strerror(code)));
}

// Closes a descriptor when its scope ends.
struct Fd {
    int fd;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

void copyTimes(const std::string &to, const struct stat &st, int flags)
{
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, flags);
}

void copyFile(const std::string &from, const std::string &to, const struct stat &st)
{
    // O_NOFOLLOW fails the open if the path became a symbolic link after copyTree looked at it.
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (in.fd < 0)
        fail(errno);
    // O_EXCL refuses a name that exists, and 0600 keeps a half-written copy private until the real
    // mode is set below.
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (out.fd < 0)
        fail(errno);
    // The null offsets make both calls use and advance the descriptors' own positions, so sendfile
    // continues where copy_file_range stopped. With 10 bytes and a first call that moves 6, the
    // next asks for 4.
    for (off_t done = 0; done < st.st_size;) {
        ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, static_cast<size_t>(st.st_size - done), 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            n = ::sendfile(out.fd, in.fd, nullptr, static_cast<size_t>(st.st_size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno);
        }
        if (n == 0)
            break; // the file shrank while being copied
        done += n;
    }
    // The source goes away afterwards: the copy must be on disk first.
    if (::fchmod(out.fd, st.st_mode & 07777) != 0 || ::fsync(out.fd) != 0)
        fail(errno);
    // Set after the writes, which would stamp the copy with the present.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
}

TreeCopy::Item itemOf(const std::string &path, const struct stat &st)
{
    TreeCopy::Item item;
    item.path = QByteArray::fromStdString(path);
    item.folder = S_ISDIR(st.st_mode);
    item.device = st.st_dev;
    item.inode = st.st_ino;
    item.modified = st.st_mtim;
    item.size = st.st_size;
    return item;
}

void copyTree(const std::string &from, const std::string &to, QList<TreeCopy::Item> &copied)
{
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0)
        fail(errno);
    copied.append(itemOf(from, st));
    if (S_ISREG(st.st_mode)) {
        copyFile(from, to, st);
    } else if (S_ISLNK(st.st_mode)) {
        // Some file systems report size 0 for a link, hence PATH_MAX. A target of 3 bytes gets a
        // buffer of 4, the last for the terminating zero.
        std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
        if (n < 0)
            fail(errno);
        target[static_cast<size_t>(n)] = 0;
        if (::symlink(target.data(), to.c_str()) != 0)
            fail(errno);
        copyTimes(to, st, AT_SYMLINK_NOFOLLOW);
    } else if (S_ISDIR(st.st_mode)) {
        // Writable by the owner at first: with a source mode of 0500 the new folder would refuse
        // its own children. The real mode and times follow once they are in.
        if (::mkdir(to.c_str(), 0700) != 0)
            fail(errno);
        DIR *dir = ::opendir(from.c_str());
        if (!dir)
            fail(errno);
        // Names are gathered and the folder closed before the recursion, so a deep tree does not
        // hold one open descriptor per level.
        std::vector<std::string> names;
        // readdir returns null both at the end and on error; errno tells them apart.
        errno = 0;
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        const int readError = errno;
        ::closedir(dir);
        if (readError)
            fail(readError);
        for (const auto &name : names)
            copyTree(from + "/" + name, to + "/" + name, copied);
        if (::chmod(to.c_str(), st.st_mode & 07777) != 0)
            fail(errno);
        copyTimes(to, st, 0);
    } else if (S_ISFIFO(st.st_mode)) {
        if (::mkfifo(to.c_str(), st.st_mode & 07777) != 0)
            fail(errno);
    } else {
        fail(ENOTSUP); // devices and sockets do not move between file systems
    }
}

} // namespace

TreeCopy::Copy TreeCopy::copyToTemporary(const QByteArray &source, const QByteArray &folder)
{
    const std::string base = std::filesystem::path(source.toStdString()).filename().string();
    for (int attempt = 0;; ++attempt) {
        // Source /a/b.txt, folder /mnt, process 42 and attempt 0 give
        // /mnt/.b.txt.orvane-move-42-0.
        const std::string temporary = folder.toStdString() + "/." + base + ".orvane-move-" + std::to_string(::getpid())
                + "-" + std::to_string(attempt);
        struct stat st;
        if (::lstat(temporary.c_str(), &st) == 0)
            continue;
        Copy copy;
        try {
            copyTree(source.toStdString(), temporary, copy.copied);
        } catch (const PlatformError &error) {
            remove(QByteArray::fromStdString(temporary));
            // Someone took the name between the check and the copy: try another.
            if (error.code == EEXIST && attempt < 100)
                continue;
            throw;
        }
        copy.temporary = QByteArray::fromStdString(temporary);
        return copy;
    }
}

void TreeCopy::remove(const QByteArray &path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
}

bool TreeCopy::removeCopied(const Copy &copy)
{
    // Deepest first, so each folder is emptied before its rmdir; a folder
    // that something new was put in stays, with the new item.
    bool complete = true;
    for (auto it = copy.copied.crbegin(); it != copy.copied.crend(); ++it) {
        struct stat st;
        if (::lstat(it->path.constData(), &st) != 0) {
            complete = complete && errno == ENOENT;
            continue;
        }
        if (it->folder) {
            // The rmdir stands first so that it runs even when an earlier item already made the
            // result false.
            complete = ::rmdir(it->path.constData()) == 0 && complete;
            continue;
        }
        const bool unchanged = st.st_dev == it->device && st.st_ino == it->inode && st.st_size == it->size
                && st.st_mtim.tv_sec == it->modified.tv_sec && st.st_mtim.tv_nsec == it->modified.tv_nsec;
        // A changed file is not unlinked, and the result turns false.
        complete = unchanged && ::unlink(it->path.constData()) == 0 && complete;
    }
    return complete;
}
