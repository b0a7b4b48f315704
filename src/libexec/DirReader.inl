#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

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
            const std::string_view view(name, std::strlen(name));
            // A visitor that asks for it also gets the folder's descriptor,
            // to look at the entry with fstatat.
            if constexpr (std::is_invocable_v<Visit, std::string_view, Kind, int>)
                visit(view, kindOf(fd, name, entry->d_type), fd);
            else
                visit(view, kindOf(fd, name, entry->d_type));
        }
    }
    ::close(fd);
    return true;
}
