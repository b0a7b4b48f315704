/*
 * Keeps the index current from a single loop that sleeps in poll until a pass or a refresh is due
 * or inotify has something to say. Events carry only a watch descriptor and a name, so the two
 * maps of the watch table turn them into paths, which gather in a set until they settle. A pass or
 * refresh hands back folders, and those are then watched, which is how coverage grows as the tree
 * does. The database is opened for each write and released straight after it, so between writes
 * the loop holds no lock.
 */
#include "libexec/contents/ContentKeeper.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <unordered_map>

namespace {

using Clock = std::chrono::steady_clock;

// IN_CLOSE_WRITE reports a file when its writer closes it, not at each write. IN_ONLYDIR and
// IN_DONT_FOLLOW make adding a watch fail for a path that has since become a file or a symbolic
// link.
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE
        | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

std::size_t defaultBudget()
{
    std::size_t limit = 8192;
    // When the file cannot be opened, the extraction leaves `limit` at 8192 and the budget is
    // 2048. A limit of 65536 would give 16384 and is capped at 4096.
    std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
    // The name index keeps watches of its own.
    return std::min<std::size_t>(4096, limit / 4);
}

// The two maps mirror each other, one entry per watch in both, so whatever changes one must change
// the other.
class Watches {
public:
    Watches(int fd, std::size_t budget) : fd(fd), budget(budget) { }

    // Folders in the order given (shallowest first), while the budget lasts.
    void add(const std::vector<std::string> &folders)
    {
        for (const std::string &folder : folders) {
            if (fd < 0 || byPath.size() >= budget)
                return;
            if (byPath.count(folder))
                continue;
            const int wd = ::inotify_add_watch(fd, folder.c_str(), watchMask);
            // A folder that cannot be watched, perhaps gone already, is not recorded, so a later
            // call that names it tries again.
            if (wd < 0)
                continue;
            // The kernel gives back the existing descriptor when the same folder is added under
            // another path. Without dropping the old path, two paths would share one descriptor,
            // and removing the old one would end the watch of the new.
            if (const auto it = byWd.find(wd); it != byWd.end())
                byPath.erase(it->second); // the same folder under a new name
            byWd[wd] = folder;
            byPath[folder] = wd;
        }
    }

    // A folder gone or moved away: its watches and those below it.
    void remove(const std::string &folder)
    {
        for (auto it = byPath.lower_bound(folder); it != byPath.end();) {
            if (it->first != folder && it->first.compare(0, folder.size() + 1, folder + "/") != 0)
                break;
            ::inotify_rm_watch(fd, it->second);
            // Removing a watch makes the kernel queue IN_IGNORED for it; with the descriptor
            // erased here, `forget` then finds nothing to do.
            byWd.erase(it->second);
            it = byPath.erase(it);
        }
    }

    // For watches the kernel has already dropped, as it does when a folder is deleted; there is
    // nothing left to remove from inotify.
    void forget(int wd)
    {
        if (const auto it = byWd.find(wd); it != byWd.end()) {
            byPath.erase(it->second);
            byWd.erase(it);
        }
    }

    // The pointer leads into the map and lasts only until that entry is erased, so `run` copies
    // the path before it calls `remove`.
    const std::string *path(int wd) const
    {
        const auto it = byWd.find(wd);
        return it == byWd.end() ? nullptr : &it->second;
    }

private:
    int fd;
    std::size_t budget;
    std::unordered_map<int, std::string> byWd;
    std::map<std::string, int> byPath;
};

void report(const ContentIndex::Progress &p)
{
    if (p.complete)
        std::printf("complete %zu\n", p.total);
    else
        std::printf("progress %zu %zu\n", p.done, p.total);
    // Standard output into a pipe is buffered in blocks, so without the flush a reader would see
    // progress late.
    std::fflush(stdout);
}

// What a pass or a refresh did, when it did anything.
void reportChanges(const ContentIndexer::Stats &stats)
{
    if (stats.read || stats.moved || stats.removed) {
        std::printf("read %zu moved %zu removed %zu\n", stats.read, stats.moved, stats.removed);
        std::fflush(stdout);
    }
}

} // namespace

int ContentKeeper::run(const Options &given)
{
    Options options = given;
    if (options.watchBudget == 0)
        options.watchBudget = defaultBudget();
    options.indexer.progress = report;
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // If inotify could not be started, the descriptor is -1: `add` does nothing, poll below just
    // sleeps, and the periodic passes carry on alone.
    Watches watches(inotifyFd, options.watchBudget);

    // False means the database could not be opened, which ends `run`. A Xapian error during the
    // work is only reported and still gives true, so the loop goes on.
    auto write = [&](auto &&work) -> bool {
        std::string error;
        auto db = ContentIndexer::open(options.indexer, &error);
        if (!db) {
            std::fprintf(stderr, "orvane: %s\n", error.c_str());
            return false;
        }
        try {
            work(*db);
        } catch (const Xapian::Error &e) {
            // Tried again at the next change or pass; a damaged index is
            // begun again when next opened.
            std::fprintf(stderr, "orvane: the content index could not be written: %s\n", e.get_description().c_str());
        }
        return true; // the lock goes with the database
    };

    std::set<std::string> changed; // paths seen to change, read after the settle time
    bool everything = true;
    Clock::time_point lastPass{}, firstChange{}, lastChange{};
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const Clock::time_point now = Clock::now();
        // With the default 500 ms, paths are read after 500 ms of quiet, or 2 s after the first
        // change if changes keep coming, so one busy file cannot hold back the rest.
        const bool settled =
                !changed.empty() && (now >= lastChange + options.settle || now >= firstChange + 4 * options.settle);
        if (everything || now >= lastPass + options.period) {
            std::vector<std::string> folders;
            ContentIndexer::Stats stats;
            if (!write([&](Xapian::WritableDatabase &db) {
                    ContentIndexer::pass(db, options.indexer, &stats, &folders);
                }))
                return 1;
            reportChanges(stats);
            watches.add(folders);
            everything = false;
            changed.clear();
            // Taken after the pass, so the period runs from its end and a pass longer than the
            // period is not followed at once by another.
            lastPass = Clock::now();
        } else if (settled) {
            const std::vector<std::string> paths(changed.begin(), changed.end());
            changed.clear();
            // Folders that came are watched once read; a file made in one
            // before its watch was in place shows in the next pass at the
            // latest.
            std::vector<std::string> folders;
            ContentIndexer::Stats stats;
            if (!write([&](Xapian::WritableDatabase &db) {
                    ContentIndexer::refresh(db, options.indexer, paths, &stats, &folders);
                }))
                return 1;
            reportChanges(stats);
            watches.add(folders);
        }

        Clock::time_point due = lastPass + options.period;
        if (!changed.empty())
            due = std::min(due, std::min(lastChange + options.settle, firstChange + 4 * options.settle));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        pollfd fds{inotifyFd, POLLIN, 0};
        // The cast to milliseconds rounds down, so 499.6 ms left becomes 499; the added one keeps
        // the loop from waking just before the due time and spinning.
        if (::poll(&fds, inotifyFd >= 0 ? 1 : 0, static_cast<int>(std::max<long long>(0, wait) + 1)) <= 0)
            continue;
        for (ssize_t n; (n = ::read(inotifyFd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // Advanced before any `continue` below, so a skipped event cannot be met again.
                // Events vary in size: `len` counts the name with its padding.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // The kernel has dropped events and does not say which, so only a full pass can
                // find what they reported.
                if (event->mask & IN_Q_OVERFLOW) {
                    everything = true;
                    continue;
                }
                if (event->mask & IN_IGNORED) {
                    watches.forget(event->wd);
                    continue;
                }
                const std::string *folder = watches.path(event->wd);
                // Events queued before their watch was removed still arrive and no longer have a
                // path.
                if (!folder)
                    continue;
                std::string path = *folder;
                // No name means the event is about the watched folder itself.
                if (event->len > 0) {
                    // Hidden names (editors' swap files, caches) are not indexed.
                    if (event->name[0] == '.')
                        continue;
                    path += "/";
                    path += event->name;
                }
                // A watch follows its folder through a rename and would go on reporting under the
                // old path. A rename inside a watched folder also puts the new path in `changed`.
                // IN_DELETE_SELF needs nothing here, since IN_IGNORED follows it.
                if ((event->mask & IN_ISDIR && event->mask & (IN_MOVED_FROM | IN_DELETE)) || event->mask & IN_MOVE_SELF)
                    watches.remove(path);
                if (changed.empty())
                    firstChange = Clock::now();
                lastChange = Clock::now();
                changed.insert(std::move(path));
            }
        }
    }
}
