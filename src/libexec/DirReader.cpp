#include "libexec/DirReader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

namespace {
constexpr std::size_t bufferSize = 64 * 1024;
}

DirReader::DirReader() : buffer(static_cast<char *>(std::malloc(bufferSize))) { }

DirReader::~DirReader()
{
    std::free(buffer);
}

int DirReader::open(const std::string &path, bool followLink)
{
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // A folder swapped for a symbolic link after it was listed is not followed.
    if (!followLink)
        flags |= O_NOFOLLOW;
    // A trailing "/" would make the kernel follow a link at the last step.
    if (path.size() > 1 && path.back() == '/')
        return ::open(path.substr(0, path.size() - 1).c_str(), flags);
    return ::open(path.c_str(), flags);
}

long DirReader::fill(int fd)
{
    return ::getdents64(fd, buffer, bufferSize);
}

DirReader::Kind DirReader::kindOf(int fd, const char *name, unsigned char type)
{
    if (type == DT_DIR)
        return Kind::Folder;
    if (type != DT_UNKNOWN)
        return Kind::Other;
    // Some file systems leave the type out; ask without following links.
    struct stat st;
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return Kind::Folder;
    return Kind::Other;
}
