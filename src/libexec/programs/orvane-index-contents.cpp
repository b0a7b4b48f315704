// orvane-index-contents: writes the content index of the home folder.
//   --update [--limit N]     one pass (at most N files read), then ends
//   --keep [--period MS] [--keep-priority]
//                            keeps it current while it runs, at idle CPU and
//                            I/O priority (or the one it was started with),
//                            reporting "progress DONE TOTAL" and
//                            "complete TOTAL" lines on standard output, and
//                            "read R moved M removed D" after each change;
//                            answers orvane-mdfind's searches meanwhile
//   --extract [--metadata] FILE   prints what is read of one file
// The folders listed in ~/.config/orvane/excluded-folders are left out.
// --time-limit MS bounds the reading of each document (30 s).
#include "libexec/LeftOutFolders.h"
#include "libexec/NameSearch.h"
#include "libexec/contents/ContentChild.h"
#include "libexec/contents/ContentIndexer.h"
#include "libexec/contents/ContentKeeper.h"
#include "libexec/contents/ContentServer.h"
#include "libexec/contents/ContentWire.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const char usage[] = "usage: orvane-index-contents (--update [--limit N] | --keep [--period MS] [--keep-priority] | "
                     "--extract [--metadata] FILE) [--time-limit MS]\n";

int usageError()
{
    std::fputs(usage, stderr);
    return 1;
}

// Below everything else on the machine, for the processor and the disk.
void idlePriority()
{
    const sched_param none{};
    ::sched_setscheduler(0, SCHED_IDLE, &none);
    constexpr int ioprioClassIdle = 3, ioprioClassShift = 13, ioprioWhoProcess = 1;
    ::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, ioprioClassIdle << ioprioClassShift);
}

const char *formatName(ContentExtract::Format format)
{
    switch (format) {
    case ContentExtract::Format::Binary:
        return "binary";
    case ContentExtract::Format::Text:
        return "text";
    case ContentExtract::Format::Html:
        return "html";
    case ContentExtract::Format::Pdf:
        return "pdf";
    case ContentExtract::Format::OpenDocument:
        return "opendocument";
    case ContentExtract::Format::OfficeOpenXml:
        return "officeopenxml";
    case ContentExtract::Format::Epub:
        return "epub";
    }
    return "binary";
}

bool number(const char *text, unsigned long long &value)
{
    char *end = nullptr;
    value = std::strtoull(text, &end, 10);
    return text[0] >= '0' && text[0] <= '9' && end && *end == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    // Files and folders of the index are its owner's alone.
    ::umask(077);
    std::string mode;
    std::string file;
    bool metadata = false;
    bool keepPriority = false;
    unsigned long long limit = 0, period = 10 * 60 * 1000, timeLimit = 30000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--update" || arg == "--keep" || arg == "--extract") {
            if (!mode.empty())
                return usageError();
            mode = arg;
        } else if (arg == "--limit" || arg == "--period" || arg == "--time-limit") {
            unsigned long long &value = arg == "--limit" ? limit : arg == "--period" ? period : timeLimit;
            if (i + 1 >= argc || !number(argv[++i], value))
                return usageError();
        } else if (arg == "--metadata") {
            metadata = true;
        } else if (arg == "--keep-priority") {
            keepPriority = true;
        } else if (mode == "--extract" && file.empty() && !arg.empty() && arg[0] != '-') {
            file = arg;
        } else {
            return usageError();
        }
    }

    if (mode == "--extract") {
        if (file.empty())
            return usageError();
        ContentChild::Limits limits;
        limits.time = std::chrono::milliseconds(timeLimit);
        std::string text;
        const ContentExtract::TextSink add = [&](std::string_view piece) {
            text += piece;
            return true;
        };
        const ContentChild::Result result =
                ContentChild::extract(file, metadata ? ContentExtract::TextSink() : add, limits);
        if (result.outcome != ContentChild::Outcome::Read) {
            std::fprintf(stderr, "orvane-index-contents: %s could not be read.\n", file.c_str());
            return 2;
        }
        const ContentExtract::Document &doc = result.document;
        std::printf("format: %s\npages: %d\ntitle: %s\nauthor: %s\n\n%s", formatName(doc.format), doc.pages,
                    doc.title.c_str(), doc.author.c_str(), text.c_str());
        return 0;
    }

    ContentIndexer::Options options;
    options.root = NameSearch::homeFolder();
    options.folder = ContentIndex::defaultFolder();
    options.limit = limit;
    options.limits.time = std::chrono::milliseconds(timeLimit);
    if (options.root.empty() || mode.empty())
        return usageError();
    // The application starts the keeping mode again when the list changes.
    const LeftOutFolders::List leftOut = LeftOutFolders::read(options.root);
    for (const LeftOutFolders::Ignored &line : leftOut.ignored)
        std::fprintf(stderr, "orvane-index-contents: %s: %s\n", LeftOutFolders::defaultFile().c_str(),
                     LeftOutFolders::describe(line).c_str());
    options.leaveOut = leftOut.folders;

    if (mode == "--keep") {
        // Ends with the application that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == 1)
            return 0;
        // Made before the priority is lowered: a search waits on it.
        const ContentServer server(ContentWire::socketPath(), options.root, options.folder);
        if (!server.listening())
            std::fprintf(stderr, "orvane-index-contents: searches are not answered here: %s\n", server.error().c_str());
        if (!keepPriority)
            idlePriority();
        ContentKeeper::Options keeper;
        keeper.indexer = options;
        keeper.period = std::chrono::milliseconds(period);
        return ContentKeeper::run(keeper);
    }

    std::string error;
    auto db = ContentIndexer::open(options, &error);
    if (!db) {
        std::fprintf(stderr, "orvane-mdfind: %s\n", error.c_str());
        return 1;
    }
    ContentIndexer::Stats stats;
    try {
        ContentIndexer::pass(*db, options, &stats);
    } catch (const Xapian::Error &e) {
        std::fprintf(stderr, "orvane-mdfind: the content index could not be written: %s\n",
                     e.get_description().c_str());
        return 1;
    }
    std::printf("Read the contents of %zu of %zu files.\n", stats.read, stats.files);
    return 0;
}
