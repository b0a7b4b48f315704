/*
 * Runs a background thread that keeps the index file in step with the folder tree under the root.
 * Each round brings the index up to date through NameIndex, reads the file back to learn which
 * folders to watch, then sleeps in poll until an event, a wake-up or the next due time. Events
 * only collect folder paths: a settled burst updates those folders, a requested or periodic round
 * compares everything. The watch tables and pending changes are locals of the thread, so callers
 * reach it through atomics and the eventfd. start(), stop() and refreshNow() use the thread handle
 * without a lock and need one calling thread.
 */
#include "libexec/NameIndexKeeper.h"

#include "libexec/LeftOutFolders.h"
#include "libexec/NameIndex.h"
#include "libexec/NameSearch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::size_t defaultBudget()
{
    // Stays at 8192 when the file cannot be opened. The limit is shared by all programs of the
    // user, so at most half is taken: 5000 gives 2500, 8192 or more gives 4096.
    std::size_t limit = 8192;
    std::ifstream("/proc/sys/fs/inotify/max_user_watches") >> limit;
    return std::min<std::size_t>(4096, limit / 2);
}

// Names coming and going, and entries whose time changes (written, touched).
constexpr std::uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
        | IN_ATTRIB | IN_CLOSE_WRITE | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

} // namespace

NameIndexKeeper::NameIndexKeeper() : NameIndexKeeper(Options{}) { }

NameIndexKeeper::NameIndexKeeper(Options o) : options(std::move(o))
{
    if (options.root.empty())
        options.root = NameSearch::homeFolder();
    // Settled once here, because Reader::open compares the root byte for byte with the one stored
    // in the index.
    options.root = NameSearch::cleanPath(options.root);
    if (options.file.empty())
        options.file = NameIndex::defaultFile();
    if (options.leftOutFile.empty())
        options.leftOutFile = LeftOutFolders::defaultFile();
    // Zero stands for the default, so it cannot be used to turn watching off.
    if (options.watchBudget == 0)
        options.watchBudget = defaultBudget();
}

NameIndexKeeper::~NameIndexKeeper()
{
    // Destroying a std::thread that is still joinable would end the program.
    stop();
}

void NameIndexKeeper::start()
{
    if (thread.joinable())
        return;
    // The descriptor and the cleared flag must be in place before the thread starts, since run()
    // uses both.
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    stopping = false;
    thread = std::thread([this] { run(); });
}

void NameIndexKeeper::stop()
{
    if (!thread.joinable())
        return;
    // The flag goes up before the wake-up: the other way round, the thread could consume the
    // wake-up, still see false and sleep on until its next due time.
    stopping = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    // Join first, close after: the thread polls this descriptor until it ends.
    thread.join();
    ::close(wakeFd);
    wakeFd = -1;
}

void NameIndexKeeper::refreshNow()
{
    if (!thread.joinable())
        return;
    // Flag before wake-up, as in stop(). Requests made before the thread looks merge into a single
    // refresh.
    refreshWanted = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
}

void NameIndexKeeper::run()
{
    // Background work: below the desktop in the scheduler's eyes.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    // Without inotify this is negative: addWatches() then does nothing, poll gets the eventfd
    // alone, and the periodic refresh carries the work.
    const int inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Two views of the same watches: descriptor to path names the folder of an event, the path set
    // skips folders already watched. They must change together, or a folder would be taken for
    // watched when it is not.
    std::unordered_map<int, std::string> watched;
    std::unordered_set<std::string> watchedPaths;
    // Handed to Reader::open, which skips hashing the contents while the file still has this
    // stamp.
    NameIndex::FileStamp checked; // the index as this thread last wrote or checked it

    // The folders changed since the last update, as inotify named them;
    // `everything` when some change may have gone unseen.
    std::unordered_set<std::string> changedFolders;
    bool everything = true;
    auto refresh = [&] {
        std::string error;
        bool ok;
        options.build.leaveOut = LeftOutFolders::read(options.root, options.leftOutFile).folders;
        if (everything) {
            ok = NameIndex::refresh(options.root, options.file, nullptr, &error, &checked, options.build);
        } else {
            const std::vector<std::string> folders(changedFolders.begin(), changedFolders.end());
            ok = NameIndex::update(options.root, options.file, folders, nullptr, &error, &checked, options.build);
        }
        changedFolders.clear();
        everything = false;
        if (!ok)
            std::fprintf(stderr, "Orvane: the name index could not be written: %s\n", error.c_str());
        ++refreshes;
    };
    // Watches go to the shallowest folders first: that is where people
    // create, download and rename; deeper ones wait for the periodic refresh.
    // Returns how many folders it began to watch.
    auto addWatches = [&]() -> std::size_t {
        if (inotifyFd < 0 || watched.size() >= options.watchBudget)
            return 0;
        const auto index =
                NameIndex::Reader::open(options.file, options.root, NameIndex::Reader::Check::Everything, &checked);
        if (!index)
            return 0;
        const std::size_t before = watched.size();
        // The index's folders and the delta's (new ones among them), by depth.
        std::vector<std::vector<std::string>> byDepth;
        auto add = [&](std::string path) {
            // Slashes after the root give the depth: under "/r", "/r" itself has 0 and "/r/a/b"
            // has 2.
            const auto depth =
                    static_cast<std::size_t>(std::count(path.begin() + options.root.size(), path.end(), '/'));
            if (depth >= byDepth.size())
                byDepth.resize(depth + 1);
            byDepth[depth].push_back(std::move(path));
        };
        NameIndex::Delta delta;
        if (NameIndex::loadDelta(options.file, delta) == NameIndex::DeltaState::Valid)
            for (const auto &[path, listing] : delta.folders)
                add(path);
        for (std::uint32_t f = 0; f < index->folderCount(); ++f)
            add(index->folderPath(f));
        for (const auto &level : byDepth) {
            for (std::string path : level) {
                if (watched.size() >= options.watchBudget)
                    break;
                if (watchedPaths.count(path))
                    continue;
                const int wd = ::inotify_add_watch(inotifyFd, path.c_str(), watchMask);
                // A folder that cannot be watched is not recorded, so the next call tries it
                // again.
                if (wd < 0)
                    continue;
                // inotify returns the existing descriptor for a folder it already watches, so a
                // known descriptor here means another path to the same folder.
                if (auto it = watched.find(wd); it != watched.end())
                    watchedPaths.erase(it->second); // the same folder under a new name
                watchedPaths.insert(path);
                watched[wd] = std::move(path);
            }
        }
        watches = watched.size();
        return watched.size() - before;
    };

    refresh();
    Clock::time_point lastRefresh = Clock::now();
    Clock::time_point firstChange{}, lastChange{};
    // What changed before the watches were in place shows in a second,
    // cheap refresh.
    bool changed = addWatches() > 0;
    if (changed)
        firstChange = lastChange = Clock::now();
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const Clock::time_point now = Clock::now();
        Clock::time_point due = lastRefresh + options.period;
        // Each change pushes the refresh back by `settle`, but not beyond four times that after
        // the first one: with 150 ms, a steady stream of changes is still picked up after 600 ms.
        if (changed)
            due = std::min(due, std::min(lastChange + options.settle, firstChange + 4 * options.settle));
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count();
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
        // The cast to milliseconds rounds down; the extra one keeps poll from returning just short
        // of the due time and looping with no wait.
        const int ready = ::poll(fds, inotifyFd >= 0 ? 2 : 1, static_cast<int>(std::max<long long>(0, wait) + 1));
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            std::uint64_t count;
            // Resets the eventfd's counter, without which poll would return at once again and
            // again.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd, &count, sizeof count);
            if (stopping)
                break;
        }
        // Cleared before the refresh starts, so a request arriving during it is kept for the next
        // round.
        const bool asked = refreshWanted.exchange(false);
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            for (ssize_t n; (n = ::read(inotifyFd, buffer, sizeof buffer)) > 0;) {
                for (ssize_t at = 0; at < n;) {
                    const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    // The kernel has dropped this watch, for instance because the folder was
                    // deleted. Forgetting its path lets a new folder of that name be watched.
                    if (event->mask & IN_IGNORED) {
                        if (auto it = watched.find(event->wd); it != watched.end()) {
                            watchedPaths.erase(it->second);
                            watched.erase(it);
                        }
                        watches = watched.size();
                        continue;
                    }
                    // Events were lost, so the collected paths are incomplete and the next refresh
                    // must compare all folders.
                    if (event->mask & IN_Q_OVERFLOW) {
                        everything = true;
                    } else {
                        // Hidden names (editors' swap files, caches) are not indexed.
                        if (event->len > 0 && event->name[0] == '.')
                            continue;
                        if (auto it = watched.find(event->wd); it != watched.end())
                            changedFolders.insert(it->second);
                    }
                    if (!changed)
                        firstChange = Clock::now();
                    changed = true;
                    lastChange = Clock::now();
                }
            }
        }
        const Clock::time_point after = Clock::now();
        const bool settled =
                changed && (after >= lastChange + options.settle || after >= firstChange + 4 * options.settle);
        if (asked || settled || after >= lastRefresh + options.period) {
            if (asked || after >= lastRefresh + options.period)
                everything = true;
            changed = false;
            refresh();
            // Something may have appeared in a new folder before its watch
            // was in place: look once more.
            if (addWatches() > 0) {
                changed = true;
                firstChange = lastChange = Clock::now();
            }
            // Counted from the end of the refresh, so one that takes longer than the period is not
            // followed at once by another.
            lastRefresh = Clock::now();
        }
    }
    if (inotifyFd >= 0)
        ::close(inotifyFd);
}
