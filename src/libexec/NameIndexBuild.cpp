#include "libexec/NameIndex.h"

#include "libexec/DirReader.h"
#include "libexec/NameFold.h"
#include "libexec/WorkQueue.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
// Inlined: the search program loads no library it can do without.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <unordered_map>

using namespace NameIndexFormat;

namespace {

struct Node {
    std::string name;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
    std::uint32_t old = none; // the same folder in the previous index
    bool reused = false;
    std::string names;                           // read afresh: the names, each followed by NUL
    std::vector<bool> isFolder;                  // read afresh: per name
    std::vector<std::unique_ptr<Node>> children; // its folders, in entry order
    std::uint32_t index = 0;
    std::uint32_t subtreeEnd = 0;
    std::uint32_t entry = none;
};

struct Task {
    Node *node;
    std::string path;
};

// Appends to one section of the file at a known offset, keeping its digest.
class Section {
public:
    Section(int fd, std::uint64_t offset) : fd(fd), offset(offset), state(XXH3_createState())
    {
        buffer.reserve(capacity);
        XXH3_64bits_reset(state);
    }
    ~Section() { XXH3_freeState(state); }
    Section(const Section &) = delete;
    Section &operator=(const Section &) = delete;
    void put(const void *bytes, std::size_t n)
    {
        buffer.append(static_cast<const char *>(bytes), n);
        if (buffer.size() >= capacity)
            flush();
    }
    bool flush()
    {
        write(buffer.data(), buffer.size());
        buffer.clear();
        return !failed;
    }
    // Writes a large block as it is, without copying it into the buffer.
    bool putLarge(const void *bytes, std::size_t n)
    {
        flush();
        write(static_cast<const char *>(bytes), n);
        return !failed;
    }
    std::uint64_t size() const { return written + buffer.size(); }
    std::uint64_t digest() const { return XXH3_64bits_digest(state); }

    bool failed = false;

private:
    void write(const char *bytes, std::size_t size)
    {
        XXH3_64bits_update(state, bytes, size);
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            done += static_cast<std::size_t>(n);
            offset += static_cast<std::uint64_t>(n);
            written += static_cast<std::uint64_t>(n);
        }
    }

    static constexpr std::size_t capacity = 1 << 20;
    int fd;
    std::uint64_t offset;
    std::uint64_t written = 0;
    std::string buffer;
    XXH3_state_t *state;
};

bool mkdirs(const std::string &folder)
{
    for (std::size_t at = 1; at != std::string::npos;) {
        at = folder.find('/', at + 1);
        const std::string step = folder.substr(0, at);
        if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

} // namespace

bool NameIndex::build(const std::string &root, const std::string &file, bool reuse, BuildStats *stats,
                      std::string *error, FileStamp *checked)
{
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return false;
    };
    std::unique_ptr<Reader> previous = reuse ? Reader::open(file, root, Reader::Check::Everything, checked) : nullptr;
    if (checked)
        *checked = previous ? previous->stamp() : FileStamp{};

    // A folder changed within the same clock tick as its reading could keep
    // its time: folders that recent are marked to be read again next time.
    const auto started = std::chrono::system_clock::now();
    const std::int64_t trustBefore =
            std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count() - 2;

    Node top;
    top.old = previous ? 0 : none;
    std::atomic<std::size_t> foldersRead{0};
    std::atomic<std::size_t> foldersSeen{0};
    WorkQueue<Task> queue(walkThreads());
    queue.add({&top, root});
    auto visit = [&](Task &task, std::vector<Task> &spawned) {
        thread_local DirReader reader;
        Node &node = *task.node;
        const bool isRoot = &node == &top;
        ++foldersSeen;
        struct stat st;
        const int statted = isRoot ? ::stat(task.path.c_str(), &st) : ::lstat(task.path.c_str(), &st);
        if (statted != 0 || !S_ISDIR(st.st_mode))
            return;
        if (st.st_mtim.tv_sec < trustBefore) {
            node.mtimeSec = st.st_mtim.tv_sec;
            node.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
        }
        if (node.old != none) {
            const Folder &was = previous->folder(node.old);
            if ((was.mtimeSec != 0 || was.mtimeNsec != 0) && was.mtimeSec == st.st_mtim.tv_sec
                && was.mtimeNsec == static_cast<std::uint32_t>(st.st_mtim.tv_nsec)) {
                node.reused = true;
                // Its folders, in entry order: in preorder each one's subtree
                // ends where the next one begins.
                const std::uint32_t end = std::min(was.subtreeEnd, previous->folderCount());
                for (std::uint32_t c = node.old + 1; c < end;) {
                    const Folder &sub = previous->folder(c);
                    auto child = std::make_unique<Node>();
                    child->name = previous->name(previous->entry(sub.entry));
                    child->old = c;
                    c = sub.subtreeEnd > c ? sub.subtreeEnd : end;
                    spawned.push_back({child.get(), task.path + "/" + child->name});
                    node.children.push_back(std::move(child));
                }
                return;
            }
        }
        ++foldersRead;
        std::unordered_map<std::string_view, std::uint32_t> oldFolders;
        bool oldFoldersMapped = false;
        const bool readable = reader.read(task.path, isRoot, [&](std::string_view name, DirReader::Kind kind) {
            if (name[0] == '.')
                return; // hidden: not indexed
            node.names.append(name).push_back('\0');
            node.isFolder.push_back(kind == DirReader::Kind::Folder);
            if (kind != DirReader::Kind::Folder)
                return;
            auto child = std::make_unique<Node>();
            child->name = name;
            if (node.old != none) {
                if (!oldFoldersMapped) {
                    oldFoldersMapped = true;
                    const Folder &was = previous->folder(node.old);
                    for (std::uint32_t e = was.firstEntry; e < was.firstEntry + was.entryCount; ++e) {
                        const Entry &en = previous->entry(e);
                        if (en.child != none)
                            oldFolders.emplace(previous->name(en), en.child);
                    }
                }
                if (auto it = oldFolders.find(child->name); it != oldFolders.end())
                    child->old = it->second;
            }
            node.children.push_back(std::move(child));
        });
        if (!readable)
            node.mtimeSec = 0, node.mtimeNsec = 0; // try again next time
        for (auto &child : node.children)
            spawned.push_back({child.get(), task.path + "/" + child->name});
    };
    // Folders are taken in runs from a local stack, handing work back to the
    // shared queue only when the run grows or ends: most folders cost one
    // stat, far less than a trip through the queue's lock.
    queue.run([&](Task &task, std::vector<Task> &spawned) {
        std::vector<Task> local{std::move(task)};
        for (int done = 0; !local.empty() && done < 1024; ++done) {
            Task next = std::move(local.back());
            local.pop_back();
            visit(next, local);
            if (local.size() > 64) {
                const auto half = local.begin() + static_cast<std::ptrdiff_t>(local.size() / 2);
                std::move(local.begin(), half, std::back_inserter(spawned));
                local.erase(local.begin(), half);
            }
        }
        std::move(local.begin(), local.end(), std::back_inserter(spawned));
    });

    if (previous && foldersRead == 0 && foldersSeen == previous->folderCount()) {
        if (stats) {
            *stats = {};
            stats->folders = foldersSeen;
            stats->entries = previous->entryCount();
        }
        return true; // nothing changed
    }
    if (previous)
        previous->release();

    // Number the folders in preorder and size the sections.
    std::uint32_t folderCount = 0;
    std::uint64_t entryCount = 0;
    std::uint64_t namesSize = 0;
    {
        std::vector<std::pair<Node *, bool>> stack{{&top, false}};
        while (!stack.empty()) {
            auto [node, done] = stack.back();
            stack.pop_back();
            if (done) {
                node->subtreeEnd = folderCount;
                continue;
            }
            node->index = folderCount++;
            if (node->reused) {
                const Folder &was = previous->folder(node->old);
                entryCount += was.entryCount;
                for (std::uint32_t e = was.firstEntry; e < was.firstEntry + was.entryCount; ++e)
                    namesSize += previous->entry(e).nameSize;
            } else {
                entryCount += node->isFolder.size();
                namesSize += node->names.size() - node->isFolder.size();
            }
            stack.push_back({node, true});
            for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
                stack.push_back({it->get(), false});
        }
    }
    if (stats) {
        stats->folders = folderCount;
        stats->entries = entryCount;
        stats->foldersRead = foldersRead;
        stats->written = false;
    }
    if (entryCount >= none || namesSize >= none) {
        errno = EFBIG;
        return fail("Too many names to index");
    }

    const std::size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    if (!mkdirs(folder))
        return fail("Cannot make " + folder);
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // 0600: the owner's only
    if (fd < 0)
        return fail("Cannot write " + folder);
    const Reader *old = previous.get();

    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.version = version;
    h.headerSize = sizeof(Header);
    h.folderCount = folderCount;
    h.entryCount = static_cast<std::uint32_t>(entryCount);
    h.rootOffset = sizeof(Header);
    h.rootSize = root.size();
    h.foldersOffset = (h.rootOffset + h.rootSize + 7) / 8 * 8;
    h.entriesOffset = h.foldersOffset + std::uint64_t(folderCount) * sizeof(Folder);
    h.namesOffset = h.entriesOffset + entryCount * sizeof(Entry);
    h.namesSize = namesSize;
    h.foldedOffset = h.namesOffset + namesSize;

    Section rootSection(fd, h.rootOffset), folders(fd, h.foldersOffset), entries(fd, h.entriesOffset),
            names(fd, h.namesOffset), foldedNames(fd, h.foldedOffset);
    rootSection.put(root.data(), root.size());
    rootSection.put("\0\0\0\0\0\0\0", h.foldersOffset - h.rootOffset - h.rootSize);

    std::uint32_t nextEntry = 0;
    std::uint32_t nameAt = 0;
    std::uint32_t foldedAt = 0;
    std::vector<std::pair<Node *, std::uint32_t>> stack{{&top, none}};
    auto addEntry = [&](std::string_view name, std::string_view folded, Node *child) {
        Entry en{nameAt, foldedAt, child ? child->index : none, static_cast<std::uint16_t>(name.size()),
                 static_cast<std::uint16_t>(std::min<std::size_t>(folded.size(), 0xFFFF))};
        folded = folded.substr(0, en.foldedSize);
        if (child)
            child->entry = nextEntry;
        entries.put(&en, sizeof en);
        names.put(name.data(), name.size());
        foldedNames.put(folded.data(), folded.size());
        foldedNames.put("", 1);
        nameAt += en.nameSize;
        foldedAt += en.foldedSize + 1u;
        ++nextEntry;
    };
    while (!stack.empty()) {
        auto [node, parent] = stack.back();
        stack.pop_back();
        Folder fo{parent, node->entry, nextEntry, 0, node->subtreeEnd, node->mtimeNsec, node->mtimeSec};
        std::size_t child = 0;
        if (node->reused) {
            const Folder &was = old->folder(node->old);
            for (std::uint32_t e = was.firstEntry; e < was.firstEntry + was.entryCount; ++e) {
                const Entry &en = old->entry(e);
                Node *sub = en.child != none && child < node->children.size() ? node->children[child++].get() : nullptr;
                addEntry(old->name(en), old->folded(en), sub);
            }
        } else {
            std::size_t at = 0;
            for (bool isFolder : node->isFolder) {
                const std::size_t end = node->names.find('\0', at);
                const std::string_view name(node->names.data() + at, end - at);
                addEntry(name, NameFold::fold(name), isFolder ? node->children[child++].get() : nullptr);
                at = end + 1;
            }
            std::string().swap(node->names);
        }
        fo.entryCount = nextEntry - fo.firstEntry;
        folders.put(&fo, sizeof fo);
        if (old && (node->index & 4095) == 4095)
            old->release();
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back({it->get(), node->index});
    }
    bool ok = true;
    for (Section *s : {&rootSection, &folders, &entries, &names, &foldedNames})
        ok = s->flush() && ok;
    h.foldedSize = foldedNames.size();
    // The names are no longer held: the grams, read back from the folded
    // names as written, never add to them in memory.
    previous.reset();
    top.children.clear();
    ::malloc_trim(0);
    const std::uint64_t rowWords = gramRowBytes(entryCount) / 8;
    std::vector<std::uint64_t> grams(std::size_t(gramRows) * rowWords);
    {
        std::string chunk;
        std::size_t carried = 0; // the start of a name cut by the previous chunk
        std::uint32_t entry = 0;
        for (std::uint64_t at = 0; ok && at < h.foldedSize;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(1 << 20, h.foldedSize - at));
            chunk.resize(carried + n);
            for (std::size_t done = 0; done < n;) {
                const ssize_t got = ::pread(fd, chunk.data() + carried + done, n - done,
                                            static_cast<off_t>(h.foldedOffset + at + done));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    ok = false;
                    break;
                }
                done += static_cast<std::size_t>(got);
            }
            at += n;
            std::size_t start = 0;
            for (std::size_t end; ok && (end = chunk.find('\0', start)) != std::string::npos;
                 start = end + 1, ++entry) {
                const std::uint32_t block = entry / gramBlockEntries;
                for (std::size_t i = start; i + 3 <= end; ++i)
                    grams[gramRow(chunk.data() + i) * rowWords + block / 64] |= std::uint64_t(1) << (block % 64);
            }
            chunk.erase(0, start);
            carried = chunk.size();
        }
        ok = ok && entry == entryCount;
    }
    h.gramsOffset = h.foldedOffset + h.foldedSize;
    h.gramsSize = grams.size() * sizeof(std::uint64_t);
    Section gramSection(fd, h.gramsOffset);
    ok = gramSection.putLarge(grams.data(), h.gramsSize) && ok;
    std::vector<std::uint64_t>().swap(grams);
    h.fileSize = h.gramsOffset + h.gramsSize;
    const std::uint64_t digests[6] = {rootSection.digest(), folders.digest(),     entries.digest(),
                                      names.digest(),       foldedNames.digest(), gramSection.digest()};
    h.bodyHash = XXH3_64bits(digests, sizeof digests);
    h.headerHash = 0;
    h.headerHash = XXH3_64bits(&h, sizeof h);
    ok = ok && ::pwrite(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    // On disk before it replaces the old one: a crash leaves one or the other.
    ok = ok && ::fsync(fd) == 0;
    const int savedErrno = errno;
    if (!ok || ::rename(temporary.c_str(), file.c_str()) != 0) {
        const int code = ok ? errno : savedErrno;
        ::close(fd);
        ::unlink(temporary.c_str());
        errno = code;
        return fail("Cannot write " + file);
    }
    // The stamp of what was written, taken from the descriptor (after the
    // rename, which changes the change time): another writer's file, renamed
    // in meanwhile, has another inode and is checked in full.
    struct stat written;
    if (checked)
        *checked = ::fstat(fd, &written) == 0 ? NameIndex::stampOf(written) : FileStamp{};
    ::close(fd);
    if (stats)
        stats->written = true;
    return true;
}
