// orvane-contents.so: the content search behind `mdfind TEXT`, a module
// that orvane-mdfind loads for every search that is not by name (see
// ContentEntry) when no content keeper answers it. Prints the files below a
// folder (the home folder unless -onlyin) whose name or contents hold every
// word of TEXT, best first; `--status` tells how far indexing has come.
#include "libexec/LeftOutFolders.h"
#include "libexec/NameSearch.h"
#include "libexec/WholeWrite.h"
#include "libexec/contents/ContentCommand.h"
#include "libexec/contents/ContentEntry.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>

namespace {

int run(int argc, char **argv)
{
    ContentCommand::Place place{NameSearch::homeFolder(), {}, LeftOutFolders::defaultFile()};
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd))
        place.cwd = cwd;
    const ContentCommand::Opener open = [&](Xapian::Database &db, std::string *error) {
        return ContentIndex::open(ContentIndex::defaultFolder(), place.home, db, error);
    };
    const ContentCommand::Output output{
            [](std::string_view text) { return WholeWrite::toFile(STDOUT_FILENO, text); },
            [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }};
    return ContentCommand::run(std::vector<std::string>(argv + std::min(argc, 1), argv + argc), place, open, output);
}

} // namespace

extern "C" [[gnu::visibility("default")]] int orvane_contents_main(int argc, char **argv)
{
    static_assert(std::is_same_v<decltype(orvane_contents_main), ContentEntry::Main>);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvane-mdfind: %s\n", e.what());
        return 3;
    }
}
