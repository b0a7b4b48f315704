#include "libexec/NameIndex.h"

#include "libexec/DirReader.h"
#include "libexec/LeftOutFolders.h"
#include "libexec/NameFold.h"
#include "libexec/WorkQueue.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
// Inlined: the search program loads no library it can do without.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <numeric>
#include <unordered_set>

using namespace NameIndexFormat;

namespace {

struct Item {
    std::uint32_t nameOffset; // in the node's names
    std::uint16_t nameSize;
    bool isFolder;
    std::uint32_t time;
};

struct Node {
    std::string name;
    std::int64_t mtimeSec = 0;
    std::uint32_t mtimeNsec = 0;
    std::uint32_t old = none; // the same folder in the previous index
    bool reused = false;
    bool seen = false;      // found as a folder when the walk came to it
    std::uint32_t time = 0; // its own time as then (the previous index's may be older)
    std::string names;
    std::vector<Item> items;                     // in byte order of their names
    std::vector<std::unique_ptr<Node>> children; // its folders, in the same order
    std::uint32_t index = 0;

    std::string_view nameOf(const Item &item) const { return {names.data() + item.nameOffset, item.nameSize}; }
    void add(std::string_view name, bool isFolder, std::uint32_t time)
    {
        items.push_back(
                {static_cast<std::uint32_t>(names.size()), static_cast<std::uint16_t>(name.size()), isFolder, time});
        names.append(name);
    }
    // Sorts the items by name and makes a child for each folder among them,
    // taking its previous number from `oldFolder`.
    template <typename OldFolder>
    void arrange(OldFolder &&oldFolder)
    {
        std::sort(items.begin(), items.end(), [&](const Item &a, const Item &b) { return nameOf(a) < nameOf(b); });
        for (const Item &item : items) {
            if (!item.isFolder)
                continue;
            auto child = std::make_unique<Node>();
            child->name = nameOf(item);
            child->old = oldFolder(child->name);
            children.push_back(std::move(child));
        }
    }
};

struct Task {
    Node *node;
    std::string path;
};

// Appends to one section of the file at a known offset, keeping its digest.
class SectionWriter {
public:
    SectionWriter(int fd, std::uint64_t offset) : fd(fd), start(offset), offset(offset), state(XXH3_createState())
    {
        buffer.reserve(capacity);
        XXH3_64bits_reset(state);
    }
    ~SectionWriter() { XXH3_freeState(state); }
    SectionWriter(const SectionWriter &) = delete;
    SectionWriter &operator=(const SectionWriter &) = delete;
    void put(const void *bytes, std::size_t n)
    {
        buffer.append(static_cast<const char *>(bytes), n);
        if (buffer.size() >= capacity)
            flush();
    }
    // Pads the section to a multiple of 8 bytes and writes what is left.
    // Returns the size without the padding, or none when a write failed.
    std::uint64_t finish()
    {
        static const char zeros[8] = {};
        const std::uint64_t n = size();
        put(zeros, (8 - n % 8) % 8);
        flush();
        return failed ? ~std::uint64_t(0) : n;
    }
    std::uint64_t begin() const { return start; }
    std::uint64_t size() const { return written + buffer.size(); }
    std::uint64_t digest() const { return XXH3_64bits_digest(state); }

private:
    void flush()
    {
        write(buffer.data(), buffer.size());
        buffer.clear();
    }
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
    std::uint64_t start;
    std::uint64_t offset;
    std::uint64_t written = 0;
    bool failed = false;
    std::string buffer;
    XXH3_state_t *state;
};

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The entry numbers 0..n-1 ordered newest first, equal times in their
// (path) order: a stable radix sort on the time.
std::vector<std::uint32_t> newestFirst(const std::vector<std::uint32_t> &times)
{
    const std::size_t n = times.size();
    std::vector<std::uint32_t> order(n), other(n);
    std::iota(order.begin(), order.end(), 0u);
    for (int shift = 0; shift < 32; shift += 8) {
        std::size_t counts[257] = {};
        for (std::uint32_t i : order)
            ++counts[((~times[i]) >> shift & 0xFF) + 1];
        for (int b = 0; b < 256; ++b)
            counts[b + 1] += counts[b];
        for (std::uint32_t i : order)
            other[counts[(~times[i]) >> shift & 0xFF]++] = i;
        order.swap(other);
    }
    return order;
}

} // namespace

bool NameIndex::build(const std::string &root, const std::string &file, bool reuse, BuildStats *stats,
                      std::string *error, FileStamp *checked, const BuildOptions &options)
{
    auto fail = [&](const std::string &what) {
        if (error)
            *error = what + ": " + std::strerror(errno);
        return false;
    };
    if (!checkFolder(file, true, error))
        return false;
    std::unique_ptr<Reader> previous = reuse ? Reader::open(file, root, Reader::Check::Everything, checked) : nullptr;
    if (checked)
        *checked = previous ? previous->stamp() : FileStamp{};
    const Reader::Listings listings = previous ? previous->listings() : Reader::Listings{};

    // A folder changed within the same clock tick as its reading could keep
    // its time: folders that recent are marked to be read again next time.
    const std::int64_t now = options.now
            ? options.now()
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
    const std::int64_t trustBefore = now - 2;
    std::unordered_set<std::string> readAgain(options.readAgain.begin(), options.readAgain.end());
    // The folders of the delta hold what the previous index does not.
    if (Delta delta; previous && loadDelta(file, delta) == DeltaState::Valid && delta.index == previous->identity())
        for (const auto &[path, listing] : delta.folders)
            readAgain.insert(path);
    // A folder that came on the list or left it shows in the listing of the
    // folder holding it.
    const bool sameLeftOut = previous && previous->leftOut() == options.leaveOut;
    if (previous && !sameLeftOut) {
        std::vector<std::string> changedLeftOut;
        std::set_symmetric_difference(previous->leftOut().begin(), previous->leftOut().end(), options.leaveOut.begin(),
                                      options.leaveOut.end(), std::back_inserter(changedLeftOut));
        for (const std::string &folder : changedLeftOut) {
            const std::size_t slash = folder.rfind('/');
            readAgain.insert(folder == root || slash == std::string::npos ? root
                                     : slash == 0                         ? std::string("/")
                                                                          : folder.substr(0, slash));
        }
    }
    const bool rootLeftOut = LeftOutFolders::covers(options.leaveOut, root);
    const LeftOutFolders::ByParent leftOut = LeftOutFolders::byParent(options.leaveOut);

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
        node.seen = true;
        node.time = storedTime(st.st_mtim.tv_sec);
        if (st.st_mtim.tv_sec < trustBefore) {
            node.mtimeSec = st.st_mtim.tv_sec;
            node.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
        }
        // The previous number of a child folder, by name: its children are
        // in name order.
        auto oldChild = [&](std::string_view name) {
            if (node.old == none)
                return none;
            const Folder &was = previous->folder(node.old);
            for (std::uint32_t c = node.old + 1; c < std::min(was.subtreeEnd, previous->folderCount());) {
                if (previous->folderName(c) == name)
                    return c;
                const std::uint32_t next = previous->folder(c).subtreeEnd;
                c = next > c ? next : was.subtreeEnd;
            }
            return none;
        };
        if (node.old != none && !readAgain.count(task.path)) {
            const Folder &was = previous->folder(node.old);
            if ((was.mtimeSec != 0 || was.mtimeNsec != 0) && was.mtimeSec == st.st_mtim.tv_sec
                && was.mtimeNsec == static_cast<std::uint32_t>(st.st_mtim.tv_nsec)) {
                node.reused = true;
                // Its folders are the previous ones, in name order.
                std::vector<std::string_view> folders;
                const std::uint32_t end = std::min(was.subtreeEnd, previous->folderCount());
                for (std::uint32_t c = node.old + 1; c < end;) {
                    folders.push_back(previous->folderName(c));
                    const std::uint32_t next = previous->folder(c).subtreeEnd;
                    c = next > c ? next : end;
                }
                for (std::uint32_t k = listings.start[node.old]; k < listings.start[node.old + 1]; ++k) {
                    const std::uint32_t e = listings.entries[k];
                    const std::string_view name = previous->entryName(e, listings);
                    node.add(name, std::binary_search(folders.begin(), folders.end(), name), previous->entryTime(e));
                }
                std::uint32_t c = node.old + 1;
                node.arrange([&](std::string_view) {
                    // The folders come in the same order as the previous ones.
                    const std::uint32_t mine = c;
                    const std::uint32_t next = previous->folder(c).subtreeEnd;
                    c = next > c ? next : end;
                    return mine;
                });
                for (auto &child : node.children)
                    spawned.push_back({child.get(), task.path + "/" + child->name});
                return;
            }
        }
        ++foldersRead;
        const auto leftHere = leftOut.find(task.path);
        const std::unordered_set<std::string> *namesLeftOut = leftHere == leftOut.end() ? nullptr : &leftHere->second;
        const bool readable = reader.read(task.path, isRoot, [&](std::string_view name, DirReader::Kind kind, int fd) {
            // Hidden or left out: not indexed.
            if (name[0] == '.' || rootLeftOut || (namesLeftOut && namesLeftOut->count(std::string(name))))
                return;
            struct statx sx;
            std::int64_t time = 0;
            if (::statx(fd, std::string(name).c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MTIME, &sx) == 0)
                time = sx.stx_mtime.tv_sec;
            node.add(name, kind == DirReader::Kind::Folder, storedTime(time));
        });
        if (!readable)
            node.mtimeSec = 0, node.mtimeNsec = 0; // try again next time
        node.arrange(oldChild);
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

    if (previous && sameLeftOut && foldersRead == 0 && foldersSeen == previous->folderCount()) {
        // A delta left here is not this index's (else its folders were read).
        ::unlink(deltaFile(file).c_str());
        if (stats) {
            *stats = {};
            stats->folders = foldersSeen;
            stats->entries = previous->entryCount();
        }
        return true; // nothing changed
    }
    previous.reset();

    // Number the folders in preorder, and the entries in path order: a
    // folder's own entry comes right before the entries inside it.
    std::vector<Folder> folders;
    std::string folderNames;
    std::vector<std::uint32_t> times, folderOf;
    std::vector<std::pair<const Node *, std::uint32_t>> itemOf; // the node and the item number
    {
        struct Step {
            Node *node;
            std::size_t next; // the next item to number
            std::size_t child;
        };
        std::vector<Step> stack{{&top, 0, 0}};
        top.index = 0;
        folders.push_back({none, 0, 0, 0, top.mtimeSec, top.mtimeNsec, 0});
        while (!stack.empty()) {
            Step &step = stack.back();
            Node *node = step.node;
            if (step.next == node->items.size()) {
                folders[node->index].subtreeEnd = static_cast<std::uint32_t>(folders.size());
                stack.pop_back();
                continue;
            }
            const Item &item = node->items[step.next++];
            // A folder's time moves with what is inside it: as it was when
            // the walk came to it.
            const Node *sub = item.isFolder ? node->children[step.child].get() : nullptr;
            times.push_back(sub && sub->seen ? sub->time : item.time);
            folderOf.push_back(node->index);
            itemOf.push_back({node, static_cast<std::uint32_t>(step.next - 1)});
            if (item.isFolder) {
                Node *child = node->children[step.child++].get();
                child->index = static_cast<std::uint32_t>(folders.size());
                const std::string_view name = node->nameOf(item);
                folders.push_back({node->index, 0, static_cast<std::uint32_t>(folderNames.size()),
                                   static_cast<std::uint32_t>(name.size()), child->mtimeSec, child->mtimeNsec,
                                   static_cast<std::uint32_t>(child->items.size())});
                folderNames.append(name);
                stack.push_back({child, 0, 0});
            }
        }
        folders[0].entryCount = static_cast<std::uint32_t>(top.items.size());
    }
    const std::uint64_t entryCount = times.size();
    if (stats) {
        stats->folders = folders.size();
        stats->entries = entryCount;
        stats->foldersRead = foldersRead;
        stats->written = false;
    }
    if (entryCount >= none || folderNames.size() >= none) {
        errno = EFBIG;
        return fail("Too many names to index");
    }
    const std::vector<std::uint32_t> order = newestFirst(times);
    std::vector<std::uint32_t>().swap(times);

    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // 0600: the owner's only
    if (fd < 0)
        return fail("Cannot write " + file);

    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.version = version;
    h.headerSize = sizeof(Header);
    h.folderCount = static_cast<std::uint32_t>(folders.size());
    h.entryCount = static_cast<std::uint32_t>(entryCount);
    std::uint64_t digests[sectionCount] = {};
    bool ok = true;
    std::uint64_t at = sizeof(Header);
    auto close = [&](SectionWriter &section, int which) {
        const std::uint64_t size = section.finish();
        ok = ok && size != ~std::uint64_t(0);
        h.offset[which] = section.begin();
        h.size[which] = size;
        digests[which] = section.digest();
        at = section.begin() + section.size();
    };
    auto whole = [&](int which, const void *bytes, std::size_t n) {
        SectionWriter section(fd, at);
        section.put(bytes, n);
        close(section, which);
    };
    std::string rootSection = root;
    for (const std::string &folder : options.leaveOut)
        rootSection.append(1, '\0').append(folder);
    whole(Root, rootSection.data(), rootSection.size());
    whole(Folders, folders.data(), folders.size() * sizeof(Folder));
    std::vector<Folder>().swap(folders);
    whole(FolderNames, folderNames.data(), folderNames.size());

    // Entries and their texts, newest first; the block starts, originals and
    // grams on the way.
    std::vector<std::uint32_t> blockStarts;
    blockStarts.reserve(blockCount(entryCount) + 1);
    std::vector<Original> originals;
    std::string originalNames;
    const std::uint64_t rowWords = gramRowBytes(entryCount) / 8;
    std::vector<std::uint64_t> grams(std::size_t(gramRows) * rowWords);
    {
        SectionWriter entries(fd, at);
        SectionWriter texts(fd, at + entryCount * sizeof(Entry));
        std::string folded;
        for (std::uint32_t k = 0; k < entryCount; ++k) {
            const std::uint32_t e = order[k];
            const auto [node, item] = itemOf[e];
            const Entry en{folderOf[e], node->items[item].time};
            entries.put(&en, sizeof en);
            if (k % blockEntries == 0)
                blockStarts.push_back(static_cast<std::uint32_t>(texts.size()));
            std::string_view text = node->nameOf(node->items[item]);
            if (!isAscii(text)) {
                originals.push_back(
                        {k, static_cast<std::uint32_t>(originalNames.size()), static_cast<std::uint32_t>(text.size())});
                originalNames.append(text);
                folded = NameFold::fold(text);
                text = folded;
            }
            const std::uint32_t block = k / blockEntries;
            for (std::size_t i = 0; i + 3 <= text.size(); ++i)
                grams[gramRow(text.data() + i) * rowWords + block / 64] |= std::uint64_t(1) << (block % 64);
            texts.put(text.data(), text.size());
            texts.put("", 1);
            if (texts.size() >= none) {
                ::close(fd);
                ::unlink(temporary.c_str());
                errno = EFBIG;
                return fail("Too many names to index");
            }
        }
        blockStarts.push_back(static_cast<std::uint32_t>(texts.size()));
        close(entries, Entries);
        close(texts, Texts);
    }
    top.children.clear();
    top.items.clear();
    std::vector<std::pair<const Node *, std::uint32_t>>().swap(itemOf);
    ::malloc_trim(0);
    whole(BlockStarts, blockStarts.data(), blockStarts.size() * sizeof(std::uint32_t));
    whole(Originals, originals.data(), originals.size() * sizeof(Original));
    h.originalCount = static_cast<std::uint32_t>(originals.size());
    whole(OriginalNames, originalNames.data(), originalNames.size());
    whole(Grams, grams.data(), grams.size() * sizeof(std::uint64_t));
    std::vector<std::uint64_t>().swap(grams);
    h.offset[End] = at;
    h.fileSize = at;
    h.bodyHash = XXH3_64bits(digests, sizeof digests);
    h.headerHash = 0;
    h.headerHash = XXH3_64bits(&h, sizeof h);
    ok = ok && ::pwrite(fd, &h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
    if (ok && options.checkpoint)
        options.checkpoint("written");
    // On disk before it replaces the old one: a crash leaves one or the other.
    ok = ok && ::fsync(fd) == 0;
    if (ok && options.checkpoint)
        options.checkpoint("synced");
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
    if (options.checkpoint)
        options.checkpoint("renamed");
    // The delta went with the previous index: the new one holds all of it.
    // (Left behind by a crash, it names another index and is never used.)
    ::unlink(deltaFile(file).c_str());
    if (options.checkpoint)
        options.checkpoint("removed");
    if (stats) {
        stats->written = true;
        stats->merged = true;
        stats->bytesWritten = h.fileSize;
    }
    return true;
}
