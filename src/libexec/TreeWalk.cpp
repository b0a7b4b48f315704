#include "libexec/TreeWalk.h"

#include "libexec/DirReader.h"
#include "libexec/NameFold.h"
#include "libexec/WorkQueue.h"

namespace {

struct Folder {
    std::string path; // with a trailing "/"
    bool isRoot = false;
};

} // namespace

void TreeWalk::search(const std::string &root, const std::string &folded, const NameSink &sink)
{
    WorkQueue<Folder> queue(walkThreads());
    queue.add({root == "/" ? root : root + "/", true});
    queue.run([&](Folder &folder, std::vector<Folder> &spawned) {
        thread_local DirReader reader;
        thread_local std::string scratch;
        std::string out;
        std::size_t count = 0;
        reader.read(folder.path, folder.isRoot, [&](std::string_view name, DirReader::Kind kind) {
            if (NameFold::matches(name, folded, scratch)) {
                out.append(folder.path).append(name).push_back('\n');
                ++count;
            }
            if (kind == DirReader::Kind::Folder) {
                std::string path;
                path.reserve(folder.path.size() + name.size() + 1);
                path.append(folder.path).append(name).push_back('/');
                spawned.push_back({std::move(path), false});
            }
        });
        if (count && !queue.isStopped() && !sink(out, count))
            queue.stop();
    });
}
