/*
 * Lists the files and folders below a root whose names match, reading the tree with as many
 * threads as walkThreads() gives. Each folder is one task in a WorkQueue: its entries are tested
 * as they are read, and the subfolders found become new tasks. Both public functions run the same
 * walk and differ in what they do with a match: search() hands it straight to the sink, collect()
 * looks up its time and keeps it. Matches can come from several threads at once, so each function
 * guards its shared state with its own mutex.
 */
#include "libexec/TreeWalk.h"

#include "libexec/DirReader.h"
#include "libexec/LeftOutFolders.h"
#include "libexec/NameFold.h"
#include "libexec/NameIndexFormat.h"
#include "libexec/WorkQueue.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace {

struct Folder {
    std::string path; // with a trailing "/"
    bool isRoot = false;
};

// Walks the tree and calls `found(folderPath, name, fd)` for each match.
template <typename Found>
void walk(const std::string &root, const std::string &folded, Found &&found, const std::function<bool()> &stopped = {},
          const std::vector<std::string> &skip = {})
{
    // By the folder holding them, with its trailing "/".
    std::unordered_map<std::string, std::unordered_set<std::string>> skipped;
    // The keys must have the form of Folder::path to be found: "/home/u" becomes "/home/u/", while
    // "/" stays, since "//" would match no folder.
    for (auto &[parent, names] : LeftOutFolders::byParent(skip))
        skipped[parent == "/" ? parent : parent + "/"] = std::move(names);
    WorkQueue<Folder> queue(walkThreads());
    queue.add({root == "/" ? root : root + "/", true});
    queue.run([&](Folder &folder, std::vector<Folder> &spawned) {
        thread_local DirReader reader;
        thread_local std::string scratch;
        if (stopped && stopped()) {
            queue.stop();
            return;
        }
        const auto skipHere = skipped.find(folder.path);
        reader.read(folder.path, folder.isRoot, [&](std::string_view name, DirReader::Kind kind, int fd) {
            // Tested before the match and the descent, so a skipped name is neither reported nor
            // entered. The root itself is not tested.
            if (skipHere != skipped.end() && skipHere->second.count(std::string(name)))
                return;
            if (NameFold::matches(name, folded, scratch))
                found(folder.path, name, fd);
            if (kind == DirReader::Kind::Folder) {
                std::string path;
                path.reserve(folder.path.size() + name.size() + 1);
                path.append(folder.path).append(name).push_back('/');
                spawned.push_back({std::move(path), false});
            }
        });
    });
}

} // namespace

void TreeWalk::search(const std::string &root, const std::string &folded, const NameSink &sink)
{
    std::mutex lock;
    bool stop = false;
    walk(
            root, folded,
            [&](const std::string &folder, std::string_view name, int) {
                std::lock_guard guard(lock);
                std::string line = folder;
                line.append(name).push_back('\n');
                // The lock is held during the call, so the sink gets one line at a time, and none
                // after it has returned false, though other threads may still be finishing their
                // folders.
                if (!stop && !sink(line, 1))
                    stop = true;
            },
            [&] {
                std::lock_guard guard(lock);
                return stop;
            });
}

std::vector<TreeWalk::Match> TreeWalk::collect(const std::string &root, const std::string &folded,
                                               const std::vector<std::string> &skip)
{
    std::mutex lock;
    std::vector<Match> matches;
    walk(
            root, folded,
            [&](const std::string &folder, std::string_view name, int fd) {
                struct statx sx;
                // Looked up outside the lock, so that threads wait for each other only at the
                // push. A link gives its own time; when the call fails, the match is kept with 0
                // passed on as its time.
                std::int64_t time = 0;
                if (::statx(fd, std::string(name).c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_MTIME, &sx)
                    == 0)
                    time = sx.stx_mtime.tv_sec;
                std::string path = folder;
                path.append(name);
                std::lock_guard guard(lock);
                matches.push_back({std::move(path), NameIndexFormat::storedTime(time)});
            },
            {}, skip);
    return matches;
}
