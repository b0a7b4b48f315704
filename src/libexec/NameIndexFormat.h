#pragma once

#include <cstdint>

// The on-disk layout of the name index. All numbers little-endian, as this
// machine writes them; a file from a machine of the other order fails the
// checks and is rebuilt.
//
//   Header | root path | Folder[folderCount] | Entry[entryCount] | names | folded names | grams
//
// The six sections follow each other without gaps (the root is padded to 8
// bytes). Folders are numbered in depth-first preorder, and entries are stored folder
// by folder, so the entries below any folder form one contiguous run. The
// folded names are each followed by a NUL, in entry order, so one substring
// scan over a run answers a query.
//
// The grams let a query skip most of that scan: entries are grouped in blocks
// of `gramBlockEntries`, and row r of the grams holds one bit per block, set
// when a folded name of that block holds a three-byte sequence whose hash is
// r. A name holding the text holds each of its three-byte sequences, so only
// blocks with all of the text's rows set need to be scanned, and a query
// reads a few rows of a few hundred bytes instead of every name.
namespace NameIndexFormat {

inline constexpr char magic[8] = {'O', 'R', 'V', 'N', 'I', 'D', 'X', 0};
inline constexpr std::uint32_t version = 2;
inline constexpr std::uint32_t none = 0xFFFFFFFFu;

inline constexpr std::uint32_t gramBlockEntries = 256;
inline constexpr std::uint32_t gramRows = 16384;

// The row of the three bytes at `p`.
inline std::uint32_t gramRow(const char *p)
{
    const std::uint32_t v = std::uint32_t(static_cast<unsigned char>(p[0])) << 16
            | std::uint32_t(static_cast<unsigned char>(p[1])) << 8 | static_cast<unsigned char>(p[2]);
    return (v * 2654435761u) >> 18; // the top 14 bits: gramRows rows
}

// The bytes of one row: a bit per block, in 64-bit little-endian words.
inline std::uint64_t gramRowBytes(std::uint64_t entryCount)
{
    const std::uint64_t blocks = (entryCount + gramBlockEntries - 1) / gramBlockEntries;
    return (blocks + 63) / 64 * 8;
}

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t headerSize;
    std::uint64_t fileSize;
    std::uint32_t folderCount;
    std::uint32_t entryCount;
    std::uint64_t rootOffset;
    std::uint64_t rootSize;
    std::uint64_t foldersOffset;
    std::uint64_t entriesOffset;
    std::uint64_t namesOffset;
    std::uint64_t namesSize;
    std::uint64_t foldedOffset;
    std::uint64_t foldedSize;
    std::uint64_t gramsOffset;
    std::uint64_t gramsSize;  // gramRows * gramRowBytes(entryCount)
    std::uint64_t bodyHash;   // XXH3 of the six sections' XXH3 digests, in order
    std::uint64_t headerHash; // XXH3 of the header with this field zero
};

struct Folder {
    std::uint32_t parent;     // none for the root
    std::uint32_t entry;      // the folder's own entry in its parent; none for the root
    std::uint32_t firstEntry; // its entries: [firstEntry, firstEntry + entryCount)
    std::uint32_t entryCount;
    std::uint32_t subtreeEnd; // one past the last folder below it
    std::uint32_t mtimeNsec;
    std::int64_t mtimeSec; // 0 with 0 ns: not to be trusted, read again next time
};

struct Entry {
    std::uint32_t nameOffset;
    std::uint32_t foldedOffset;
    std::uint32_t child; // the folder it is, or none
    std::uint16_t nameSize;
    std::uint16_t foldedSize;
};

static_assert(sizeof(Header) == 128);
static_assert(sizeof(Folder) == 32);
static_assert(sizeof(Entry) == 16);

} // namespace NameIndexFormat
