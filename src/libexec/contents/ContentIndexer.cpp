#include "libexec/contents/ContentIndexer.h"

#include "libexec/LeftOutFolders.h"
#include "libexec/contents/ContentExtract.h"
#include "libexec/contents/ContentWords.h"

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

ContentExtract::Document readFile(const File &file, const ContentIndexer::Options &options)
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
    if (!ContentChild::needsChild(format))
        return ContentExtract::extract(file.path);
    ContentChild::Result result = ContentChild::extract(file.path, false, options.limits);
    return result.outcome == ContentChild::Outcome::Read ? std::move(result.document) : ContentExtract::Document{};
}

Xapian::Document document(const std::string &root, const File &file, const ContentExtract::Document &contents)
{
    Xapian::Document doc;
    Xapian::termpos position = 0;
    ContentWords::forEach(contents.text,
                          [&](std::string_view word) { doc.add_posting(std::string(word), ++position); });
    // A gap, so that no phrase runs from the text into the name.
    position += 2;
    for (const std::string &field : {contents.title, file.path.substr(file.path.rfind('/') + 1)}) {
        ContentWords::forEach(
                field, [&](std::string_view word) { doc.add_posting(std::string(word), ++position, nameWeight); });
        position += 2;
    }
    doc.add_boolean_term(ContentIndex::fileTerm(file.path));
    for (std::size_t slash = file.path.find('/', root.size() + 1); slash != std::string::npos;
         slash = file.path.find('/', slash + 1))
        doc.add_boolean_term(ContentIndex::folderTerm(std::string_view(file.path).substr(0, slash)));
    doc.add_value(ContentIndex::stampSlot, ContentIndex::stamp(file.st));
    doc.add_value(ContentIndex::pathSlot, file.path);
    return doc;
}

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
        const ContentExtract::Document contents = readFile(file, options);
        db.replace_document(ContentIndex::fileTerm(file.path), document(options.root, file, contents));
        ++read;
        ++progress.done;
        pendingText += contents.text.size() + 1024;
        if (stats)
            ++stats->read;
        // Small batches bound the memory of the writer and what an
        // interruption loses.
        if (pendingText > (1u << 20) || ++pendingFiles >= 500 || Clock::now() - lastCommit > std::chrono::seconds(2))
            commit();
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

    std::vector<const File *> changed;
    std::unordered_set<std::string_view> present;
    present.reserve(files.size());
    for (const File &file : files) {
        present.insert(file.path);
        const auto it = indexed.find(file.path);
        if (it == indexed.end() || it->second.second != ContentIndex::stamp(file.st))
            changed.push_back(&file);
    }
    for (const auto &[path, entry] : indexed) {
        if (!present.count(path)) {
            db.delete_document(entry.first);
            if (stats)
                ++stats->removed;
        }
    }
    indexed.clear();

    Batch batch(db, options, stats);
    batch.progress.total = files.size();
    batch.progress.done = files.size() - changed.size();
    batch.progress.complete = changed.empty();
    batch.commit();
    if (changed.empty())
        return;
    bool all = true;
    for (const File *file : changed) {
        if (!batch.add(*file)) {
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
    auto remove = [&](const std::string &path) {
        for (const std::string &term : {ContentIndex::fileTerm(path), ContentIndex::folderTerm(path)}) {
            if (stats)
                stats->removed += db.get_termfreq(term);
            db.delete_document(term);
        }
    };
    for (const std::string &path : paths) {
        if (hiddenBelow(options.root, path) || LeftOutFolders::covers(options.leaveOut, path))
            continue;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
            remove(path);
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            const File file{path, st};
            if (stampOf(path) != ContentIndex::stamp(st))
                batch.add(file);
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
        for (const File &file : files) {
            const auto it = indexed.find(file.path);
            if (it == indexed.end() || it->second.second != ContentIndex::stamp(file.st))
                batch.add(file);
            if (it != indexed.end())
                indexed.erase(it);
        }
        for (const auto &[gone, entry] : indexed) {
            db.delete_document(entry.first);
            if (stats)
                ++stats->removed;
        }
    }
    const Xapian::doccount count = db.get_doccount();
    batch.progress = {count, count, true};
    batch.commit();
}
