#include "libexec/NameIndex.h"

#include "libexec/WorkQueue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
// Inlined: the search program loads no library it can do without.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace NameIndexFormat;

namespace {

bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return offset <= size && length <= size - offset;
}

} // namespace

std::string NameIndex::defaultFile()
{
    std::string cache;
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/')
        cache = xdg;
    else if (const char *home = std::getenv("HOME"); home && *home)
        cache = std::string(home) + "/.cache";
    else
        cache = "/tmp";
    return cache + "/orvane/names.idx";
}

NameIndex::FileStamp NameIndex::stampOf(const struct stat &st)
{
    return {st.st_dev,         st.st_ino,          static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec,
            st.st_ctim.tv_nsec};
}

std::unique_ptr<NameIndex::Reader> NameIndex::Reader::open(const std::string &file, const std::string &root,
                                                           Check check, const FileStamp *checked)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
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
    std::unique_ptr<Reader> reader(new Reader);
    reader->fileStamp = stampOf(st);
    if (checked && *checked == reader->fileStamp)
        check = Check::Structure;
    reader->data = static_cast<const char *>(map);
    reader->size = size;

    Header h;
    std::memcpy(&h, map, sizeof h);
    const std::uint64_t storedHash = h.headerHash;
    h.headerHash = 0;
    if (std::memcmp(h.magic, magic, sizeof magic) != 0 || h.version != version || h.headerSize != sizeof(Header)
        || h.fileSize != size || XXH3_64bits(&h, sizeof h) != storedHash)
        return nullptr;
    // The sections tile the file exactly.
    if (h.rootOffset != sizeof(Header) || !within(h.rootOffset, h.rootSize, size) || h.folderCount == 0
        || h.folderCount == none || h.entryCount == none || h.foldersOffset != (h.rootOffset + h.rootSize + 7) / 8 * 8
        || h.entriesOffset != h.foldersOffset + std::uint64_t(h.folderCount) * sizeof(Folder)
        || h.namesOffset != h.entriesOffset + std::uint64_t(h.entryCount) * sizeof(Entry)
        || h.foldedOffset != h.namesOffset + h.namesSize || !within(h.foldedOffset, h.foldedSize, size)
        || h.gramsOffset != h.foldedOffset + h.foldedSize || h.gramsSize != gramRows * gramRowBytes(h.entryCount)
        || !within(h.gramsOffset, h.gramsSize, size) || h.gramsOffset + h.gramsSize != size)
        return nullptr;
    if (check == Check::Everything) {
        const std::uint64_t bounds[7] = {
                h.rootOffset, h.foldersOffset, h.entriesOffset, h.namesOffset, h.foldedOffset, h.gramsOffset, size};
        std::uint64_t digests[6];
        XXH3_state_t *state = XXH3_createState();
        for (int i = 0; i < 6; ++i) {
            XXH3_64bits_reset(state);
            // In windows given back after reading, so that checking a large
            // index does not make it all resident at once.
            constexpr std::uint64_t window = 8 << 20;
            for (std::uint64_t at = bounds[i]; at < bounds[i + 1]; at += window) {
                const std::uint64_t n = std::min(window, bounds[i + 1] - at);
                const std::uint64_t page = 4096;
                char *from = const_cast<char *>(reader->data) + at / page * page;
                const std::size_t span = static_cast<std::size_t>(reader->data + at + n - from);
                // Mapping a window in one go is far cheaper than a fault per page.
                ::madvise(from, span, MADV_POPULATE_READ);
                XXH3_64bits_update(state, reader->data + at, n);
                ::madvise(from, span, MADV_DONTNEED);
            }
            digests[i] = XXH3_64bits_digest(state);
        }
        XXH3_freeState(state);
        if (XXH3_64bits(digests, sizeof digests) != h.bodyHash)
            return nullptr;
    }
    reader->header = static_cast<const Header *>(map);
    reader->rootPath.assign(reader->data + h.rootOffset, h.rootSize);
    if (reader->rootPath != root)
        return nullptr;
    return reader;
}

NameIndex::Reader::~Reader()
{
    if (data)
        ::munmap(const_cast<char *>(data), size);
}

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

// The checksum has vouched for the contents; the bounds checks below keep a
// file damaged in a way it cannot see from leading a read astray.
const Folder &NameIndex::Reader::folder(std::uint32_t i) const
{
    static const Folder empty{none, none, 0, 0, 0, 0, 0};
    if (i >= header->folderCount)
        return empty;
    return reinterpret_cast<const Folder *>(data + header->foldersOffset)[i];
}

const Entry &NameIndex::Reader::entry(std::uint32_t i) const
{
    static const Entry empty{0, 0, none, 0, 0};
    if (i >= header->entryCount)
        return empty;
    return reinterpret_cast<const Entry *>(data + header->entriesOffset)[i];
}

std::string_view NameIndex::Reader::name(const Entry &e) const
{
    if (!within(e.nameOffset, e.nameSize, header->namesSize))
        return {};
    return {data + header->namesOffset + e.nameOffset, e.nameSize};
}

std::string_view NameIndex::Reader::folded(const Entry &e) const
{
    if (!within(e.foldedOffset, e.foldedSize, header->foldedSize))
        return {};
    return {data + header->foldedOffset + e.foldedOffset, e.foldedSize};
}

std::string NameIndex::Reader::folderPath(std::uint32_t f) const
{
    std::vector<std::string_view> parts;
    for (std::uint32_t depth = 0; f != 0 && f < header->folderCount && depth < 4096; ++depth) {
        const Folder &fo = folder(f);
        parts.push_back(name(entry(fo.entry)));
        f = fo.parent;
    }
    std::string path = rootPath == "/" ? std::string() : rootPath;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        path.append("/").append(*it);
    return path.empty() ? "/" : path;
}

std::uint32_t NameIndex::Reader::folderDepth(std::uint32_t f) const
{
    std::uint32_t depth = 0;
    while (f != 0 && f < header->folderCount && depth < 4096) {
        f = folder(f).parent;
        ++depth;
    }
    return depth;
}

bool NameIndex::Reader::findFolder(const std::string &path, std::uint32_t &index) const
{
    index = 0;
    if (path == rootPath)
        return true;
    const std::string prefix = rootPath == "/" ? rootPath : rootPath + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::size_t at = prefix.size();
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string_view part(path.data() + at, end - at);
        if (part.empty() || part[0] == '.')
            return false; // hidden folders are not indexed
        const Folder &fo = folder(index);
        std::uint32_t found = none;
        for (std::uint32_t e = fo.firstEntry; e < fo.firstEntry + fo.entryCount; ++e) {
            const Entry &en = entry(e);
            if (en.child != none && name(en) == part) {
                found = en.child;
                break;
            }
        }
        if (found == none || found <= index)
            return false;
        index = found;
        at = end + 1;
    }
    return true;
}

bool NameIndex::Reader::search(const std::string &path, const std::string &folded, const NameSink &sink) const
{
    std::uint32_t top;
    if (!findFolder(path, top))
        return false;
    const Folder &first = folder(top);
    const std::uint32_t end = std::min(first.subtreeEnd, header->folderCount);
    if (end <= top)
        return false;
    const Folder &last = folder(end - 1);
    const std::uint32_t entryBegin = first.firstEntry;
    const std::uint32_t entryEnd = std::min(last.firstEntry + last.entryCount, header->entryCount);
    if (entryBegin >= entryEnd)
        return true;

    const Entry *entries = reinterpret_cast<const Entry *>(data + header->entriesOffset);
    const Folder *folders = reinterpret_cast<const Folder *>(data + header->foldersOffset);
    auto folderOf = [&](std::uint32_t e) {
        const Folder *it = std::upper_bound(folders, folders + header->folderCount, e,
                                            [](std::uint32_t v, const Folder &f) { return v < f.firstEntry; });
        return static_cast<std::uint32_t>(it - folders) - 1;
    };
    auto entryAt = [&](std::uint64_t offset, std::uint32_t from, std::uint32_t to) {
        const Entry *it = std::upper_bound(entries + from, entries + to, offset,
                                           [](std::uint64_t v, const Entry &en) { return v < en.foldedOffset; });
        return static_cast<std::uint32_t>(it - entries) - 1;
    };
    // Maps the bytes [from, to) of the file in one go.
    auto populate = [&](std::uint64_t from, std::uint64_t to) {
        from = from / 4096 * 4096;
        if (from < to && to <= size)
            ::madvise(const_cast<char *>(data) + from, static_cast<std::size_t>(to - from), MADV_POPULATE_READ);
    };
    auto foldedEnd = [&](std::uint32_t e) {
        return e < header->entryCount ? std::min<std::uint64_t>(entries[e].foldedOffset, header->foldedSize)
                                      : header->foldedSize;
    };

    // The runs of entries that may hold the text: with three bytes or more,
    // only the blocks whose grams hold every three-byte sequence of it.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    if (folded.size() >= 3) {
        std::vector<std::uint32_t> rows;
        for (std::size_t i = 0; i + 3 <= folded.size(); ++i)
            rows.push_back(gramRow(folded.data() + i));
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        const std::uint64_t rowBytes = gramRowBytes(header->entryCount);
        const char *grams = data + header->gramsOffset;
        const std::uint32_t firstBlock = entryBegin / gramBlockEntries;
        const std::uint32_t lastBlock = (entryEnd - 1) / gramBlockEntries;
        for (std::uint32_t w = firstBlock / 64; w <= lastBlock / 64; ++w) {
            std::uint64_t bits = ~std::uint64_t(0);
            for (std::uint32_t r : rows) {
                std::uint64_t word;
                std::memcpy(&word, grams + r * rowBytes + std::uint64_t(w) * 8, sizeof word);
                bits &= word;
                if (!bits)
                    break;
            }
            for (; bits; bits &= bits - 1) {
                const std::uint32_t block = w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
                if (block < firstBlock || block > lastBlock)
                    continue;
                const std::uint32_t from = std::max(block * gramBlockEntries, entryBegin);
                const std::uint32_t to =
                        std::min(from / gramBlockEntries * gramBlockEntries + gramBlockEntries, entryEnd);
                if (!runs.empty() && runs.back().second == from)
                    runs.back().second = to;
                else
                    runs.push_back({from, to});
            }
        }
    } else {
        runs.push_back({entryBegin, entryEnd});
    }
    // Cut into pieces the threads take in turn.
    constexpr std::uint32_t piece = 16384;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
    for (auto [from, to] : runs) {
        for (std::uint32_t at = from; at < to; at += std::min(piece, to - at))
            pieces.push_back({at, at + std::min(piece, to - at)});
    }
    if (pieces.empty())
        return true;
    // The bytes to scan, estimated without reading the entries of every piece.
    std::uint64_t candidates = 0;
    for (auto [from, to] : pieces)
        candidates += to - from;
    const std::uint64_t bytes = candidates * (header->foldedSize / std::max<std::uint32_t>(header->entryCount, 1));

    // A page fault here costs as much as mapping dozens of pages in one
    // go: with many pieces, the entries and folded names spanning them are
    // mapped at once.
    bool mapped = false;
    {
        const std::uint32_t first = pieces.front().first;
        const std::uint32_t last = pieces.back().second;
        const std::uint64_t entriesFrom = header->entriesOffset + std::uint64_t(first) * sizeof(Entry);
        const std::uint64_t entriesTo =
                header->entriesOffset + std::uint64_t(std::min(last + 1, header->entryCount)) * sizeof(Entry);
        const std::uint64_t foldedSpan =
                std::uint64_t(foldedEnd(last)) - std::min<std::uint64_t>(entries[first].foldedOffset, foldedEnd(last));
        if ((entriesTo - entriesFrom + foldedSpan) / 4096 < pieces.size() * 100) {
            populate(entriesFrom, entriesTo);
            populate(header->foldedOffset + entries[first].foldedOffset, header->foldedOffset + foldedEnd(last));
            mapped = true;
        }
    }

    // With many names to scan, the byte of the text that is rarest in a
    // sample of them is searched for; a few blocks are searched with memmem.
    std::size_t rarest = 0;
    bool frequent = true; // the rarest byte still comes every few hundred bytes
    if (!folded.empty() && bytes > (1 << 20)) {
        std::uint32_t counts[256] = {};
        // The first 4 KiB of the first pieces, which are scanned first: a
        // search stopped early reads nothing more.
        for (std::size_t k = 0; k < 16 && k < pieces.size(); ++k) {
            const auto [from, to] = pieces[k];
            const std::uint64_t end = foldedEnd(to);
            const std::uint64_t at = std::min<std::uint64_t>(entries[from].foldedOffset, end);
            for (std::uint64_t i = at; i < std::min(end, at + 4096); ++i)
                ++counts[static_cast<unsigned char>(data[header->foldedOffset + i])];
        }
        for (std::size_t i = 1; i < folded.size(); ++i)
            if (counts[static_cast<unsigned char>(folded[i])] < counts[static_cast<unsigned char>(folded[rarest])])
                rarest = i;
        std::uint64_t sampled = 0;
        for (std::uint32_t c : counts)
            sampled += c;
        frequent = std::uint64_t(counts[static_cast<unsigned char>(folded[rarest])]) * 256 > sampled;
    }

    // A thread costs about as much as scanning a megabyte: a few blocks are
    // scanned by this one.
    const unsigned threads = static_cast<unsigned>(
            std::min<std::uint64_t>({walkThreads(), pieces.size(), std::max<std::uint64_t>(bytes >> 20, 1)}));
    std::atomic<std::size_t> nextPiece{0};
    std::atomic<bool> stop{false};
    // Each thread takes the next piece until none is left; matches are
    // handed on in batches.
    auto work = [&] {
        std::string out;
        std::size_t count = 0;
        std::size_t batch = 32;
        std::uint32_t cachedFolder = none;
        std::string cachedPath;
        auto emit = [&](std::uint32_t e) {
            const std::uint32_t f = folderOf(e);
            if (f != cachedFolder) {
                cachedFolder = f;
                cachedPath = folderPath(f);
                if (cachedPath != "/")
                    cachedPath.push_back('/');
            }
            out.append(cachedPath).append(name(entries[e])).push_back('\n');
            // The first lines go out at once; later ones in larger batches.
            if (++count >= batch || out.size() >= 65536) {
                batch = 512;
                if (!sink(out, count))
                    stop = true;
                out.clear();
                count = 0;
            }
        };
        for (std::size_t p; !stop && (p = nextPiece.fetch_add(1)) < pieces.size();) {
            const auto [from, to] = pieces[p];
            if (folded.empty()) {
                for (std::uint32_t e = from; e < to && !stop; ++e)
                    emit(e);
                continue;
            }
            const char *base = data + header->foldedOffset;
            const char *at = base + std::min<std::uint64_t>(entries[from].foldedOffset, header->foldedSize);
            const char *stopAt = base + foldedEnd(to);
            // A long piece is read whole: mapping it in one go is far cheaper
            // than a page fault at a time.
            if (!mapped && stopAt - at > 65536)
                populate(static_cast<std::uint64_t>(at - data), static_cast<std::uint64_t>(stopAt - data));
            // The text's rarest byte is found with memchr (vectorized), then
            // the whole text compared: cheaper than memmem, whose set-up is
            // paid again after every hit. When even that byte is frequent,
            // memmem's longer strides win.
            const std::size_t anchor = rarest;
            const char key = folded[anchor];
            const std::size_t n = folded.size();
            while (at < stopAt && !stop) {
                const char *hit = nullptr;
                if (frequent) {
                    hit = static_cast<const char *>(
                            ::memmem(at, static_cast<std::size_t>(stopAt - at), folded.data(), n));
                } else {
                    for (const char *p = at + anchor; p < stopAt;) {
                        p = static_cast<const char *>(std::memchr(p, key, static_cast<std::size_t>(stopAt - p)));
                        if (!p)
                            break;
                        const char *start = p - anchor;
                        if (static_cast<std::size_t>(stopAt - start) >= n
                            && std::memcmp(start, folded.data(), n) == 0) {
                            hit = start;
                            break;
                        }
                        ++p;
                    }
                }
                if (!hit)
                    break;
                const std::uint32_t e = entryAt(static_cast<std::uint64_t>(hit - base), from, to);
                if (e < from || e >= to)
                    break;
                emit(e);
                // On to the next name: one line per matching name.
                at = base + entries[e].foldedOffset + entries[e].foldedSize + 1;
            }
        }
        if (count && !stop)
            if (!sink(out, count))
                stop = true;
    };
    if (threads <= 1) {
        work();
    } else {
        std::vector<std::thread> pool;
        for (unsigned t = 1; t < threads; ++t)
            pool.emplace_back(work);
        work();
        for (auto &t : pool)
            t.join();
    }
    return true;
}
