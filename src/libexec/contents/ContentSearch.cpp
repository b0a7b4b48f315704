#include "libexec/contents/ContentSearch.h"

#include "libexec/contents/ContentIndex.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Hits are resolved in pages, so that a long answer starts early and a
// reader that has had enough stops the work.
constexpr std::size_t pageSize = 4096;

// Each hit costs a read of its path from the index and a system call to
// check its file, and those add up to most of a search with many hits. One
// thread reads the paths, in docid order, while a few others check the
// files already read, in batches; a thread that is done reading checks
// too. A checker is started for every `hitsPerChecker` hits.
constexpr std::size_t hitsPerChecker = 256;
constexpr unsigned maxCheckers = 3;
constexpr std::size_t batch = 32;

struct Hit {
    Xapian::docid doc;
    std::size_t rank; // best first
    std::string path = {};
    bool present = false;
};

// The hits of a page and how far reading and checking have come.
struct Page {
    std::span<Hit> hits;
    int dir;
    std::size_t prefixSize;
    std::atomic<std::size_t> read = 0; // hits[0, read) have their paths
    std::atomic<std::size_t> claimed = 0;

    // Checks batches of hits until none is left: each file, below the
    // searched folder `dir`, must still be there, a plain file.
    void check()
    {
        for (;;) {
            const std::size_t first = claimed.fetch_add(batch);
            if (first >= hits.size())
                return;
            const std::size_t last = std::min(first + batch, hits.size());
            for (std::size_t now = read.load(); now < last; now = read.load())
                read.wait(now);
            for (Hit &hit : hits.subspan(first, last - first)) {
                struct stat st;
                hit.present = !hit.path.empty()
                        && ::fstatat(dir, hit.path.c_str() + prefixSize, &st, AT_SYMLINK_NOFOLLOW) == 0
                        && S_ISREG(st.st_mode);
            }
        }
    }

    void publish(std::size_t count)
    {
        read.store(count);
        read.notify_all();
    }
};

// Reads the paths of the page's hits (in docid order) from the path slot,
// leaving those of other folders empty. In docid order one pass over the
// slot's value stream reads each of its blocks at most once, where a lookup
// per hit would descend the tree for each.
void readPaths(const Xapian::Database &db, const std::string &prefix, Page &page)
{
    Xapian::ValueIterator value = db.valuestream_begin(ContentIndex::pathSlot);
    const Xapian::ValueIterator end = db.valuestream_end(ContentIndex::pathSlot);
    std::size_t done = 0;
    for (Hit &hit : page.hits) {
        if (value != end) {
            value.skip_to(hit.doc);
            if (value != end && value.get_docid() == hit.doc) { // else removed meanwhile
                hit.path = *value;
                if (hit.path.compare(0, prefix.size(), prefix) != 0)
                    hit.path.clear(); // another folder's hash
            }
        }
        if (++done % batch == 0)
            page.publish(done);
    }
    page.publish(done);
}

// Resolves a page of hits: reads their paths here while checkers, when
// there are enough hits for them, check the files.
void resolve(const Xapian::Database &db, int dir, const std::string &prefix, std::span<Hit> hits)
{
    Page page{hits, dir, prefix.size()};
    const auto checkers = static_cast<unsigned>(std::min<std::size_t>(
            {hits.size() / hitsPerChecker, maxCheckers, std::max(1U, std::thread::hardware_concurrency()) - 1}));
    std::vector<std::jthread> helpers;
    for (unsigned i = 0; i < checkers; ++i) {
        try {
            helpers.emplace_back([&page] { page.check(); });
        } catch (const std::system_error &) {
            break; // no thread to be had: the checking is done here
        }
    }
    try {
        readPaths(db, prefix, page);
    } catch (...) {
        page.publish(hits.size()); // releases the checkers, which find no paths
        throw;
    }
    page.check();
}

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

void ContentSearch::search(const Xapian::Database &db, const std::string &root, const std::string &folder,
                           const ContentWords::Request &request, const std::function<bool(const std::string &)> &found)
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

    std::vector<Hit> page;
    page.reserve(std::min<std::size_t>(pageSize, matches.size()));
    for (Xapian::doccount first = 0; first < matches.size(); first += pageSize) {
        const std::size_t count = std::min<std::size_t>(pageSize, matches.size() - first);
        page.clear();
        for (auto match = matches[first]; page.size() < count; ++match)
            page.push_back({*match, page.size()});
        std::sort(page.begin(), page.end(), [](const Hit &a, const Hit &b) { return a.doc < b.doc; });
        resolve(db, dir.fd, prefix, page);
        std::sort(page.begin(), page.end(), [](const Hit &a, const Hit &b) { return a.rank < b.rank; });
        for (const Hit &hit : page) {
            if (hit.present && !found(hit.path))
                return;
        }
    }
}
