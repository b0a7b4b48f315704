#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Reads one folder's entries with getdents64 into a reusable buffer, without
// following a symbolic link at the folder itself (except for the walk's root).
class DirReader {
public:
    enum class Kind : std::uint8_t { Other, Folder };

    DirReader();
    ~DirReader();
    DirReader(const DirReader &) = delete;
    DirReader &operator=(const DirReader &) = delete;

    // Calls `visit(name, kind)` for each entry but "." and "..". Returns false
    // when the folder cannot be opened.
    template <typename Visit>
    bool read(const std::string &path, bool followLink, Visit &&visit);

private:
    int open(const std::string &path, bool followLink);
    long fill(int fd);
    Kind kindOf(int fd, const char *name, unsigned char type);

    char *buffer;
};

#include "libexec/DirReader.inl"
