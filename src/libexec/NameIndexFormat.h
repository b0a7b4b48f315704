#pragma once

#include <cstdint>

// The on-disk layout of the name index. All numbers little-endian, as this
// machine writes them; a file from a machine of the other order fails the
// checks and is rebuilt.
//
//   Header | root | Folder[folderCount] | folder names | Entry[entryCount]
//          | texts | block starts | Original[originalCount] | original names | grams
//
// The sections follow each other without gaps (each padded to 8 bytes).
// Folders are numbered in depth-first preorder, children in byte order of
// their names, so the folders below any folder form one contiguous run.
//
// Entries (every file and folder) are stored newest first: by modification
// time, in seconds, as of the last refresh, and equal times in path order
// (folder by folder, which is byte order with "/" before every other byte).
// A search reads them in that order and prints newest first as it goes.
//
// Each entry's text is what a search compares: the name itself when it is
// ASCII (compared ignoring ASCII case), else its folded form (see NameFold),
// whose name then is among the originals. Texts are each followed by a NUL,
// in entry order. Entries are grouped in blocks of `blockEntries`; the block
// starts give the offset of each block's first text (and, last, the size of
// the texts), so a hit's entry is found by counting NULs within its block.
//
// The grams let a search skip most blocks: row r holds one bit per block,
// set when a lower-cased text of that block holds a three-byte sequence whose
// hash is r. A name holding the search text holds each of its three-byte
// sequences, so only blocks with all of the text's rows set need a scan.
namespace NameIndexFormat {

inline constexpr char magic[8] = {'O', 'R', 'V', 'N', 'I', 'D', 'X', 0};
inline constexpr std::uint32_t version = 4;
inline constexpr std::uint32_t none = 0xFFFFFFFFu;

inline constexpr std::uint32_t blockEntries = 512;
inline constexpr std::uint32_t gramRows = 16384;

inline char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The row of the three (lower-cased) bytes at `p`.
inline std::uint32_t gramRow(const char *p)
{
    const std::uint32_t v = std::uint32_t(static_cast<unsigned char>(lowerAscii(p[0]))) << 16
            | std::uint32_t(static_cast<unsigned char>(lowerAscii(p[1]))) << 8
            | static_cast<unsigned char>(lowerAscii(p[2]));
    return (v * 2654435761u) >> 18; // the top 14 bits: gramRows rows
}

inline std::uint64_t blockCount(std::uint64_t entryCount)
{
    return (entryCount + blockEntries - 1) / blockEntries;
}

// The bytes of one row: a bit per block, in 64-bit little-endian words.
inline std::uint64_t gramRowBytes(std::uint64_t entryCount)
{
    return (blockCount(entryCount) + 63) / 64 * 8;
}

// A modification time as stored: whole seconds, within what 32 bits hold.
inline std::uint32_t storedTime(std::int64_t seconds)
{
    return seconds < 0 ? 0 : seconds > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<std::uint32_t>(seconds);
}

inline constexpr int sectionCount = 10;

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t headerSize;
    std::uint64_t fileSize;
    std::uint32_t folderCount;
    std::uint32_t entryCount;
    std::uint32_t originalCount;
    std::uint32_t reserved;
    // Each section's offset and size in bytes, in file order (see Section).
    std::uint64_t offset[sectionCount];
    std::uint64_t size[sectionCount];
    std::uint64_t bodyHash;   // XXH3 of the sections' XXH3 digests, in order
    std::uint64_t headerHash; // XXH3 of the header with this field zero
};

enum Section : int {
    Root, // the root's path, then each folder left out, each after a NUL
    Folders,
    FolderNames,
    Entries,
    Texts,
    BlockStarts, // std::uint32_t[blockCount + 1]
    Originals,
    OriginalNames,
    Grams,
    End, // empty, at the end of the file
};

struct Folder {
    std::uint32_t parent;     // none for the root
    std::uint32_t subtreeEnd; // one past the last folder below it
    std::uint32_t nameOffset; // in the folder names
    std::uint32_t nameSize;
    std::int64_t mtimeSec; // 0 with 0 ns: not to be trusted, read again next time
    std::uint32_t mtimeNsec;
    std::uint32_t entryCount; // the entries directly inside it
};

struct Entry {
    std::uint32_t folder; // the folder it is in
    std::uint32_t time;   // modification time, whole seconds
};

struct Original {
    std::uint32_t entry;
    std::uint32_t nameOffset; // in the original names
    std::uint32_t nameSize;
};

static_assert(sizeof(Header) == 216);
static_assert(sizeof(Folder) == 32);
static_assert(sizeof(Entry) == 8);
static_assert(sizeof(Original) == 12);

} // namespace NameIndexFormat

// The delta beside the index: the folders read again since the index was
// written, each with all of its entries, and the folders gone since. A
// search answers from the index less those folders' entries (and less
// everything below a gone folder), plus the delta's entries. Small: the
// keeper merges it into a new index before it grows past `deltaLimit`.
//
//   DeltaHeader | DeltaFolder[folderCount] | DeltaEntry[entryCount] | gone[goneCount] | strings
namespace NameDeltaFormat {

inline constexpr char magic[8] = {'O', 'R', 'V', 'N', 'D', 'L', 'T', 0};
inline constexpr std::uint32_t version = 1;
inline constexpr std::uint64_t deltaLimit = 768 * 1024;

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t headerSize;
    std::uint64_t fileSize;
    std::uint64_t index; // the headerHash of the index it goes with
    std::uint32_t folderCount;
    std::uint32_t entryCount;
    std::uint32_t goneCount;
    std::uint32_t reserved;
    std::uint64_t stringsSize;
    std::uint64_t bodyHash; // XXH3 of everything after the header
    std::uint64_t headerHash;
};

struct Folder {
    std::uint32_t indexFolder; // the same folder in the index, or none when new
    std::uint32_t pathOffset;  // in the strings: its absolute path
    std::uint32_t pathSize;
    std::uint32_t firstEntry;
    std::uint32_t entryCount;
    std::uint32_t mtimeNsec;
    std::int64_t mtimeSec; // 0 with 0 ns: not to be trusted
};

struct Entry {
    std::uint32_t nameOffset;
    std::uint16_t nameSize;
    std::uint8_t isFolder;
    std::uint8_t reserved;
    std::uint32_t time;
};

static_assert(sizeof(Header) == 72);
static_assert(sizeof(Folder) == 32);
static_assert(sizeof(Entry) == 12);

} // namespace NameDeltaFormat
