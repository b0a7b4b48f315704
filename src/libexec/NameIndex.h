#pragma once

#include "libexec/NameIndexFormat.h"
#include "libexec/NameSink.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// The persistent name index of one folder tree (the home folder): every file
// and folder name below it except hidden ones (names beginning with ".") and
// everything inside hidden folders. Written atomically, readable only by its
// owner, checked in full before it is used.
namespace NameIndex {

// $XDG_CACHE_HOME/orvane/names.idx, or ~/.cache/orvane/names.idx.
std::string defaultFile();

// A valid index, memory-mapped.
class Reader {
public:
    // How much of the file open() checks. Queries run on every keystroke and
    // check the header (its digest, version, size and how the sections tile
    // the file) and every offset they follow; the keeper, before it reuses an
    // index, also checks the digests of all the contents, and rebuilds the
    // index from scratch when they do not match.
    enum class Check { Structure, Everything };

    // Null when the file is missing, not the user's own, damaged, of another
    // version, or of another root.
    static std::unique_ptr<Reader> open(const std::string &file, const std::string &root,
                                        Check check = Check::Everything);
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    const std::string &root() const { return rootPath; }

    // Reports the entries below `folder` (absolute, clean) whose names match
    // `folded`, like TreeWalk::search. False, reporting nothing, when the
    // index does not cover that folder (outside the root, hidden, or not
    // indexed yet).
    bool search(const std::string &folder, const std::string &folded, const NameSink &sink) const;

    // Gives the pages read so far back to the page cache; later reads fault
    // them in again. Keeps a long pass over a large index from holding it
    // all resident.
    void release() const;

    std::uint32_t folderCount() const;
    std::uint32_t entryCount() const;
    std::string folderPath(std::uint32_t folder) const;
    std::uint32_t folderDepth(std::uint32_t folder) const;

    // Layout access for a refresh reusing unchanged folders.
    const NameIndexFormat::Folder &folder(std::uint32_t i) const;
    const NameIndexFormat::Entry &entry(std::uint32_t i) const;
    std::string_view name(const NameIndexFormat::Entry &e) const;
    std::string_view folded(const NameIndexFormat::Entry &e) const;

private:
    Reader() = default;
    bool findFolder(const std::string &folder, std::uint32_t &index) const;

    const char *data = nullptr;
    std::size_t size = 0;
    const NameIndexFormat::Header *header = nullptr;
    std::string rootPath;
};

struct BuildStats {
    std::size_t folders = 0;
    std::size_t entries = 0;
    std::size_t foldersRead = 0; // the rest were reused from the previous index
    bool written = false;         // false when nothing had changed
};

// Builds the index of `root` into `file`. With `reuse`, folders whose
// modification time is unchanged since the previous index are taken from it
// instead of being read again, and nothing is written when no folder changed.
// Returns false and sets `error` when the file cannot be written.
bool build(const std::string &root, const std::string &file, bool reuse, BuildStats *stats, std::string *error);

} // namespace NameIndex
