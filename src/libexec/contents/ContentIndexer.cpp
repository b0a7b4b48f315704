#include "libexec/contents/ContentIndexer.h"

#include "libexec/LeftOutFolders.h"
#include "libexec/NameIndex.h"
#include "libexec/contents/ContentDocument.h"
#include "libexec/contents/ContentExtract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

using Clock = std::chrono::steady_clock;

struct File {
    std::string path;
    struct stat st;
};

// A name's words weigh more than the same words in the text.
constexpr Xapian::termcount nameWeight = 5;

// Every file and folder below `root`, hidden ones, symbolic links and the
// folders `leaveOut` names left out; unreadable folders are passed over.
void walk(const std::string &root, const std::vector<std::string> &leaveOut, std::vector<File> &files,
          std::vector<std::string> *folders)
{
    if (LeftOutFolders::covers(leaveOut, root))
        return;
    std::deque<std::string> queue{root};
    while (!queue.empty()) {
        const std::string folder = std::move(queue.front());
        queue.pop_front();
        if (folders)
            folders->push_back(folder);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd), ::closedir);
        if (!dir) {
            ::close(fd);
            continue;
        }
        const std::string prefix = folder == "/" ? folder : folder + "/";
        while (const dirent *entry = ::readdir(dir.get())) {
            if (entry->d_name[0] == '.')
                continue;
            File file{prefix + entry->d_name, {}};
            if (::fstatat(fd, entry->d_name, &file.st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(file.st.st_mode) && !LeftOutFolders::covers(leaveOut, file.path))
                queue.push_back(std::move(file.path));
            else if (S_ISREG(file.st.st_mode))
                files.push_back(std::move(file));
        }
    }
}

bool hiddenBelow(const std::string &root, const std::string &path)
{
    if (path.compare(0, root.size() + 1, root + "/") != 0)
        return true; // not below the root at all
    return path.find("/.", root.size()) != std::string::npos;
}

// Reads the file's text into `words`; gives its title, author and format.
ContentExtract::Document readFile(const File &file, const ContentIndexer::Options &options, ContentDocument &words)
{
    if (static_cast<std::uint64_t>(file.st.st_size) > ContentExtract::maxFileSize)
        return {};
    std::string head(4096, '\0');
    const int fd = ::open(file.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, head.data(), head.size());
    ::close(fd);
    head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    const ContentExtract::Format format = ContentExtract::sniff(file.path, head);
    if (format == ContentExtract::Format::Binary)
        return {};
    const ContentExtract::TextSink add = [&](std::string_view piece) {
        words.addText(piece);
        return true;
    };
    if (!ContentChild::needsChild(format))
        return ContentExtract::extract(file.path, add);
    ContentChild::Result result = ContentChild::extract(file.path, add, options.limits);
    if (result.outcome == ContentChild::Outcome::Read)
        return std::move(result.document);
    words = ContentDocument(); // a reader that failed half-way: its words are not trusted
    return {};
}

// The terms that place a document: its path, and every folder above it.
void placeTerms(Xapian::Document &doc, const std::string &root, const File &file)
{
    doc.add_boolean_term(ContentIndex::fileTerm(file.path));
    for (std::size_t slash = file.path.find('/', root.size() + 1); slash != std::string::npos;
         slash = file.path.find('/', slash + 1))
        doc.add_boolean_term(ContentIndex::folderTerm(std::string_view(file.path).substr(0, slash)));
    doc.add_value(ContentIndex::stampSlot, ContentIndex::stamp(file.st));
    doc.add_value(ContentIndex::pathSlot, file.path);
}

std::string_view nameOf(std::string_view path)
{
    return path.substr(path.rfind('/') + 1);
}

// A file that moved keeps its device, inode, size and modification time
// (its change time moves with it), and a folder moved keeps its files'
// names: the documents of files gone from the index's paths, by both.
class Gone {
public:
    // A document seen more than once (a folder deleted is seen gone with
    // each file in it) is taken once.
    void add(Xapian::docid id, const std::string &path, std::string_view stamp)
    {
        if (ids.insert(id).second)
            documents.emplace(key(stamp, nameOf(path)), std::make_pair(id, path));
    }

    // The document of a file gone that `file` is, taken out.
    std::optional<std::pair<Xapian::docid, std::string>> take(const File &file)
    {
        const auto it = documents.find(key(ContentIndex::stamp(file.st), nameOf(file.path)));
        if (it == documents.end())
            return std::nullopt;
        auto found = std::move(it->second);
        documents.erase(it);
        return found;
    }

    // The documents left: files gone for good.
    std::size_t remove(Xapian::WritableDatabase &db)
    {
        for (const auto &[key, entry] : documents)
            db.delete_document(entry.first);
        const std::size_t count = documents.size();
        documents.clear();
        return count;
    }

private:
    static std::string key(std::string_view stamp, std::string_view name)
    {
        NameIndex::FileStamp s{};
        if (stamp.size() == sizeof s)
            std::memcpy(&s, stamp.data(), sizeof s);
        s.ctimeSec = s.ctimeNsec = 0;
        return std::string(reinterpret_cast<const char *>(&s), sizeof s).append(name);
    }

    std::unordered_multimap<std::string, std::pair<Xapian::docid, std::string>> documents;
    std::unordered_set<Xapian::docid> ids;
};

// Indexes the files in batches; each commit records how far it came.
class Batch {
public:
    Batch(Xapian::WritableDatabase &db, const ContentIndexer::Options &options, ContentIndexer::Stats *stats)
            : db(db), options(options), stats(stats)
    { }

    // False once the pass's limit is reached.
    bool add(const File &file)
    {
        if (options.limit && read >= options.limit)
            return false;
        std::size_t textSize = 0;
        {
            // Gone before the commit, which needs memory of its own.
            ContentDocument words;
            const ContentExtract::Document contents = readFile(file, options, words);
            textSize = words.textSize();
            Xapian::Document doc = words.finish({contents.title, nameOf(file.path)}, nameWeight);
            placeTerms(doc, options.root, file);
            db.replace_document(ContentIndex::fileTerm(file.path), doc);
        }
        ++read;
        if (stats)
            ++stats->read;
        done(textSize);
        return true;
    }

    // Moves the document of a file gone that `file` is to its path, its
    // words as they were; false when there is none.
    bool move(const File &file, Gone &gone)
    {
        const auto from = gone.take(file);
        if (!from)
            return false;
        const auto &[id, path] = *from;
        Xapian::Document doc = db.get_document(id);
        try {
            doc.remove_term(ContentIndex::fileTerm(path));
            for (std::size_t slash = path.find('/', options.root.size() + 1); slash != std::string::npos;
                 slash = path.find('/', slash + 1))
                doc.remove_term(ContentIndex::folderTerm(std::string_view(path).substr(0, slash)));
        } catch (const Xapian::InvalidArgumentError &) {
            db.delete_document(id); // not as this indexer writes them: read again
            return false;
        }
        placeTerms(doc, options.root, file);
        db.delete_document(ContentIndex::fileTerm(file.path)); // what was there before
        db.replace_document(id, doc);
        if (stats)
            ++stats->moved;
        done(0);
        return true;
    }

    void commit()
    {
        db.set_metadata(ContentIndex::doneKey, std::to_string(progress.done));
        db.set_metadata(ContentIndex::totalKey, std::to_string(progress.total));
        db.set_metadata(ContentIndex::completeKey, progress.complete ? "1" : "0");
        db.commit();
        pendingText = pendingFiles = 0;
        lastCommit = Clock::now();
        if (options.progress)
            options.progress(progress);
    }

    ContentIndex::Progress progress;

private:
    void done(std::size_t textSize)
    {
        ++progress.done;
        pendingText += textSize + 1024;
        // Small batches bound the memory of the writer and what an
        // interruption loses.
        if (pendingText > (1u << 20) || ++pendingFiles >= 500 || Clock::now() - lastCommit > std::chrono::seconds(2))
            commit();
    }

    Xapian::WritableDatabase &db;
    const ContentIndexer::Options &options;
    ContentIndexer::Stats *stats;
    std::size_t read = 0, pendingText = 0, pendingFiles = 0;
    Clock::time_point lastCommit = Clock::now();
};

} // namespace

std::optional<Xapian::WritableDatabase> ContentIndexer::open(const Options &options, std::string *error)
{
    if (!ContentIndex::checkFolder(options.folder, true, error))
        return std::nullopt;
    bool fresh = false;
    for (;;) {
        try {
            Xapian::WritableDatabase db(options.folder,
                                        (fresh ? Xapian::DB_CREATE_OR_OVERWRITE : Xapian::DB_CREATE_OR_OPEN)
                                                | Xapian::DB_BACKEND_GLASS);
            const std::string root = db.get_metadata(ContentIndex::rootKey);
            if (!root.empty() && root != options.root) {
                fresh = true;
                continue;
            }
            if (root.empty()) {
                db.set_metadata(ContentIndex::rootKey, options.root);
                db.commit();
            }
            return db;
        } catch (const Xapian::DatabaseLockError &) {
            // Another process writes it: the application's keeper between
            // two of its commits lets go soon.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } catch (const Xapian::DatabaseError &e) {
            if (fresh) {
                if (error)
                    *error = "The content index cannot be written: " + e.get_description() + ".";
                return std::nullopt;
            }
            fresh = true; // damaged: begun again
        }
    }
}

void ContentIndexer::pass(Xapian::WritableDatabase &db, const Options &options, Stats *stats,
                          std::vector<std::string> *folders)
{
    // What the index holds: each path's document and stamp.
    std::unordered_map<std::string, std::pair<Xapian::docid, std::string>> indexed;
    for (auto it = db.valuestream_begin(ContentIndex::pathSlot); it != db.valuestream_end(ContentIndex::pathSlot); ++it)
        indexed[*it].first = it.get_docid();
    std::unordered_map<Xapian::docid, std::string> stamps;
    for (auto it = db.valuestream_begin(ContentIndex::stampSlot); it != db.valuestream_end(ContentIndex::stampSlot);
         ++it)
        stamps[it.get_docid()] = *it;
    for (auto &[path, entry] : indexed)
        entry.second = std::move(stamps[entry.first]);
    stamps.clear();

    std::vector<File> files;
    walk(options.root, options.leaveOut, files, folders);
    if (stats)
        stats->files = files.size();

    std::vector<bool> toRead(files.size());
    Gone gone;
    {
        std::unordered_set<std::string_view> present;
        present.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            present.insert(files[i].path);
            const auto it = indexed.find(files[i].path);
            toRead[i] = it == indexed.end() || it->second.second != ContentIndex::stamp(files[i].st);
        }
        for (const auto &[path, entry] : indexed)
            if (!present.count(path))
                gone.add(entry.first, path, entry.second);
    }
    indexed = {};
    // Only the files to read are kept while they are read: the memory of a
    // pass that reads little does not grow with the home's size.
    const std::size_t total = files.size();
    std::size_t at = 0;
    std::vector<File> changed = std::move(files);
    std::erase_if(changed, [&](const File &) { return !toRead[at++]; });
    toRead = {};
    if (changed.size() < changed.capacity() / 2)
        changed.shrink_to_fit();

    Batch batch(db, options, stats);
    batch.progress.total = total;
    batch.progress.done = total - changed.size();
    batch.progress.complete = changed.empty();
    // Files that moved first (they cost no reading), then those gone for
    // good, then the files to read.
    std::erase_if(changed, [&](const File &file) { return batch.move(file, gone); });
    const std::size_t removed = gone.remove(db);
    if (stats)
        stats->removed += removed;
    batch.commit();
    if (changed.empty())
        return;
    bool all = true;
    for (const File &file : changed) {
        if (!batch.add(file)) {
            all = false;
            break;
        }
    }
    batch.progress.complete = all;
    batch.commit();
}

void ContentIndexer::refresh(Xapian::WritableDatabase &db, const Options &options,
                             const std::vector<std::string> &paths, Stats *stats, std::vector<std::string> *folders)
{
    Batch batch(db, options, stats);
    auto stampOf = [&](const std::string &path) -> std::string {
        const Xapian::PostingIterator it = db.postlist_begin(ContentIndex::fileTerm(path));
        if (it == db.postlist_end(ContentIndex::fileTerm(path)))
            return {};
        return db.get_document(*it).get_value(ContentIndex::stampSlot);
    };
    // A rename is seen as a path gone and a path come, in any order: every
    // path is looked at before anything is read, so that the files of a
    // folder moved keep their documents.
    Gone gone;
    std::vector<File> changed;
    const auto goneBelow = [&](const std::string &term) {
        for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
            const Xapian::Document doc = db.get_document(*it);
            gone.add(*it, doc.get_value(ContentIndex::pathSlot), doc.get_value(ContentIndex::stampSlot));
        }
    };
    for (const std::string &path : paths) {
        if (hiddenBelow(options.root, path) || LeftOutFolders::covers(options.leaveOut, path))
            continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            goneBelow(ContentIndex::fileTerm(path));
            goneBelow(ContentIndex::folderTerm(path));
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            if (stampOf(path) != ContentIndex::stamp(st))
                changed.push_back({path, st});
            continue;
        }
        // A folder: what the index holds below it against what is there.
        std::vector<File> files;
        walk(path, options.leaveOut, files, folders);
        std::unordered_map<std::string, std::pair<Xapian::docid, std::string>> indexed;
        const std::string term = ContentIndex::folderTerm(path);
        for (auto it = db.postlist_begin(term); it != db.postlist_end(term); ++it) {
            const Xapian::Document doc = db.get_document(*it);
            indexed[doc.get_value(ContentIndex::pathSlot)] = {*it, doc.get_value(ContentIndex::stampSlot)};
        }
        for (File &file : files) {
            const auto it = indexed.find(file.path);
            const bool same = it != indexed.end() && it->second.second == ContentIndex::stamp(file.st);
            if (it != indexed.end())
                indexed.erase(it);
            if (!same)
                changed.push_back(std::move(file));
        }
        for (const auto &[path, entry] : indexed)
            gone.add(entry.first, path, entry.second);
    }
    std::erase_if(changed, [&](const File &file) { return batch.move(file, gone); });
    const std::size_t removed = gone.remove(db);
    if (stats)
        stats->removed += removed;
    for (const File &file : changed)
        batch.add(file);
    const Xapian::doccount count = db.get_doccount();
    batch.progress = {count, count, true};
    batch.commit();
}
