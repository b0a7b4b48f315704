#pragma once

#include "libexec/NameIndexFormat.h"
#include "libexec/NameSink.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The persistent name index of one folder tree (the home folder): every file
// and folder name below it except hidden ones (names beginning with "."),
// the folders the user leaves out, and everything inside those. Written atomically, readable only by its
// owner, checked in full before it is used.
namespace NameIndex {

// Who a file is and when it last changed: equal stamps mean the same file,
// untouched since (any write changes its change time).
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileStamp &) const = default;
};
FileStamp stampOf(const struct stat &st);

// $XDG_CACHE_HOME/orvane/names.idx, or ~/.cache/orvane/names.idx (the home
// folder from the password database when HOME is unset).
std::string defaultFile();

// Checks the folder holding `file` before anything is written there or read
// from it: it must be a real folder (not a symbolic link) of this user that
// nobody else may enter. With `create`, it is made (0700) when missing, with
// any missing folders above it. False with a one-sentence `error` otherwise.
bool checkFolder(const std::string &file, bool create, std::string *error);

// What a search prints after each path: a line feed (paths holding one are
// left out, as they cannot be told apart from two lines) or a NUL.
enum class Separator : char { Line = '\n', Nul = '\0' };

// The changes since the index was written (see NameDeltaFormat), in memory.
struct Delta {
    struct Item {
        std::string name;
        bool isFolder = false;
        std::uint32_t time = 0;
    };
    struct Listing {
        std::uint32_t indexFolder = NameIndexFormat::none;
        std::int64_t mtimeSec = 0;
        std::uint32_t mtimeNsec = 0;
        std::vector<Item> items;
    };
    std::uint64_t index = 0;                // the identity of the index it goes with
    std::map<std::string, Listing> folders; // by absolute path
    std::vector<std::uint32_t> gone;        // index folders gone, with all below them
    bool empty() const { return folders.empty() && gone.empty(); }
};

// True when path `a` comes before `b` in path order: folder by folder, names
// in byte order (byte order with "/" before every other byte). Equal times
// come in this order.
bool pathBefore(std::string_view a, std::string_view b);

// The delta file beside an index file.
std::string deltaFile(const std::string &file);

enum class DeltaState { Missing, Valid, Damaged };
// Reads and checks the whole delta file (a small one): Damaged when any
// check fails, or the file is not the user's own, or others may write it.
DeltaState loadDelta(const std::string &file, Delta &delta);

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
    // With `checked`, the stamp of a file this process has already checked in
    // full (or written), the contents of that very file are not checked again.
    static std::unique_ptr<Reader> open(const std::string &file, const std::string &root,
                                        Check check = Check::Everything, const FileStamp *checked = nullptr);

    const FileStamp &stamp() const { return fileStamp; }
    std::uint64_t identity() const { return header->headerHash; }
    ~Reader();
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    const std::string &root() const { return rootPath; }
    // The folders left out when it was written (see BuildOptions::leaveOut).
    const std::vector<std::string> &leftOut() const { return leftOutFolders; }

    // Reports the entries below `folder` (absolute, clean) whose names match
    // `folded`, newest first, each path followed by `separator`. False,
    // reporting nothing, when the index does not cover that folder (outside
    // the root, hidden, or not indexed yet). Ends whatever the bytes of the
    // file hold.
    // With a `delta` of this index, answers as the index and the delta
    // together.
    bool search(const std::string &folder, const std::string &folded, const NameSink &sink,
                Separator separator = Separator::Line, const Delta *delta = nullptr) const;

    // Gives the pages read so far back to the page cache; later reads fault
    // them in again. Keeps a long pass over a large index from holding it
    // all resident.
    void release() const;

    std::uint32_t folderCount() const;
    std::uint32_t entryCount() const;
    std::string folderPath(std::uint32_t folder) const;
    std::uint32_t folderDepth(std::uint32_t folder) const;
    // The folder at `path` (absolute, clean), or NameIndexFormat::none.
    std::uint32_t findFolder(const std::string &path) const;

    // Layout access for a refresh reusing unchanged folders.
    const NameIndexFormat::Folder &folder(std::uint32_t i) const;
    std::string_view folderName(std::uint32_t i) const;
    // Every entry's name and time, grouped by folder: the entries of folder f
    // are entries[start[f]] to entries[start[f + 1]] (entry numbers).
    struct Listings {
        std::vector<std::uint32_t> start;
        std::vector<std::uint32_t> entries;
        std::vector<std::uint32_t> textOffset; // per entry number
    };
    Listings listings() const;
    std::string_view entryName(std::uint32_t entry, const Listings &listings) const;
    std::uint32_t entryTime(std::uint32_t entry) const;

private:
    Reader() = default;

    const char *data = nullptr;
    std::size_t size = 0;
    const NameIndexFormat::Header *header = nullptr;
    std::string rootPath;
    std::vector<std::string> leftOutFolders;
    FileStamp fileStamp;
};

struct BuildStats {
    std::size_t folders = 0;
    std::size_t entries = 0;
    std::size_t foldersRead = 0; // the rest were reused from the previous index
    bool written = false;        // false when nothing had changed
    bool merged = false;         // a new index was written (else at most the delta)
    std::uint64_t bytesWritten = 0;
};

struct BuildOptions {
    // Seconds since the epoch; empty: the system clock. A folder changed
    // within two seconds before its reading may not show a later change in
    // its time, and is read again next time.
    std::function<std::int64_t()> now;
    // Folders (absolute paths) read again even when their time is the same:
    // an entry inside changed, or the delta holds them.
    std::vector<std::string> readAgain;
    // Called at each step that makes a write durable ("written", "synced",
    // "renamed", "removed"): a test ends the process there to see that the
    // files hold the old answer or the new one.
    std::function<void(const char *step)> checkpoint;
    // Folders (absolute, clean, sorted, none inside another) left out with
    // everything below them. The index records them: when they change, the
    // folders holding those that came or went are read again, so that what
    // was indexed before leaves and what was left out comes back.
    std::vector<std::string> leaveOut;
};

// Builds the index of `root` into `file`. With `reuse`, folders whose
// modification time is unchanged since the previous index are taken from it
// instead of being read again, and nothing is written when no folder changed.
// Returns false and sets `error` when the file cannot be written.
// `checked` (in and out): the stamp of the index this process last wrote or
// checked in full, for Reader::open; updated to the index as it now is.
// A new index replaces any delta.
bool build(const std::string &root, const std::string &file, bool reuse, BuildStats *stats, std::string *error,
           FileStamp *checked = nullptr, const BuildOptions &options = {});

// Reads the folders `changed` (absolute paths) again, and whatever is new
// below them, into the delta of the index; the cost follows the folders
// changed, not the size of the index. Builds a new index instead (merging
// the delta) when there is none yet, the delta is damaged or of another
// index, or it would grow past NameDeltaFormat::deltaLimit.
bool update(const std::string &root, const std::string &file, const std::vector<std::string> &changed,
            BuildStats *stats, std::string *error, FileStamp *checked = nullptr, const BuildOptions &options = {});

// Compares the time of every folder with the index and its delta, and
// updates those that changed (see update()); writes nothing when none did.
bool refresh(const std::string &root, const std::string &file, BuildStats *stats, std::string *error,
             FileStamp *checked = nullptr, const BuildOptions &options = {});

} // namespace NameIndex
