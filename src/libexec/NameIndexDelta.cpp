/*
 * Loads the delta that sits beside an index. The whole file goes into one string, its header and
 * hashes are checked, and only then are the records unpacked into listings keyed by folder path,
 * plus the numbers of the gone folders. Whether the delta belongs to the index at hand is left to
 * the caller, which compares `delta.index` with that index's identity, as NameIndex::build does.
 */
#include "libexec/NameIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

using namespace NameDeltaFormat;

std::string NameIndex::deltaFile(const std::string &file)
{
    return file + ".delta";
}

// Use `delta` only on Valid: a bad record found midway returns Damaged with the earlier folders
// already filled in.
NameIndex::DeltaState NameIndex::loadDelta(const std::string &file, Delta &delta)
{
    delta = Delta{};
    // A symbolic link here fails to open with ELOOP, and so counts as Damaged, not Missing.
    const int fd = ::open(deltaFile(file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? DeltaState::Missing : DeltaState::Damaged;
    struct stat st;
    std::string bytes;
    // The lower size bound lets the header be copied out below; the upper one, 48 MiB, caps the
    // allocation.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 022)
            && st.st_size >= static_cast<off_t>(sizeof(Header)) && st.st_size <= static_cast<off_t>(64 * deltaLimit);
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            // A file cut short meanwhile reads as 0 bytes, leaving `done` below the size.
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ok = done == bytes.size();
    }
    ::close(fd);
    if (!ok)
        return DeltaState::Damaged;

    Header h;
    std::memcpy(&h, bytes.data(), sizeof h);
    const std::uint64_t storedHash = h.headerHash;
    // The stored hash was taken with this field zero, so it must be cleared before hashing again.
    h.headerHash = 0;
    // With 2 folders, 3 entries and 1 gone number the parts start at 72, 136, 172 and 176.
    const std::uint64_t folders = sizeof(Header);
    const std::uint64_t entries = folders + std::uint64_t(h.folderCount) * sizeof(Folder);
    const std::uint64_t gone = entries + std::uint64_t(h.entryCount) * sizeof(Entry);
    const std::uint64_t strings = gone + std::uint64_t(h.goneCount) * sizeof(std::uint32_t);
    if (std::memcmp(h.magic, magic, sizeof magic) != 0 || h.version != version || h.headerSize != sizeof(Header)
        || h.fileSize != bytes.size() || XXH3_64bits(&h, sizeof h) != storedHash || h.folderCount > bytes.size()
        || h.entryCount > bytes.size() || h.goneCount > bytes.size() || strings + h.stringsSize != bytes.size()
        || XXH3_64bits(bytes.data() + sizeof(Header), bytes.size() - sizeof(Header)) != h.bodyHash)
        return DeltaState::Damaged;
    auto string = [&](std::uint64_t offset, std::uint64_t n, std::string &out) {
        // Subtracting, once the offset is known to fit, avoids a sum that could wrap.
        if (offset > h.stringsSize || n > h.stringsSize - offset)
            return false;
        out.assign(bytes.data() + strings + offset, n);
        return true;
    };
    delta.index = h.index;
    for (std::uint32_t i = 0; i < h.folderCount; ++i) {
        Folder f;
        // Copied out because the string's bytes need not be aligned for the struct.
        std::memcpy(&f, bytes.data() + folders + std::uint64_t(i) * sizeof f, sizeof f);
        std::string path;
        if (!string(f.pathOffset, f.pathSize, path) || path.empty() || path[0] != '/' || f.firstEntry > h.entryCount
            || f.entryCount > h.entryCount - f.firstEntry)
            return DeltaState::Damaged;
        // A path that comes twice adds its items to the same listing.
        Delta::Listing &l = delta.folders[path];
        l.indexFolder = f.indexFolder;
        l.mtimeSec = f.mtimeSec;
        l.mtimeNsec = f.mtimeNsec;
        for (std::uint32_t k = f.firstEntry; k < f.firstEntry + f.entryCount; ++k) {
            Entry e;
            std::memcpy(&e, bytes.data() + entries + std::uint64_t(k) * sizeof e, sizeof e);
            Delta::Item item;
            if (!string(e.nameOffset, e.nameSize, item.name) || item.name.empty())
                return DeltaState::Damaged;
            item.isFolder = e.isFolder != 0;
            item.time = e.time;
            l.items.push_back(std::move(item));
        }
    }
    delta.gone.resize(h.goneCount);
    // An empty vector may give a null pointer, which memcpy must not get.
    if (!delta.gone.empty())
        std::memcpy(delta.gone.data(), bytes.data() + gone, delta.gone.size() * sizeof(std::uint32_t));
    return DeltaState::Valid;
}
