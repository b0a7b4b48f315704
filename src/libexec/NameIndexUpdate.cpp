/*
 * Keeps a name index in step with the disk without writing it anew each time: changed folders are
 * read again and their listings go to a delta file beside the index. refresh() finds the changed
 * folders by comparing recorded times with the disk's and hands them to update(), which can also
 * be called with paths already known. update() loads index and delta, reads the folders and their
 * parents, drops what vanished, walks what is new and replaces the delta. Both fall back on
 * build() when the index or delta cannot be used or the left-out folders differ, and update() also
 * when the delta outgrows its limit.
 */
#include "libexec/NameIndex.h"

#include "libexec/DirReader.h"
#include "libexec/LeftOutFolders.h"
#include "libexec/WorkQueue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

using NameIndexFormat::none;

namespace {

// The caller may supply the clock through options.now; the system clock is used otherwise. Whole
// seconds are enough, as the result only sets the margin for trusting folder times.
std::int64_t nowSeconds(const NameIndex::BuildOptions &options)
{
    return options.now
            ? options.now()
            : std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                      .count();
}

// A recorded time of 0 s and 0 ns means "not known" and matches nothing, so such a folder counts
// as changed at each refresh until a time is recorded for it.
bool sameTime(const struct stat &st, std::int64_t sec, std::uint32_t nsec)
{
    return (sec != 0 || nsec != 0) && st.st_mtim.tv_sec == sec
            && static_cast<std::uint32_t>(st.st_mtim.tv_nsec) == nsec;
}

// The root "/" is taken as empty so that its children come out as "/a" and not "//a". Paths are
// keys in the delta's map, so one folder must have one spelling.
std::string joined(const std::string &folder, std::string_view name)
{
    std::string path = folder == "/" ? std::string() : folder;
    path.append("/").append(name);
    return path;
}

// Reads one folder, with the time of each entry, less those left out;
// false when it is not a folder (any more) or cannot be read.
bool readListing(const std::string &path, bool isRoot, std::int64_t trustBefore,
                 const LeftOutFolders::ByParent &leftOut, NameIndex::Delta::Listing &out)
{
    thread_local DirReader reader;
    struct stat st;
    // Only the root may be a symbolic link to a folder; below it a link fails the S_ISDIR test.
    // The time is taken before the entries are read, so a change made during the reading leaves a
    // later time on disk than the one recorded.
    if ((isRoot ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 || !S_ISDIR(st.st_mode))
        return false;
    out.items.clear();
    out.mtimeSec = 0, out.mtimeNsec = 0;
    // A folder changed within the clock tick of its reading may keep its
    // time: it is read again next time.
    if (st.st_mtim.tv_sec < trustBefore)
        out.mtimeSec = st.st_mtim.tv_sec, out.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    // The left-out folders are grouped by parent path, so one lookup here serves all entries of
    // this folder.
    const auto leftHere = leftOut.find(path);
    const bool readable = reader.read(path, isRoot, [&](std::string_view name, DirReader::Kind kind, int fd) {
        if (name[0] == '.' || (leftHere != leftOut.end() && leftHere->second.count(std::string(name))))
            return;
        struct statx sx;
        std::int64_t time = 0;
        // The time is the link's own for a symbolic link. When statx fails, for instance because
        // the entry has just been deleted, the entry is still listed, with time 0.
        if (::statx(fd, std::string(name).c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MTIME, &sx) == 0)
            time = sx.stx_mtime.tv_sec;
        out.items.push_back({std::string(name), kind == DirReader::Kind::Folder, NameIndexFormat::storedTime(time)});
    });
    // The folder still counts as read when its entries could not be, but with no time recorded, so
    // the next refresh tries it again.
    if (!readable)
        out.mtimeSec = 0, out.mtimeNsec = 0;
    return true;
}

// The index folders below gone ones.
std::vector<bool> goneMask(const NameIndex::Reader &index, const NameIndex::Delta &delta)
{
    std::vector<bool> mask(index.folderCount());
    for (std::uint32_t g : delta.gone)
        for (std::uint32_t f = g; f < std::min(index.folder(g).subtreeEnd, index.folderCount()); ++f)
            mask[f] = true;
    return mask;
}

// Must count the same parts that saveDelta() writes: header, folder records, entry records, four
// bytes for each gone folder, and the paths and names. It lets update() compare with the limit
// before building anything.
std::uint64_t serializedSize(const NameIndex::Delta &delta)
{
    std::uint64_t n = sizeof(NameDeltaFormat::Header) + delta.gone.size() * 4;
    for (const auto &[path, l] : delta.folders) {
        n += sizeof(NameDeltaFormat::Folder) + path.size();
        for (const auto &item : l.items)
            n += sizeof(NameDeltaFormat::Entry) + item.name.size();
    }
    return n;
}

// Lays out the delta as header, folder records, entry records, gone folder numbers, then one block
// of strings. The file is written under a temporary name and renamed over the old one, so a reader
// finds either the old delta or the whole new one.
bool saveDelta(const std::string &file, const NameIndex::Delta &delta, const NameIndex::BuildOptions &options,
               std::uint64_t *written, std::string *error)
{
    using namespace NameDeltaFormat;
    std::string folders, entries, strings;
    std::uint32_t entryCount = 0;
    for (const auto &[path, l] : delta.folders) {
        // A folder points to its entries by the first one's number and a count, and to its path by
        // offset and length in the strings. If the first folder has 3 items, the second one's
        // entries start at 3, and its path follows the first path and those 3 names.
        const Folder f{
                l.indexFolder, static_cast<std::uint32_t>(strings.size()), static_cast<std::uint32_t>(path.size()),
                entryCount,    static_cast<std::uint32_t>(l.items.size()), l.mtimeNsec,
                l.mtimeSec};
        strings.append(path);
        folders.append(reinterpret_cast<const char *>(&f), sizeof f);
        for (const auto &item : l.items) {
            const Entry e{static_cast<std::uint32_t>(strings.size()), static_cast<std::uint16_t>(item.name.size()),
                          item.isFolder, 0, item.time};
            strings.append(item.name);
            entries.append(reinterpret_cast<const char *>(&e), sizeof e);
            ++entryCount;
        }
    }
    // The order of these appends is the file format; the header holds counts and sizes rather than
    // offsets for these parts.
    std::string body = folders + entries;
    for (std::uint32_t g : delta.gone)
        body.append(reinterpret_cast<const char *>(&g), sizeof g);
    body.append(strings);
    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.version = version;
    h.headerSize = sizeof h;
    h.fileSize = sizeof h + body.size();
    h.index = delta.index;
    h.folderCount = static_cast<std::uint32_t>(delta.folders.size());
    h.entryCount = entryCount;
    h.goneCount = static_cast<std::uint32_t>(delta.gone.size());
    h.stringsSize = strings.size();
    h.bodyHash = XXH3_64bits(body.data(), body.size());
    // Taken last, when all other fields are filled in, and while headerHash itself is still zero
    // from the initialisation. Whoever checks it must hash the header with that field zeroed.
    h.headerHash = XXH3_64bits(&h, sizeof h);
    body.insert(0, reinterpret_cast<const char *>(&h), sizeof h);

    const std::string target = NameIndex::deltaFile(file);
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    bool ok = fd >= 0;
    // A write may take only part of the data, so the loop goes on from what was accepted. An
    // interrupted call is repeated; any other error, or a write of nothing, ends it as a failure.
    for (std::size_t done = 0; ok && done < body.size();) {
        const ssize_t n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
    if (ok && options.checkpoint)
        options.checkpoint("written");
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    if (ok && options.checkpoint)
        options.checkpoint("synced");
    // Kept before close(), which may overwrite errno; the message below needs the error of the
    // step that failed.
    const int code = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
        const int saved = ok ? errno : code;
        if (fd >= 0)
            ::unlink(temporary.c_str());
        if (error)
            *error = "Cannot write " + target + ": " + std::strerror(saved);
        return false;
    }
    if (options.checkpoint)
        options.checkpoint("renamed");
    if (written)
        *written = body.size();
    return true;
}

// Tells whether a path belongs to the indexed tree. With root "/home/u", "/home/us" fails for want
// of the slash, and "/home/u/a/.b" fails at its second component. Hidden components of the root
// itself do not count, and a path ending in a slash is refused.
bool inside(const std::string &root, const std::string &path)
{
    if (path == root)
        return true;
    const std::string prefix = root == "/" ? root : root + "/";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Hidden folders are not indexed.
    for (std::size_t at = prefix.size() - 1; at != std::string::npos; at = path.find('/', at + 1))
        if (at + 1 >= path.size() || path[at + 1] == '.')
            return false;
    return true;
}

// "/a/b" gives "/a", and "/a" gives "/" rather than an empty string. The path must be absolute.
std::string parentOf(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

bool NameIndex::update(const std::string &root, const std::string &file, const std::vector<std::string> &changed,
                       BuildStats *stats, std::string *error, FileStamp *checked, const BuildOptions &options)
{
    if (stats)
        *stats = {};
    if (!checkFolder(file, true, error))
        return false;
    auto index = Reader::open(file, root, Reader::Check::Everything, checked);
    Delta delta;
    const DeltaState state = index ? loadDelta(file, delta) : DeltaState::Missing;
    // The index is closed before build() runs, so nothing may use it after this call. The folders
    // passed are added to the caller's own readAgain list, not put in its place.
    auto rebuild = [&](std::vector<std::string> readAgain) {
        index.reset();
        BuildOptions merged = options;
        merged.readAgain.insert(merged.readAgain.end(), readAgain.begin(), readAgain.end());
        return build(root, file, true, stats, error, checked, merged);
    };
    // What was only in a damaged delta is found again where the index's
    // folder times differ from the disk's; an entry whose time alone
    // changed keeps the index's until its folder is read again. Folders
    // that came on or left the list of those left out go by the index.
    if (!index || state == DeltaState::Damaged || (state == DeltaState::Valid && delta.index != index->identity())
        || index->leftOut() != options.leaveOut)
        return rebuild(changed);
    if (checked)
        *checked = index->stamp();
    delta.index = index->identity();
    // A two-second margin: at 1000 a folder changed at 997 keeps its time, while one changed at
    // 998 or later is recorded without one.
    const std::int64_t trustBefore = nowSeconds(options) - 2;
    const LeftOutFolders::ByParent leftOut = LeftOutFolders::byParent(options.leaveOut);
    std::vector<bool> gone = goneMask(*index, delta);
    // Gives a folder's number in the index, or none when the index lacks it or the delta has
    // declared it gone. Such a number is not used again even if a folder of that name comes back.
    auto liveFolder = [&](const std::string &path) {
        const std::uint32_t f = index->findFolder(path);
        return f != none && !gone[f] ? f : none;
    };
    auto known = [&](const std::string &path) { return delta.folders.count(path) || liveFolder(path) != none; };
    // Drops a folder and everything below it from both sources. Only the top number goes to
    // delta.gone, since goneMask() extends it to the subtree, while the local mask is updated at
    // once for the lookups that follow.
    auto forget = [&](const std::string &path) {
        if (const std::uint32_t f = liveFolder(path); f != none) {
            delta.gone.push_back(f);
            for (std::uint32_t g = f; g < std::min(index->folder(f).subtreeEnd, index->folderCount()); ++g)
                gone[g] = true;
        }
        delta.folders.erase(path);
        const std::string below = path + "/";
        // The search starts at the path with its slash because other names can sort in between:
        // after "/a/b" comes "/a/b-x", then "/a/b/c". Only the last lies below "/a/b".
        for (auto it = delta.folders.lower_bound(below);
             it != delta.folders.end() && it->first.compare(0, below.size(), below) == 0;)
            it = delta.folders.erase(it);
    };

    std::size_t read = 0;
    // Each changed folder's own time is in its parent's listing: the parent
    // is read too (`also`), though its own time stays.
    std::deque<std::pair<std::string, bool>> work;
    for (const std::string &path : changed)
        if (inside(root, path) && !LeftOutFolders::covers(options.leaveOut, path))
            work.push_back({path, false});
    std::map<std::string, bool> done; // read, and whether its parent is queued
    while (!work.empty()) {
        auto [path, also] = work.front();
        work.pop_front();
        // A folder the index does not know yet came with a change in a
        // folder above it: that one is read instead.
        while (path != root && !known(path))
            path = parentOf(path);
        // A folder is read once per run. If it was first read only for a child's sake and now
        // turns up as changed itself, its parent still has to be queued, but its listing stands.
        if (auto it = done.find(path); it != done.end()) {
            if (!also && !it->second && path != root)
                work.push_back({parentOf(path), true});
            it->second = it->second || !also;
            continue;
        }
        done[path] = !also;
        Delta::Listing fresh;
        if (!readListing(path, path == root, trustBefore, leftOut, fresh)) {
            // Queued with false, as a change in its own right: losing a child alters the parent's
            // own time too, which is held in the grandparent's listing.
            if (path != root)
                work.push_back({parentOf(path), false}); // gone: its folder says so
            continue;
        }
        ++read;
        if (!also && path != root)
            work.push_back({parentOf(path), true});
        std::vector<std::string> before; // the child folders as known so far
        // The delta's listing is newer than the index's and takes precedence. The folder's index
        // number is carried over, so the new listing goes on replacing the same index folder.
        if (auto it = delta.folders.find(path); it != delta.folders.end()) {
            fresh.indexFolder = it->second.indexFolder;
            for (const auto &item : it->second.items)
                if (item.isFolder)
                    before.push_back(item.name);
        } else if (const std::uint32_t f = liveFolder(path); f != none) {
            fresh.indexFolder = f;
            const std::uint32_t end = std::min(index->folder(f).subtreeEnd, index->folderCount());
            // Visits direct children only, by jumping from each child to the end of its subtree.
            // With folder 3 ending at 10 and child 4 ending at 7, the next child is 7. An end that
            // does not lie ahead stops the loop.
            for (std::uint32_t c = f + 1; c < end;) {
                if (!gone[c])
                    before.push_back(std::string(index->folderName(c)));
                const std::uint32_t next = index->folder(c).subtreeEnd;
                c = next > c ? next : end;
            }
        }
        // set_difference needs both lists sorted the same way. A folder replaced by a file of the
        // same name is missing from `now` and so counts as removed.
        std::sort(before.begin(), before.end());
        std::vector<std::string> now;
        for (const auto &item : fresh.items)
            if (item.isFolder)
                now.push_back(item.name);
        std::sort(now.begin(), now.end());
        delta.folders[path] = std::move(fresh);
        std::vector<std::string> removed, added;
        std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(removed));
        std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(added));
        for (const std::string &name : removed)
            forget(joined(path, name));
        // A new folder is read whole, with everything below it.
        std::vector<std::string> fresher;
        for (const std::string &name : added)
            fresher.push_back(joined(path, name));
        while (!fresher.empty()) {
            const std::string sub = std::move(fresher.back());
            fresher.pop_back();
            // Clears whatever is still known under this path first, so that old listings do not
            // mix with the ones about to be read.
            forget(sub);
            Delta::Listing listing;
            if (!readListing(sub, false, trustBefore, leftOut, listing))
                continue;
            ++read;
            for (const auto &item : listing.items)
                if (item.isFolder)
                    fresher.push_back(joined(sub, item.name));
            // With no index number, the listing stands on its own; nothing in the index is
            // replaced by it.
            listing.indexFolder = none;
            delta.folders[sub] = std::move(listing);
            // Spares a second reading if the same folder is still waiting in the queue, and asks
            // for no parent, which has just been read.
            done[sub] = true;
        }
    }
    // Nothing could be read, so the delta on disk stays as it is and this is not an error.
    if (read == 0)
        return true;
    if (serializedSize(delta) > NameDeltaFormat::deltaLimit) {
        // A delta over the limit is not saved; the index is built again instead. Its folders are
        // named explicitly because changes in entry times alone do not show in a folder's own
        // time.
        std::vector<std::string> readAgain;
        for (const auto &[path, l] : delta.folders)
            readAgain.push_back(path);
        return rebuild(readAgain);
    }
    index.reset();
    std::uint64_t written = 0;
    if (!saveDelta(file, delta, options, &written, error))
        return false;
    if (stats) {
        stats->foldersRead = read;
        stats->written = true;
        stats->bytesWritten = written;
        for (const auto &[path, l] : delta.folders)
            stats->entries += l.items.size();
        stats->folders = delta.folders.size();
    }
    return true;
}

bool NameIndex::refresh(const std::string &root, const std::string &file, BuildStats *stats, std::string *error,
                        FileStamp *checked, const BuildOptions &options)
{
    if (stats)
        *stats = {};
    auto index = Reader::open(file, root, Reader::Check::Everything, checked);
    Delta delta;
    const DeltaState state = index ? loadDelta(file, delta) : DeltaState::Missing;
    if (!index || state == DeltaState::Damaged || (state == DeltaState::Valid && delta.index != index->identity())
        || index->leftOut() != options.leaveOut) {
        index.reset();
        return build(root, file, true, stats, error, checked, options);
    }
    if (checked)
        *checked = index->stamp();
    // Every folder's time against the one recorded: in the delta for the
    // folders it holds, else in the index (less those gone).
    const std::vector<bool> gone = goneMask(*index, delta);
    const std::uint32_t count = index->folderCount();
    // One list per thread, so that results need no lock; the shared counter is the only thing the
    // threads both read and write. At least one list is needed, as the calling thread fills the
    // first.
    std::vector<std::vector<std::string>> found(walkThreads());
    std::atomic<std::uint32_t> next{0};
    auto work = [&](std::vector<std::string> &out) {
        constexpr std::uint32_t chunk = 512;
        // Each thread claims the next 512 folders until none are left. With 1000 folders the
        // claims start at 0 and 512, and a claim of 1024 ends the loop.
        for (std::uint32_t from; (from = next.fetch_add(chunk)) < count;) {
            for (std::uint32_t f = from; f < std::min(count, from + chunk); ++f) {
                if (gone[f])
                    continue;
                std::string path = index->folderPath(f);
                if (delta.folders.count(path))
                    continue;
                const NameIndexFormat::Folder &fo = index->folder(f);
                struct stat st;
                // Folder 0 is the root and may be a symbolic link, as in readListing(); the others
                // are not followed.
                if ((f == 0 ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
                    continue; // gone: its folder changed too
                if (!sameTime(st, fo.mtimeSec, fo.mtimeNsec))
                    out.push_back(std::move(path));
            }
        }
    };
    {
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < found.size(); ++t)
            pool.emplace_back(work, std::ref(found[t]));
        work(found[0]);
        for (auto &t : pool)
            t.join();
    }
    std::vector<std::string> changed;
    for (auto &list : found)
        changed.insert(changed.end(), list.begin(), list.end());
    for (const auto &[path, l] : delta.folders) {
        struct stat st;
        // A folder that vanished is passed on here, and update() then turns to its parent.
        if (::lstat(path.c_str(), &st) != 0 || !sameTime(st, l.mtimeSec, l.mtimeNsec))
            changed.push_back(path);
    }
    // These totals stand only if nothing changed: update() clears them and counts the delta's
    // folders and entries instead.
    if (stats) {
        stats->folders = count;
        stats->entries = index->entryCount();
    }
    index.reset();
    if (changed.empty())
        return true;
    return update(root, file, changed, stats, error, checked, options);
}
