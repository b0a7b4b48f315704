// libFuzzer target for the name index reader: random bodies behind a valid
// header, as a query sees a file damaged after it was written (a query checks
// the header and the layout, not the digests of the contents). Beyond "no
// crash" it asserts that every search ends (libFuzzer's -timeout), prints no
// more paths than the index holds entries, and prints only absolute paths
// below the folder searched, each a whole record: no separator, NUL, empty
// name or hidden name (never indexed, and "." or ".." would name another
// folder) inside. The keeper's reading of the layout (listings, names, folder
// paths) must stay within the file too.
//
// Input: a few bytes choose the counts and sizes of the sections, flags and
// the search text; the rest fills the sections in order (zeros once it runs
// out). With the "shaped" flag the folder and entry numbers are brought into
// range, so that the search reaches the names instead of stopping at the
// first bounds check.
#include "libexec/NameFold.h"
#include "libexec/NameIndex.h"
#include "libexec/NameIndexFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace NameIndexFormat;

namespace {

[[noreturn]] void fail(const char *what, std::string_view detail = {})
{
    std::fprintf(stderr, "property broken: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::string folderOfFiles()
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/name-index-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        fail("cannot make a temporary folder");
    return pattern;
}

struct Stream {
    const std::uint8_t *p;
    std::size_t left;
    std::uint8_t byte() { return left ? (--left, *p++) : 0; }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= std::uint32_t(byte()) << (8 * i);
        return v;
    }
    void fill(char *to, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            to[i] = static_cast<char>(byte());
    }
};

std::uint64_t padded(std::uint64_t n)
{
    return (n + 7) / 8 * 8;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const std::string folder = folderOfFiles();
    static const std::string file = folder + "/names.idx";
    static const std::string root = "/h";

    Stream in{data, size};
    const std::uint32_t folders = 1 + in.byte() % 16;
    const std::uint32_t entries = (in.byte() | std::uint32_t(in.byte()) << 8) % 2048;
    const std::uint32_t originals = in.byte() % 8;
    const std::uint8_t flags = in.byte();
    const bool shaped = flags & 1, allGrams = flags & 2, nul = flags & 4, everything = flags & 8, inner = flags & 16;
    const std::uint64_t folderNamesSize = in.byte();
    const std::uint64_t originalNamesSize = in.byte();
    const std::uint64_t textsSize = (in.byte() | std::uint32_t(in.byte()) << 8) % 8192;
    std::string text;
    for (int n = in.byte() % 5; n > 0; --n)
        text.push_back(static_cast<char>(in.byte()));

    std::uint64_t sizes[sectionCount] = {};
    sizes[Root] = root.size();
    sizes[Folders] = folders * sizeof(Folder);
    sizes[FolderNames] = folderNamesSize;
    sizes[Entries] = entries * sizeof(Entry);
    sizes[Texts] = textsSize;
    sizes[BlockStarts] = (blockCount(entries) + 1) * sizeof(std::uint32_t);
    sizes[Originals] = originals * sizeof(Original);
    sizes[OriginalNames] = originalNamesSize;
    sizes[Grams] = std::uint64_t(gramRows) * gramRowBytes(entries);
    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.version = version;
    h.headerSize = sizeof(Header);
    h.folderCount = folders;
    h.entryCount = entries;
    h.originalCount = originals;
    std::uint64_t at = sizeof(Header);
    for (int i = 0; i < sectionCount; ++i) {
        h.offset[i] = at;
        h.size[i] = sizes[i];
        at += padded(sizes[i]);
    }
    h.fileSize = at;
    std::vector<char> bytes(at, 0);
    std::memcpy(bytes.data() + h.offset[Root], root.data(), root.size());
    for (int i = Folders; i < Grams; ++i)
        in.fill(bytes.data() + h.offset[i], sizes[i]);
    // The grams: every block a candidate, or bits from the input.
    if (allGrams)
        std::memset(bytes.data() + h.offset[Grams], 0xFF, sizes[Grams]);
    else if (in.left)
        for (std::uint64_t i = 0; i < sizes[Grams]; i += in.left)
            std::memcpy(bytes.data() + h.offset[Grams] + i, in.p, std::min<std::uint64_t>(in.left, sizes[Grams] - i));
    if (shaped) {
        auto *fs = reinterpret_cast<Folder *>(bytes.data() + h.offset[Folders]);
        for (std::uint32_t i = 0; i < folders; ++i) {
            fs[i].parent = i == 0 ? none : fs[i].parent % i;
            fs[i].subtreeEnd = i + 1 + fs[i].subtreeEnd % (folders - i);
            fs[i].nameOffset %= folderNamesSize + 1;
            fs[i].nameSize %= folderNamesSize + 2;
        }
        auto *es = reinterpret_cast<Entry *>(bytes.data() + h.offset[Entries]);
        for (std::uint32_t e = 0; e < entries; ++e)
            es[e].folder %= folders + 1;
        auto *starts = reinterpret_cast<std::uint32_t *>(bytes.data() + h.offset[BlockStarts]);
        for (std::uint64_t b = 0; b <= blockCount(entries); ++b)
            starts[b] %= static_cast<std::uint32_t>(textsSize + 2);
        auto *os = reinterpret_cast<Original *>(bytes.data() + h.offset[Originals]);
        for (std::uint32_t o = 0; o < originals; ++o) {
            os[o].entry %= entries + 1;
            os[o].nameOffset %= originalNamesSize + 1;
            os[o].nameSize %= originalNamesSize + 2;
        }
    }
    std::uint64_t digests[sectionCount] = {};
    for (int i = 0; i < End; ++i)
        digests[i] = XXH3_64bits(bytes.data() + h.offset[i], h.offset[i + 1] - h.offset[i]);
    h.bodyHash = XXH3_64bits(digests, sizeof digests);
    h.headerHash = 0;
    h.headerHash = XXH3_64bits(&h, sizeof h);
    std::memcpy(bytes.data(), &h, sizeof h);

    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        fail("cannot write the index file");
    ::close(fd);

    const auto reader = NameIndex::Reader::open(
            file, root, everything ? NameIndex::Reader::Check::Everything : NameIndex::Reader::Check::Structure);
    if (!reader)
        fail("a well-formed index was refused");

    // Below a folder as a caller names it: a clean absolute path (the
    // damaged name of folder 1 may not make one).
    std::string below = inner && folders > 1 ? reader->folderPath(1) : root;
    if (below.find('\0') != std::string::npos || below.find("//") != std::string::npos
        || below.find("/.") != std::string::npos || below.back() == '/')
        below = root;
    const char separator = nul ? '\0' : '\n';
    std::mutex lock;
    std::size_t printed = 0;
    const bool covered = reader->search(
            below, NameFold::fold(text),
            [&](std::string_view lines, std::size_t n) {
                std::lock_guard guard(lock);
                std::size_t records = 0;
                for (std::size_t from = 0; from < lines.size(); ++records) {
                    const std::size_t end = lines.find(separator, from);
                    if (end == std::string_view::npos)
                        fail("a record without its separator", lines.substr(from));
                    const std::string_view path = lines.substr(from, end - from);
                    const std::string prefix = below == "/" ? below : below + "/";
                    if (path.compare(0, prefix.size(), prefix) != 0)
                        fail("a path outside the folder searched", path);
                    const std::string_view name = path.substr(path.rfind('/') + 1);
                    if (name.empty() || path.find('\0') != std::string_view::npos
                        || path.find("//") != std::string_view::npos || path.find("/.") != std::string_view::npos
                        || (path.find('\n') != std::string_view::npos && separator == '\n'))
                        fail("a path that is not one whole record", path);
                    from = end + 1;
                }
                if (records != n)
                    fail("the count of paths does not match the paths");
                printed += n;
                if (printed > entries)
                    fail("more paths than entries");
                return true;
            },
            nul ? NameIndex::Separator::Nul : NameIndex::Separator::Line);
    (void)covered;

    // What the keeper reads before reusing an index it has checked in full.
    if (everything) {
        const NameIndex::Reader::Listings listings = reader->listings();
        for (std::uint32_t e = 0; e < entries; ++e)
            (void)reader->entryName(e, listings);
        for (std::uint32_t f = 0; f < folders; ++f)
            (void)reader->folderPath(f).size();
    }
    return 0;
}
