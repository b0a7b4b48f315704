/*
 * Maps the index file, validates it and answers searches from the mapping. open() proves that the
 * header and the section layout are sound and, if asked, hashes the contents; values inside the
 * sections are checked where they are used. search() narrows the entries to blocks that may match,
 * scans their folded texts on several threads and merges in the delta's matches, so that the sink
 * receives one ordered stream. listings() prepares the per-folder lists and text offsets that
 * entryName() needs. Names returned as views point into the mapping and end with the Reader.
 */
#include "libexec/NameIndex.h"

#include "libexec/NameFold.h"
#include "libexec/WorkQueue.h"

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
// Inlined: the search program loads no library it can do without.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace NameIndexFormat;

namespace {

// Rounds up to a multiple of 8: 13 becomes 16, while 0 and 16 stay. open() uses it to work out
// where the next section must begin.
std::uint64_t padded(std::uint64_t n)
{
    return (n + 7) / 8 * 8;
}

// How often a byte comes in file names, roughly (higher: more often): the
// search looks for the text's rarest byte first.
int commonness(char c)
{
    static constexpr char letters[] = "etaoinsrhldcumpfgbywvkxjqz"; // most common first
    // Runs from 60 for 'e' down to 35 for 'z'. Digits at 45 tie with 'f', so the letters after it
    // in the table count as rarer than a digit.
    if (c >= 'a' && c <= 'z')
        return 60 - static_cast<int>(std::strchr(letters, c) - letters);
    if (c >= '0' && c <= '9')
        return 45;
    if (c == '.' || c == '_' || c == '-' || c == ' ')
        return 55;
    // Whatever is left, non-ASCII bytes included, ranks as rarest and so is preferred as the byte
    // to look for.
    return 10;
}

// The first place in [p, end) holding `key`, ignoring ASCII case when it is a
// lower-case letter; null when there is none.
const char *findByte(const char *p, const char *end, char key)
{
    if (key < 'a' || key > 'z')
        return static_cast<const char *>(std::memchr(p, key, static_cast<std::size_t>(end - p)));
    // Setting bit 0x20 turns an upper-case letter into its lower-case form. As `key` is a letter
    // here, just two byte values can match it: 'K' and 'k' for 'k'.
    const __m128i want = _mm_set1_epi8(key);
    const __m128i caseBit = _mm_set1_epi8(0x20);
    for (; end - p >= 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first match.
        const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, caseBit), want));
        if (mask)
            return p + __builtin_ctz(static_cast<unsigned>(mask));
    }
    // The last bytes, fewer than 16, go one at a time, since a full load would read past `end`.
    for (; p < end; ++p)
        if ((*p | 0x20) == key)
            return p;
    return nullptr;
}

// The caller must make sure that folded.size() bytes can be read at `p`. `folded` is compared as
// it is, so it has to be in lower case already.
bool equalFolded(const char *p, std::string_view folded)
{
    for (std::size_t i = 0; i < folded.size(); ++i)
        if (lowerAscii(p[i]) != folded[i])
            return false;
    return true;
}

} // namespace

NameIndex::FileStamp NameIndex::stampOf(const struct stat &st)
{
    // Device and inode tell one file from another, size and times reveal a rewrite of the same
    // file. Two equal stamps let open() skip the content hash.
    return {st.st_dev,         st.st_ino,          static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

// Gives null for whatever makes the file unusable: absent, wrong owner or mode, damaged, or built
// for another root. A caller cannot tell these apart.
std::unique_ptr<NameIndex::Reader> NameIndex::Reader::open(const std::string &file, const std::string &root,
                                                           Check check, const FileStamp *checked)
{
    if (!checkFolder(file, false, nullptr))
        return nullptr;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    // The checks use the open descriptor, not the path, so they concern the very file that is
    // mapped even if the path is replaced meanwhile. The minimum size lets the header be copied
    // without reading past the end.
    struct stat st;
    // Only a file of this user that nobody else may write is trusted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022)
        || static_cast<std::uint64_t>(st.st_size) < sizeof(Header)) {
        ::close(fd);
        return nullptr;
    }
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED)
        return nullptr;
    // A search reads a few scattered pieces: no read-ahead around each page
    // it touches. Runs it scans are read in one request each.
    ::madvise(map, size, MADV_RANDOM);
    std::unique_ptr<Reader> reader(new Reader);
    reader->fileStamp = stampOf(st);
    // The caller has already checked or written exactly this file, so the header and layout checks
    // are enough.
    if (checked && *checked == reader->fileStamp)
        check = Check::Structure;
    // From here the destructor unmaps the file, so the returns below need no clean-up of their
    // own.
    reader->data = static_cast<const char *>(map);
    reader->size = size;

    // Works on a copy because the stored hash was computed with its own field at zero, and the
    // mapping is read-only.
    Header h;
    std::memcpy(&h, map, sizeof h);
    const std::uint64_t storedHash = h.headerHash;
    h.headerHash = 0;
    if (std::memcmp(h.magic, magic, sizeof magic) != 0 || h.version != version || h.headerSize != sizeof(Header)
        || h.fileSize != size || XXH3_64bits(&h, sizeof h) != storedHash)
        return nullptr;
    // The sections tile the file in order, each padded to 8 bytes.
    if (h.offset[Root] != sizeof(Header) || h.offset[End] != size || h.size[End] != 0)
        return nullptr;
    // Sizes are held to the file size first, so the sum cannot wrap. A section at 200 with 13
    // bytes must be followed by one at 216; with the first and last offsets fixed above, every
    // section then lies inside the file.
    for (int i = 0; i < End; ++i)
        if (h.size[i] > size || h.offset[i] > size || h.offset[i + 1] != h.offset[i] + padded(h.size[i]))
            return nullptr;
    // The counts must agree with the section sizes, which is why later reads need only compare an
    // index with its count. Folder 0 is the root, so an index without folders is refused.
    if (h.folderCount == 0 || h.size[Folders] != std::uint64_t(h.folderCount) * sizeof(Folder)
        || h.size[Entries] != std::uint64_t(h.entryCount) * sizeof(Entry)
        || h.size[BlockStarts] != (blockCount(h.entryCount) + 1) * sizeof(std::uint32_t)
        || h.size[Originals] != std::uint64_t(h.originalCount) * sizeof(Original)
        || h.size[Grams] != std::uint64_t(gramRows) * gramRowBytes(h.entryCount))
        return nullptr;
    // Hashes each section with its padding, then hashes the list of digests. This reads the whole
    // file, which a search avoids by asking for the structure alone.
    if (check == Check::Everything) {
        std::uint64_t digests[sectionCount] = {};
        for (int i = 0; i < End; ++i)
            digests[i] = XXH3_64bits(reader->data + h.offset[i], h.offset[i + 1] - h.offset[i]);
        if (XXH3_64bits(digests, sizeof digests) != h.bodyHash)
            return nullptr;
    }
    reader->header = static_cast<const Header *>(map);
    // The root, then each folder left out, each after a NUL.
    const std::string_view section(reader->data + h.offset[Root], h.size[Root]);
    // find() gives the largest value when there is no NUL, so min() turns that into the end of the
    // section.
    const std::size_t end = std::min(section.find('\0'), section.size());
    reader->rootPath.assign(section.substr(0, end));
    if (reader->rootPath != root)
        return nullptr;
    // `at` stands on the NUL before the next path: "/r", NUL, "/r/x", NUL, "/r/y" gives the root
    // "/r" and the two folders left out.
    for (std::size_t at = end; at < section.size();) {
        const std::size_t next = std::min(section.find('\0', at + 1), section.size());
        reader->leftOutFolders.emplace_back(section.substr(at + 1, next - at - 1));
        at = next;
    }
    return reader;
}

NameIndex::Reader::~Reader()
{
    if (data)
        ::munmap(const_cast<char *>(data), size);
}

// Gives the pages back while the mapping stays valid: a later read loads them from the file again.
void NameIndex::Reader::release() const
{
    ::madvise(const_cast<char *>(data), size, MADV_DONTNEED);
}

std::uint32_t NameIndex::Reader::folderCount() const
{
    return header->folderCount;
}

std::uint32_t NameIndex::Reader::entryCount() const
{
    return header->entryCount;
}

// The checksum has vouched for the contents when the keeper reads them; a
// query checks only the header, and the bounds checks below keep a body
// damaged in a way the header cannot show from leading a read astray.
const Folder &NameIndex::Reader::folder(std::uint32_t i) const
{
    // An index out of range yields this empty folder, so code that follows numbers stored in the
    // file does not read outside the section.
    static const Folder empty{none, 0, 0, 0, 0, 0, 0};
    if (i >= header->folderCount)
        return empty;
    return reinterpret_cast<const Folder *>(data + header->offset[Folders])[i];
}

std::string_view NameIndex::Reader::folderName(std::uint32_t i) const
{
    const Folder &f = folder(i);
    const std::uint64_t n = header->size[FolderNames];
    // Written as a subtraction because nameOffset + nameSize could wrap; the first test keeps the
    // subtraction from going below zero.
    if (f.nameOffset > n || f.nameSize > n - f.nameOffset)
        return {};
    return {data + header->offset[FolderNames] + f.nameOffset, f.nameSize};
}

std::uint32_t NameIndex::Reader::entryTime(std::uint32_t e) const
{
    if (e >= header->entryCount)
        return 0;
    return reinterpret_cast<const Entry *>(data + header->offset[Entries])[e].time;
}

// Groups the entries by folder with a counting sort: folder f owns entries[start[f]] up to
// entries[start[f + 1]]. Entries in folders 1, 0, 1 give start {0, 1, 3} and entries {1, 0, 2}.
NameIndex::Reader::Listings NameIndex::Reader::listings() const
{
    Listings l;
    const std::uint32_t folders = header->folderCount;
    const std::uint32_t n = header->entryCount;
    const Entry *entries = reinterpret_cast<const Entry *>(data + header->offset[Entries]);
    l.start.assign(std::size_t(folders) + 1, 0);
    // Both passes must skip the same entries: one counted here but not placed would leave a wrong
    // slot, one placed but not counted would overrun its folder's range.
    for (std::uint32_t e = 0; e < n; ++e)
        if (entries[e].folder < folders)
            ++l.start[entries[e].folder + 1];
    for (std::uint32_t f = 0; f < folders; ++f)
        l.start[f + 1] += l.start[f];
    l.entries.resize(l.start[folders]);
    // The next free slot of each folder. Entries are placed in rising order, so each folder keeps
    // the order of the index.
    std::vector<std::uint32_t> next(l.start.begin(), l.start.end() - 1);
    for (std::uint32_t e = 0; e < n; ++e)
        if (entries[e].folder < folders)
            l.entries[next[entries[e].folder]++] = e;
    // Each entry's text: the texts follow each other, each ended by a NUL.
    l.textOffset.resize(n);
    const char *texts = data + header->offset[Texts];
    const std::uint64_t textsSize = header->size[Texts];
    std::uint64_t at = 0;
    for (std::uint32_t e = 0; e < n; ++e) {
        // If the texts run out early, the remaining entries point at the end of the section and
        // get an empty name.
        l.textOffset[e] = static_cast<std::uint32_t>(std::min<std::uint64_t>(at, textsSize));
        const void *end = at < textsSize ? std::memchr(texts + at, 0, textsSize - at) : nullptr;
        at = end ? static_cast<std::uint64_t>(static_cast<const char *>(end) - texts) + 1 : textsSize;
    }
    return l;
}

// An entry with a record among the originals takes its name from there, any other from its text.
// The binary search relies on the records being sorted by entry. `l` must come from listings() of
// this same Reader.
std::string_view NameIndex::Reader::entryName(std::uint32_t e, const Listings &l) const
{
    const Original *originals = reinterpret_cast<const Original *>(data + header->offset[Originals]);
    const Original *end = originals + header->originalCount;
    const Original *it =
            std::lower_bound(originals, end, e, [](const Original &o, std::uint32_t v) { return o.entry < v; });
    if (it != end && it->entry == e) {
        const std::uint64_t n = header->size[OriginalNames];
        if (it->nameOffset > n || it->nameSize > n - it->nameOffset)
            return {};
        return {data + header->offset[OriginalNames] + it->nameOffset, it->nameSize};
    }
    if (e >= l.textOffset.size())
        return {};
    const char *texts = data + header->offset[Texts];
    const std::uint64_t at = l.textOffset[e];
    const std::uint64_t textsSize = header->size[Texts];
    const void *nul = at < textsSize ? std::memchr(texts + at, 0, textsSize - at) : nullptr;
    const std::uint64_t end2 = nul ? static_cast<std::uint64_t>(static_cast<const char *>(nul) - texts) : textsSize;
    return {texts + at, static_cast<std::size_t>(end2 - at)};
}

std::string NameIndex::Reader::folderPath(std::uint32_t f) const
{
    std::vector<std::string_view> parts;
    // Parents come before their folders in preorder: the walk up ends.
    while (f != 0 && f < header->folderCount) {
        parts.push_back(folderName(f));
        const std::uint32_t parent = folder(f).parent;
        // Each step must reach a smaller number, so even damaged parent links cannot make the walk
        // circle.
        if (parent >= f)
            break;
        f = parent;
    }
    // A root of "/" is dropped here to avoid paths such as "//a", and restored below when nothing
    // else was added.
    std::string path = rootPath == "/" ? std::string() : rootPath;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path.append("/").append(*it);
    return path.empty() ? "/" : path;
}

// Walks up as folderPath() does, counting the steps; the root has depth 0.
std::uint32_t NameIndex::Reader::folderDepth(std::uint32_t f) const
{
    std::uint32_t depth = 0;
    while (f != 0 && f < header->folderCount) {
        const std::uint32_t parent = folder(f).parent;
        if (parent >= f)
            break;
        f = parent;
        ++depth;
    }
    return depth;
}

std::uint32_t NameIndex::Reader::findFolder(const std::string &path) const
{
    if (path == rootPath)
        return 0;
    // The slash at the end keeps "/r2" from passing as a folder below "/r".
    const std::string prefix = rootPath == "/" ? rootPath : rootPath + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return none;
    std::uint32_t index = 0;
    std::size_t at = prefix.size();
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + at, end - at);
        if (part.empty() || part[0] == '.')
            return none; // hidden folders are not indexed
        // A folder's descendants follow it directly, up to subtreeEnd. Jumping from one child's
        // subtreeEnd to the next visits the children alone: with child 1 ending at 4, the next one
        // tried is 4, and 2 and 3 are skipped.
        const std::uint32_t stop = std::min(folder(index).subtreeEnd, header->folderCount);
        std::uint32_t found = none;
        for (std::uint32_t c = index + 1; c < stop;) {
            if (folderName(c) == part) {
                found = c;
                break;
            }
            const std::uint32_t next = folder(c).subtreeEnd;
            // An end that does not lead forward would loop here for ever.
            if (next <= c)
                break;
            c = next;
        }
        if (found == none)
            return none;
        index = found;
        at = end + 1;
    }
    return index;
}

// Returns false when neither the index nor the delta knows `path`, so the caller can look
// elsewhere. True also covers a search without matches and one that the sink ended by returning
// false.
bool NameIndex::Reader::search(const std::string &path, const std::string &folded, const NameSink &sink,
                               Separator separator, const Delta *delta) const
{
    const char sep = static_cast<char>(separator);
    std::uint32_t top = findFolder(path);
    // The folders whose entries the delta replaces, and those gone.
    std::vector<bool> masked;
    // The delta refers to folders by their number in one particular index; with any other index
    // those numbers would hide the wrong folders, so it is ignored as a whole.
    if (delta && delta->index == identity() && !delta->empty()) {
        masked.assign(header->folderCount, false);
        // A folder that is gone hides its whole subtree, while a folder listed again, further
        // down, hides just its own entries.
        for (std::uint32_t g : delta->gone)
            for (std::uint32_t f = g; f < std::min(folder(g).subtreeEnd, header->folderCount); ++f)
                masked[f] = true;
        // The index has nothing to offer for this path now, but the delta may list it anew, which
        // deltaCovers finds out.
        if (top != none && masked[top])
            top = none;
        for (const auto &[p, listing] : delta->folders)
            if (listing.indexFolder < header->folderCount)
                masked[listing.indexFolder] = true;
    } else {
        delta = nullptr;
    }
    // The delta's matches, in the order of the answer.
    struct Extra {
        std::uint32_t time;
        std::string path;
    };
    std::vector<Extra> extras;
    bool deltaCovers = false;
    if (delta) {
        const std::string below = path == "/" ? path : path + "/";
        std::string scratch;
        for (auto it = delta->folders.lower_bound(path); it != delta->folders.end(); ++it) {
            const std::string &p = it->first;
            if (p != path && p.compare(0, below.size(), below) != 0)
                break;
            deltaCovers = deltaCovers || p == path;
            // With lines as the output, a newline inside a path would look like two results, so
            // such paths are left out. Another separator lets them through.
            if (sep == '\n' && p.find('\n') != std::string::npos)
                continue;
            for (const Delta::Item &item : it->second.items) {
                if (!NameFold::matches(item.name, folded, scratch))
                    continue;
                if (sep == '\n' && item.name.find('\n') != std::string::npos)
                    continue;
                extras.push_back({item.time, p == "/" ? "/" + item.name : p + "/" + item.name});
            }
        }
        // Newest first, then by path. The merge works only because the entries of the index come
        // in this same order.
        std::sort(extras.begin(), extras.end(), [](const Extra &a, const Extra &b) {
            return a.time != b.time ? a.time > b.time : pathBefore(a.path, b.path);
        });
    }
    if (top == none && !deltaCovers)
        return false;
    // Moves forward only, so each delta match is handed on once. Workers use it under the lock,
    // finish() when no worker is running.
    std::size_t nextExtra = 0;
    // Hands on the delta's matches that come before (time, line), or all
    // that are left.
    auto extrasBefore = [&](std::uint32_t time, std::string_view line, bool all, std::string &into) {
        std::size_t n = 0;
        for (; nextExtra < extras.size(); ++nextExtra, ++n) {
            const Extra &x = extras[nextExtra];
            if (!all && !(x.time > time || (x.time == time && pathBefore(x.path, line))))
                break;
            into.append(x.path).push_back(sep);
        }
        return n;
    };
    // Delivers the delta's matches that sort after the last one from the index, or all of them
    // when the index has none. Once the sink has refused more, it is not called again.
    auto finish = [&](bool stopped) {
        std::string rest;
        if (const std::size_t n = stopped ? 0 : extrasBefore(0, {}, true, rest))
            sink(rest, n);
        return true;
    };
    // Folders are numbered in preorder, so "below `path`" becomes the plain range test from top to
    // topEnd.
    const std::uint32_t topEnd = top == none ? 0 : std::min(folder(top).subtreeEnd, header->folderCount);
    const std::uint32_t entryCount = header->entryCount;
    if (entryCount == 0 || top == none)
        return finish(false);
    const Entry *entries = reinterpret_cast<const Entry *>(data + header->offset[Entries]);
    const char *texts = data + header->offset[Texts];
    const std::uint64_t textsSize = header->size[Texts];
    const std::uint32_t *blockStarts = reinterpret_cast<const std::uint32_t *>(data + header->offset[BlockStarts]);
    const std::uint32_t blocks = static_cast<std::uint32_t>(blockCount(entryCount));
    // A damaged block start is held to the end of the texts, so pointers made from it stay inside
    // the section.
    auto blockStart = [&](std::uint32_t b) { return std::min<std::uint64_t>(blockStarts[b], textsSize); };
    // Reads the bytes [from, to) of the file in one request.
    auto populate = [&](std::uint64_t from, std::uint64_t to) {
        // madvise needs an address at the start of a page: 5000 becomes 4096. Its result can be
        // ignored, as pages not loaded now are loaded on first touch.
        from = from / 4096 * 4096;
        if (from < to && to <= size)
            ::madvise(const_cast<char *>(data) + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
    };

    // The runs of blocks that may hold the text: with three bytes or more,
    // only the blocks whose grams hold every three-byte sequence of it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    if (folded.size() >= 3) {
        std::vector<std::uint32_t> rows;
        // "abcd" asks for the rows of "abc" and "bcd". Repeated rows, as from "aaaa", are removed
        // below, since a second look at them changes nothing.
        for (std::size_t i = 0; i + 3 <= folded.size(); ++i)
            rows.push_back(gramRow(folded.data() + i));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        const std::uint64_t rowBytes = gramRowBytes(entryCount);
        const char *grams = data + header->offset[Grams];
        for (std::uint32_t r : rows)
            populate(header->offset[Grams] + r * rowBytes, header->offset[Grams] + (r + 1) * rowBytes);
        // Takes 64 blocks at a time: a bit that survives the AND over all rows marks a block that
        // may match. The three-byte pieces need not stand together there, so the scan below still
        // has to confirm each one.
        for (std::uint32_t w = 0; w < rowBytes / 8; ++w) {
            std::uint64_t bits = ~std::uint64_t(0);
            for (std::uint32_t r : rows) {
                std::uint64_t word;
                std::memcpy(&word, grams + r * rowBytes + std::uint64_t(w) * 8, sizeof word);
                bits &= word;
                if (!bits)
                    break;
            }
            // Clears the lowest set bit on each turn, so blocks come out in rising order.
            for (; bits; bits &= bits - 1) {
                const std::uint32_t block = w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                // Bits beyond the last block merely fill up the row's final word.
                if (block >= blocks)
                    break;
                // Neighbouring blocks join into one run: blocks 4, 5 and 9 give {4, 6} and {9,
                // 10}.
                if (!runs.empty() && runs.back().second == block)
                    ++runs.back().second;
                else
                    runs.push_back({block, block + 1});
            }
        }
    } else {
        // One or two bytes contain no three-byte sequence to look up, so all blocks are scanned.
        runs.push_back({0, blocks});
    }
    // Cut into pieces the threads take in turn, and printed in turn.
    constexpr std::uint32_t piece = 32; // blocks
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    std::uint64_t bytes = 0;
    for (auto [from, to] : runs) {
        // A run of 70 blocks becomes pieces of 32, 32 and 6.
        for (std::uint32_t at = from; at < to; at += std::min(piece, to - at)) {
            const std::uint32_t end = at + std::min(piece, to - at);
            pieces.push_back({at, end});
            // The min() keeps the difference from wrapping when damaged block starts run
            // backwards.
            bytes += blockStart(end) - std::min(blockStart(at), blockStart(end));
        }
    }
    if (pieces.empty())
        return finish(false);

    // The text's byte that is rarest in names is looked for first.
    std::size_t anchor = 0;
    // For "maze" the values are 47, 58, 35 and 60, so the search looks for 'z' and steps back two
    // bytes to test the whole text.
    for (std::size_t i = 1; i < folded.size(); ++i)
        if (commonness(folded[i]) < commonness(folded[anchor]))
            anchor = i;

    // The result of one piece, kept until all pieces before it have been printed.
    struct Slot {
        std::string out;
        std::size_t count = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> lines; // with a delta: each line's time and end
        bool done = false;
    };
    std::vector<Slot> slots(pieces.size());
    // Guards the slots, `printed` and nextExtra, and is held while the sink runs, so the sink is
    // not entered by two threads at once.
    std::mutex lock;
    std::condition_variable advanced;
    std::size_t printed = 0; // pieces handed to the sink, in order
    std::atomic<std::size_t> nextPiece{0};
    std::atomic<bool> stop{false};
    // A thread costs about as much as scanning a megabyte.
    const unsigned threads = static_cast<unsigned>(
            std::min<std::uint64_t>({walkThreads(), pieces.size(), std::max<std::uint64_t>(bytes >> 20, 1)}));
    // Limits how much finished output piles up in memory while an earlier piece or the sink is
    // slow.
    const std::size_t ahead = std::size_t(threads) * 4; // pieces done before their turn to print

    const Original *originals = reinterpret_cast<const Original *>(data + header->offset[Originals]);
    const Original *originalsEnd = originals + header->originalCount;

    // What every path printed begins with: a damaged index may link a folder
    // of the run below `path` to a parent outside it, or give it a name no
    // folder has (empty, hidden, "..", or holding a NUL).
    const std::string prefix = path == "/" ? path : path + "/";
    auto unsound = [&](std::string_view folderPath) {
        if (folderPath.compare(0, prefix.size(), prefix) != 0)
            return true;
        // Keeps the slash that ends the prefix, so the first name below `path` is also caught by
        // the searches for "//" and "/.".
        const std::string_view below = folderPath.substr(prefix.size() - 1); // from its "/"
        return below.find('\0') != std::string_view::npos || below.find("//") != std::string_view::npos
                || below.find("/.") != std::string_view::npos;
    };
    auto work = [&] {
        // Matches in a row often share a folder; its path and the two verdicts on it are worked
        // out again only when the folder changes.
        std::uint32_t cachedFolder = none;
        std::string cachedPath;
        bool cachedHasLine = false, cachedUnsound = false;
        for (std::size_t p; !stop && (p = nextPiece.fetch_add(1)) < pieces.size();) {
            {
                std::unique_lock guard(lock);
                // The thread holding the next piece to print passes at once, because `ahead` is at
                // least 4, so the threads cannot all end up waiting for each other.
                advanced.wait(guard, [&] { return stop || p < printed + ahead; });
            }
            if (stop)
                break;
            std::string out;
            std::size_t count = 0;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
            const auto [b0, b1] = pieces[p];
            std::uint32_t k = b0 * blockEntries;
            const std::uint32_t kEnd = std::min(b1 * blockEntries, entryCount);
            const std::uint64_t from = blockStart(b0);
            // Never less than `from`, so a damaged block start gives an empty range, not a
            // negative one.
            const std::uint64_t to = std::max(from, blockStart(b1));
            populate(header->offset[Entries] + std::uint64_t(k) * sizeof(Entry),
                     header->offset[Entries] + std::uint64_t(kEnd) * sizeof(Entry));
            populate(header->offset[Texts] + from, header->offset[Texts] + to);
            const char *cursor = texts + from; // always at the start of entry k's text
            const char *end = texts + to;
            auto emit = [&](const char *start, const char *nameEnd) {
                const Entry &en = entries[k];
                // Tested first because it is cheap: entries outside the subtree, or replaced by
                // the delta, cost no path building.
                if (en.folder >= topEnd || en.folder < top || (!masked.empty() && masked[en.folder]))
                    return;
                std::string_view name(start, static_cast<std::size_t>(nameEnd - start));
                // The scan ran over the folded text; what is printed is the original name where
                // one is stored.
                if (originals != originalsEnd) {
                    const Original *it = std::lower_bound(
                            originals, originalsEnd, k, [](const Original &o, std::uint32_t v) { return o.entry < v; });
                    if (it != originalsEnd && it->entry == k) {
                        const std::uint64_t n = header->size[OriginalNames];
                        if (it->nameOffset > n || it->nameSize > n - it->nameOffset)
                            return;
                        name = {data + header->offset[OriginalNames] + it->nameOffset, it->nameSize};
                    }
                }
                if (en.folder != cachedFolder) {
                    cachedFolder = en.folder;
                    cachedPath = folderPath(en.folder);
                    if (cachedPath != "/")
                        cachedPath.push_back('/');
                    cachedHasLine = cachedPath.find('\n') != std::string::npos;
                    cachedUnsound = unsound(cachedPath);
                }
                if (cachedUnsound)
                    return;
                // Names that no folder entry can have, or that are hidden, point to a damaged
                // index and are dropped, so that they cannot change the path printed.
                if (name.empty() || name[0] == '.' || name.find('/') != std::string_view::npos
                    || name.find('\0') != std::string_view::npos)
                    return;
                if (sep == '\n' && (cachedHasLine || name.find('\n') != std::string_view::npos))
                    return;
                out.append(cachedPath).append(name).push_back(sep);
                ++count;
                // Needed for merging alone, so it is skipped when the delta has no matches.
                if (!extras.empty())
                    lines.push_back({en.time, static_cast<std::uint32_t>(out.size())});
            };
            // Every step moves the cursor past at least one NUL, or ends.
            while (cursor < end && k < kEnd && !stop) {
                const char *start = cursor;
                // An empty search text matches every entry, and the loop then goes through them
                // one by one.
                if (!folded.empty()) {
                    const char *hit = nullptr;
                    // Starts at `anchor` bytes in, since a match whose rare byte lay earlier would
                    // begin before the cursor.
                    for (const char *q = cursor + anchor; q < end;) {
                        q = findByte(q, end, folded[anchor]);
                        if (!q)
                            break;
                        const char *s = q - anchor;
                        // The length test comes first, as equalFolded() reads that many bytes
                        // without checking.
                        if (static_cast<std::size_t>(end - s) >= folded.size() && equalFolded(s, folded)) {
                            hit = s;
                            break;
                        }
                        ++q;
                    }
                    if (!hit)
                        break;
                    // The entry of the hit: the texts before it in this piece.
                    const std::size_t skipped = static_cast<std::size_t>(std::count(cursor, hit, '\0'));
                    // More texts than entries left means the two sections disagree, and the rest
                    // of the piece is given up.
                    if (skipped >= kEnd - k)
                        break;
                    // Each NUL passed is one entry without a match: a hit behind two NULs belongs
                    // to entry k + 2, whose text starts after the second.
                    k += static_cast<std::uint32_t>(skipped);
                    if (skipped) {
                        const void *last = ::memrchr(cursor, 0, static_cast<std::size_t>(hit - cursor));
                        start = static_cast<const char *>(last) + 1;
                    }
                    start = std::min(start, hit);
                }
                const void *nul = std::memchr(start, 0, static_cast<std::size_t>(end - start));
                const char *nameEnd = nul ? static_cast<const char *>(nul) : end;
                emit(start, nameEnd);
                // Goes on after this entry's NUL, so a name holding the text twice is printed
                // once.
                cursor = nameEnd + 1;
                ++k;
            }
            std::unique_lock guard(lock);
            slots[p].out = std::move(out);
            slots[p].count = count;
            slots[p].lines = std::move(lines);
            slots[p].done = true;
            // Whoever completes the next piece to print prints it, and any
            // done after it, with the delta's matches that come first.
            while (printed < pieces.size() && slots[printed].done) {
                Slot &slot = slots[printed];
                if (!stop && nextExtra < extras.size() && slot.count) {
                    std::string merged;
                    std::size_t n = 0, lineStart = 0;
                    for (const auto &[time, lineEnd] : slot.lines) {
                        const std::string_view line(slot.out.data() + lineStart, lineEnd - lineStart);
                        // The line is compared without its separator, as the delta's paths have
                        // none.
                        n += extrasBefore(time, line.substr(0, line.size() - 1), false, merged);
                        merged.append(line);
                        ++n;
                        lineStart = lineEnd;
                    }
                    slot.out.swap(merged);
                    slot.count = n;
                }
                // A sink that returns false ends the search: the other threads see `stop` at their
                // next check and hand over nothing more.
                if (!stop && slot.count && !sink(slot.out, slot.count))
                    stop = true;
                // Swapping with an empty string frees the memory, which clear() need not do.
                std::string().swap(slot.out);
                std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(slot.lines);
                // Advances after a stop too, so the loop passes over the finished pieces without
                // printing them.
                ++printed;
            }
            // Wakes the threads held back by `ahead`, and those that must notice `stop`.
            advanced.notify_all();
        }
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread works as well.
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (auto &t : pool)
            t.join();
    }
    // All workers have ended, so the rest of the delta's matches can be handed on without the
    // lock.
    return finish(stop);
}
