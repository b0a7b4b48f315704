#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>

template <typename Visit>
bool DirReader::read(const std::string &path, bool followLink, Visit &&visit)
{
    const int fd = open(path, followLink);
    if (fd < 0)
        return false;
    for (;;) {
        const long n = fill(fd);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const struct dirent64 *>(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            visit(std::string_view(name, std::strlen(name)), kindOf(fd, name, entry->d_type));
        }
    }
    ::close(fd);
    return true;
}
