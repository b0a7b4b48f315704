#include "libexec/contents/ContentSearch.h"

#include "libexec/contents/ContentIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Hits are resolved in pages, so that a long answer starts early and a
// reader that has had enough stops the work.
constexpr std::size_t pageSize = 4096;

// Each hit costs a read of the index and a system call to check its file,
// and those add up to most of a search with many hits: they are shared
// among a few threads, each with a handle on the index of its own (a
// handle is not to be shared between threads). A thread is started for
// every `hitsPerThread` hits.
constexpr std::size_t hitsPerThread = 256;
constexpr unsigned maxThreads = 4;

struct Hit {
    Xapian::docid doc;
    std::size_t rank; // best first
    std::string path = {};
    bool present = false;
};

// Reads the paths of `hits` (in docid order) from the path slot and checks
// that each file below `prefix` is still there, a plain file. In docid
// order one pass over the slot's value stream reads each of its blocks at
// most once, where a lookup per hit would descend the tree for each; the
// checks ask relative to the searched folder `dir`.
void resolve(const Xapian::Database &db, int dir, const std::string &prefix, std::span<Hit> hits)
{
    Xapian::ValueIterator value = db.valuestream_begin(ContentIndex::pathSlot);
    const Xapian::ValueIterator end = db.valuestream_end(ContentIndex::pathSlot);
    for (Hit &hit : hits) {
        if (value == end)
            break;
        value.skip_to(hit.doc);
        if (value == end || value.get_docid() != hit.doc)
            continue; // removed meanwhile
        hit.path = *value;
        if (hit.path.compare(0, prefix.size(), prefix) != 0)
            continue; // another folder's hash
        struct stat st;
        hit.present =
                ::fstatat(dir, hit.path.c_str() + prefix.size(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
}

// Resolves the hits of a search, in slices on a few threads when there are
// many. The helpers' handles on the index are opened once, by the helpers.
struct Resolver {
    const Xapian::Database &db;
    const std::string &index;
    int dir;
    const std::string &prefix;
    std::vector<std::optional<Xapian::Database>> handles = std::vector<std::optional<Xapian::Database>>(maxThreads);

    void operator()(std::span<Hit> hits)
    {
        const auto threads = static_cast<unsigned>(std::max<std::size_t>(
                1,
                std::min<std::size_t>({hits.size() / hitsPerThread, maxThreads, std::thread::hardware_concurrency()})));
        const std::size_t slice = (hits.size() + threads - 1) / threads;
        std::vector<std::exception_ptr> errors(threads);
        std::vector<std::jthread> helpers;
        for (unsigned i = 1; i < threads; ++i) {
            const std::span<Hit> part = hits.subspan(i * slice, std::min(slice, hits.size() - i * slice));
            auto work = [this, i, part, &errors] {
                try {
                    if (!handles[i])
                        handles[i].emplace(index, Xapian::DB_BACKEND_GLASS);
                    resolve(*handles[i], dir, prefix, part);
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            };
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error &) {
                work(); // no thread to be had: done here
            }
        }
        resolve(db, dir, prefix, hits.first(slice));
        helpers.clear(); // joins them
        for (const std::exception_ptr &error : errors)
            if (error)
                std::rethrow_exception(error);
    }
};

} // namespace

Xapian::Query ContentSearch::query(const ContentWords::Request &request, const std::string &root,
                                   const std::string &folder)
{
    std::vector<Xapian::Query> parts;
    for (const std::string &word : request.words)
        parts.emplace_back(word);
    for (const auto &phrase : request.phrases)
        parts.emplace_back(Xapian::Query::OP_PHRASE, phrase.begin(), phrase.end());
    Xapian::Query query(Xapian::Query::OP_AND, parts.begin(), parts.end());
    if (folder != root)
        query = Xapian::Query(Xapian::Query::OP_FILTER, query, Xapian::Query(ContentIndex::folderTerm(folder)));
    return query;
}

void ContentSearch::search(const Xapian::Database &db, const std::string &index, const std::string &root,
                           const std::string &folder, const ContentWords::Request &request,
                           const std::function<bool(const std::string &)> &found)
{
    const Xapian::doccount all = db.get_doccount();
    if (all == 0)
        return;
    Xapian::Enquire enquire(db);
    enquire.set_query(query(request, root, folder));
    const Xapian::MSet matches = enquire.get_mset(0, all, all);
    if (matches.empty())
        return;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    struct Dir {
        int fd;
        ~Dir()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } const dir{::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0)
        return; // the folder itself is gone
    Resolver resolveAll{db, index, dir.fd, prefix};

    std::vector<Hit> page;
    for (Xapian::doccount first = 0; first < matches.size(); first += pageSize) {
        const std::size_t count = std::min<std::size_t>(pageSize, matches.size() - first);
        page.clear();
        for (auto match = matches[first]; page.size() < count; ++match)
            page.push_back({*match, page.size()});
        std::sort(page.begin(), page.end(), [](const Hit &a, const Hit &b) { return a.doc < b.doc; });
        resolveAll(page);
        std::sort(page.begin(), page.end(), [](const Hit &a, const Hit &b) { return a.rank < b.rank; });
        for (const Hit &hit : page) {
            if (hit.present && !found(hit.path))
                return;
        }
    }
}
