// orvane-mdfind (also run as `mdfind`): prints the absolute path of every file
// and folder below a folder whose name contains a text, newest first, one per
// line (paths holding a line feed are left out), or each followed by a NUL
// with -0. A TEXT without -name searches names and contents, through
// the orvane-contents.so module.
#include "libexec/NameFold.h"
#include "libexec/NameSearch.h"
#include "libexec/WholeWrite.h"
#include "libexec/contents/ContentClient.h"
#include "libexec/contents/ContentEntry.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

const char usage[] = "usage: mdfind [-onlyin DIR] [-count] [-0] (-name TEXT | TEXT)\n";

int usageError()
{
    std::fputs(usage, stderr);
    return 1;
}

// The folder of this program, with its other programs and modules.
std::string ownFolder()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    const std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1);
}

// Runs a program of this one's folder in its place.
int replaceWith(const char *program, char **argv)
{
    const std::string path = ownFolder() + program;
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "orvane-mdfind: %s cannot be run: %s\n", path.c_str(), std::strerror(errno));
    return 1;
}

// The search by contents: by the running content keeper, or else by its
// module (see ContentEntry).
int searchContents(int argc, char **argv)
{
    if (const std::optional<int> status = ContentClient::ask(argc, argv))
        return *status;
    const std::string path = ownFolder() + ContentEntry::module;
    void *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void *entry = module ? ::dlsym(module, ContentEntry::symbol) : nullptr;
    if (!entry) {
        std::fprintf(stderr, "orvane-mdfind: %s cannot be loaded: %s\n", path.c_str(), ::dlerror());
        return 1;
    }
    return reinterpret_cast<ContentEntry::Main *>(entry)(argc, argv);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string self = argc > 0 ? argv[0] : "orvane-mdfind";
    const bool mayWrite = self.substr(self.rfind('/') + 1) == "orvane-mdfind";

    std::optional<std::string> folder;
    std::optional<std::string> text;
    bool count = false;
    bool update = false;
    bool nul = false;
    bool byName = false;
    bool status = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-onlyin" || arg == "-name") {
            // The value is taken as it is, even when it begins with "-".
            if (i + 1 >= argc)
                return usageError();
            auto &slot = arg == "-onlyin" ? folder : text;
            if (slot)
                return usageError();
            slot = argv[++i];
            byName = byName || arg == "-name";
        } else if (arg == "-count") {
            count = true;
        } else if (arg == "-0") {
            nul = true;
        } else if (arg == "--update" && mayWrite) {
            update = true;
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

    if (update) {
        if (folder || text || count || nul || status)
            return usageError();
        if (!NameSearch::updateIndex(NameSearch::homeFolder()))
            return 1;
        std::fflush(stdout);
        char *contents[] = {argv[0], const_cast<char *>("--update"), nullptr};
        return replaceWith("orvane-index-contents", contents);
    }
    if (status || (text && !byName))
        return searchContents(argc, argv);
    if (!text)
        return usageError();

    std::string root = folder ? *folder : NameSearch::homeFolder();
    if (root.empty())
        return usageError();
    if (root[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) {
            std::fprintf(stderr, "orvane-mdfind: %s is a relative folder, and the working folder cannot be read.\n",
                         root.c_str());
            return 1;
        }
        root = std::string(cwd) + "/" + root;
    }
    root = NameSearch::cleanPath(root);

    std::mutex outputLock;
    std::size_t total = 0;
    const NameSink sink = [&](std::string_view lines, std::size_t n) {
        std::lock_guard guard(outputLock);
        total += n;
        return count || WholeWrite::toFile(STDOUT_FILENO, lines);
    };
    NameSearch::search(root, NameFold::fold(*text), sink, nul ? NameIndex::Separator::Nul : NameIndex::Separator::Line);
    if (count)
        std::printf("%zu\n", total);
    return 0;
}
