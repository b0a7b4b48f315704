// orvane-contents.so: the content search behind `mdfind TEXT`, a module
// that orvane-mdfind loads for every search that is not by name (see
// ContentEntry). Prints the files below a folder (the home folder unless
// -onlyin) whose name or contents hold every word of TEXT, best first;
// `--status` tells how far indexing has come.
#include "libexec/LeftOutFolders.h"
#include "libexec/NameSearch.h"
#include "libexec/contents/ContentEntry.h"
#include "libexec/contents/ContentIndex.h"
#include "libexec/contents/ContentSearch.h"
#include "libexec/contents/ContentWords.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>

namespace {

const char usage[] = "usage: mdfind [-onlyin DIR] [-count] [-0] (-name TEXT | TEXT)\n";
const char notBuilt[] = "orvane-mdfind: the content index is not built yet\n";

int usageError()
{
    std::fputs(usage, stderr);
    return 1;
}

int fail(const std::string &message, int status)
{
    std::fprintf(stderr, "orvane-mdfind: %s\n", message.c_str());
    return status;
}

bool writeAll(const std::string &data)
{
    for (std::size_t at = 0; at < data.size();) {
        const ssize_t n = ::write(STDOUT_FILENO, data.data() + at, data.size() - at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false; // a closed pipe: the reader has what it wanted
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Opens the index of the home folder; the status to end with otherwise.
std::optional<int> openIndex(const std::string &home, Xapian::Database &db)
{
    std::string error;
    switch (ContentIndex::open(ContentIndex::defaultFolder(), home, db, &error)) {
    case ContentIndex::State::Ready:
        return std::nullopt;
    case ContentIndex::State::Missing:
        std::fputs(notBuilt, stderr);
        return 3;
    case ContentIndex::State::Unusable:
        return fail("the content index cannot be used, and is rebuilt by `orvane-mdfind --update`. " + error, 3);
    }
    return 3;
}

int run(int argc, char **argv)
{
    std::optional<std::string> folder;
    std::optional<std::string> text;
    bool count = false, nul = false, status = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-onlyin") {
            if (i + 1 >= argc || folder)
                return usageError();
            folder = argv[++i];
        } else if (arg == "-count") {
            count = true;
        } else if (arg == "-0") {
            nul = true;
        } else if (arg == "--status") {
            status = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usageError();
        } else {
            if (text)
                return usageError();
            text = arg;
        }
    }
    const std::string home = NameSearch::homeFolder();
    if (status) {
        if (folder || text || count || nul)
            return usageError();
        Xapian::Database db;
        if (const auto end = openIndex(home, db))
            return *end;
        try {
            const ContentIndex::Progress p = ContentIndex::progress(db);
            if (p.complete)
                std::printf("contents: complete (%zu files)\n", p.total);
            else
                std::printf("contents: %zu of %zu files\n", p.done, p.total);
        } catch (const Xapian::Error &e) {
            return fail("the content index cannot be read: " + e.get_description(), 3);
        }
        return 0;
    }
    if (!text)
        return usageError();

    std::string root = folder ? *folder : home;
    if (root.empty() || home.empty())
        return usageError();
    if (root[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd))
            return 1;
        root = std::string(cwd) + "/" + root;
    }
    root = NameSearch::cleanPath(root);
    struct stat st;
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail(root + " is not a folder.", 1);
    if (root != home && root.compare(0, home.size() + 1, home + "/") != 0)
        return fail("only the home folder's contents are indexed, and " + root + " is outside it.", 1);
    // Not "nothing found": a search there has to read the files.
    if (LeftOutFolders::covers(LeftOutFolders::read(home).folders, root))
        return fail(root + " is left out of the content index (see ~/.config/orvane/excluded-folders).", 1);

    const ContentWords::Request request = ContentWords::parse(*text);
    if (request.empty())
        return fail("the text holds no word to search for.", 1);

    Xapian::Database db;
    if (const auto end = openIndex(home, db))
        return *end;
    const char separator = nul ? '\0' : '\n';
    std::size_t found = 0;
    std::string out;
    try {
        ContentSearch::search(db, ContentIndex::defaultFolder(), home, root, request, [&](const std::string &path) {
            if (!nul && path.find('\n') != std::string::npos)
                return true; // cannot be told apart from two lines
            ++found;
            if (count)
                return true;
            out.append(path).push_back(separator);
            if (out.size() < 65536)
                return true;
            const bool open = writeAll(out);
            out.clear();
            return open;
        });
    } catch (const Xapian::Error &e) {
        return fail("the content index cannot be read: " + e.get_description(), 3);
    }
    if (count)
        std::printf("%zu\n", found);
    else
        writeAll(out);
    return 0;
}

} // namespace

extern "C" [[gnu::visibility("default")]] int orvane_contents_main(int argc, char **argv)
{
    static_assert(std::is_same_v<decltype(orvane_contents_main), ContentEntry::Main>);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        return fail(e.what(), 3);
    }
}
