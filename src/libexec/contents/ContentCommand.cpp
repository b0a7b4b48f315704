/*
 * Parses a command line for the content index and carries it out, writing only through the given
 * Output. run() sorts out the arguments, then hands over to Command, whose methods return the exit
 * status. A search settles the folder and the words first and opens the index only when both are
 * good, so bad input gives 1 even when there is no index. Paths found are gathered into pages
 * before they go out, and the reader's answer to each page decides whether more are wanted.
 */
#include "libexec/contents/ContentCommand.h"

#include "libexec/LeftOutFolders.h"
#include "libexec/NameSearch.h"
#include "libexec/contents/ContentSearch.h"
#include "libexec/contents/ContentWords.h"

#include <sys/stat.h>

#include <optional>

namespace {

const char usage[] = "usage: mdfind [-onlyin DIR] [-count] [-0] (-name TEXT | TEXT)\n";
const char notBuilt[] = "orvane-mdfind: the content index is not built yet\n";

// What a searched page of paths is written out in.
constexpr std::size_t chunk = 65536;

// Holds references only, so it must not outlive the arguments of run().
struct Command {
    const ContentCommand::Place &place;
    const ContentCommand::Opener &open;
    const ContentCommand::Output &output;

    int usageError() const
    {
        output.error(usage);
        return 1;
    }

    int fail(const std::string &message, int status) const
    {
        output.error("orvane-mdfind: " + message + "\n");
        return status;
    }

    // Opens the index; the status to end with otherwise.
    std::optional<int> openIndex(Xapian::Database &db) const
    {
        std::string error;
        switch (open(db, &error)) {
        case ContentIndex::State::Ready:
            return std::nullopt;
        case ContentIndex::State::Missing:
            output.error(notBuilt);
            return 3;
        case ContentIndex::State::Unusable:
            return fail("the content index cannot be used, and is rebuilt by `orvane-mdfind --update`. " + error, 3);
        }
        return 3;
    }

    int status() const
    {
        Xapian::Database db;
        if (const auto end = openIndex(db))
            return *end;
        // Xapian reads the database as it goes, so one that opened well can still throw here.
        try {
            const ContentIndex::Progress p = ContentIndex::progress(db);
            output.out(p.complete
                               ? "contents: complete (" + std::to_string(p.total) + " files)\n"
                               : "contents: " + std::to_string(p.done) + " of " + std::to_string(p.total) + " files\n");
        } catch (const Xapian::Error &e) {
            return fail("the content index cannot be read: " + e.get_description(), 3);
        }
        return 0;
    }

    int search(const std::optional<std::string> &folder, const std::string &text, bool count, bool nul) const
    {
        const std::string &home = place.home;
        std::string root = folder ? *folder : home;
        if (root.empty() || home.empty())
            return usageError();
        if (root[0] != '/') {
            if (place.cwd.empty())
                return fail(root + " is a relative folder, and the working folder cannot be read.", 1);
            root = place.cwd + "/" + root;
        }
        // Cleaned before the comparisons below, so that ".." steps cannot pass for a folder inside
        // the home: "/home/u/../v" is compared as "/home/v".
        root = NameSearch::cleanPath(root);
        struct stat st;
        if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(root + " is not a folder.", 1);
        // The slash is part of the comparison: for the home "/home/u", the first 8 characters of
        // "/home/u2" differ from "/home/u/".
        if (root != home && root.compare(0, home.size() + 1, home + "/") != 0)
            return fail("only the home folder's contents are indexed, and " + root + " is outside it.", 1);
        // Not "nothing found": a search there has to read the files.
        if (LeftOutFolders::covers(LeftOutFolders::read(home, place.leftOutFile).folders, root))
            return fail(root + " is left out of the content index (see ~/.config/orvane/excluded-folders).", 1);

        const ContentWords::Request request = ContentWords::parse(text);
        if (request.empty())
            return fail("the text holds no word to search for.", 1);

        Xapian::Database db;
        if (const auto end = openIndex(db))
            return *end;
        const char separator = nul ? '\0' : '\n';
        std::size_t found = 0;
        // Hides the member of this name, which openIndex() has already called above. It turns
        // false once the reader wants no more, and the last page is then not written.
        bool open = true;
        std::string out;
        out.reserve(chunk + 4096);
        try {
            ContentSearch::search(db, home, root, request, [&](const std::string &path) {
                if (!nul && path.find('\n') != std::string::npos)
                    return true; // cannot be told apart from two lines
                // Counted after the line feed test, so -count can give more with -0 than without
                // it.
                ++found;
                if (count)
                    return true;
                out.append(path).push_back(separator);
                // A page goes out once it reaches the mark: 65530 bytes held and a path of 20 with
                // its separator make 65551, written in one call.
                if (out.size() < chunk)
                    return true;
                open = output.out(out);
                out.clear();
                return open;
            });
        } catch (const Xapian::Error &e) {
            // Pages handed over before the error stay out; what is still in `out` is dropped.
            return fail("the content index cannot be read: " + e.get_description(), 3);
        }
        // Nothing found is no error: a count prints 0, a search prints nothing, and both end with
        // status 0.
        if (count)
            output.out(std::to_string(found) + "\n");
        else if (open && !out.empty())
            output.out(out);
        return 0;
    }
};

} // namespace

int ContentCommand::run(const std::vector<std::string> &args, const Place &place, const Opener &open,
                        const Output &output)
{
    const Command command{place, open, output};
    std::optional<std::string> folder;
    std::optional<std::string> text;
    bool count = false, nul = false, status = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-onlyin") {
            // The next argument is taken as the folder whatever it looks like, even when it begins
            // with "-".
            if (i + 1 >= args.size() || folder)
                return command.usageError();
            folder = args[++i];
        } else if (arg == "-count") {
            count = true;
        } else if (arg == "-0") {
            nul = true;
        } else if (arg == "--status") {
            status = true;
        } else if (!arg.empty() && arg[0] == '-') {
            // A text that begins with "-" ends here too, and so does -name, since names are not
            // searched here.
            return command.usageError();
        } else {
            if (text)
                return command.usageError();
            text = arg;
        }
    }
    if (status) {
        // --status reports on the index as a whole, so it is refused together with anything that
        // belongs to a search.
        if (folder || text || count || nul)
            return command.usageError();
        return command.status();
    }
    if (!text)
        return command.usageError();
    return command.search(folder, *text, count, nul);
}
