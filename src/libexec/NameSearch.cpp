#include "libexec/NameSearch.h"

#include "libexec/NameIndex.h"
#include "libexec/TreeWalk.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

void NameSearch::search(const std::string &root, const std::string &folded, const NameSink &sink)
{
    // The index covers the home folder; anything else, or no index yet, is
    // answered by walking the tree.
    const std::string home = homeFolder();
    if (root == home || root.compare(0, home.size() + 1, home + "/") == 0) {
        if (const auto index =
                    NameIndex::Reader::open(NameIndex::defaultFile(), home, NameIndex::Reader::Check::Structure))
            if (index->search(root, folded, sink))
                return;
    }
    TreeWalk::search(root, folded, sink);
}

bool NameSearch::updateIndex(const std::string &home)
{
    std::string error;
    NameIndex::BuildStats stats;
    if (!NameIndex::build(cleanPath(home), NameIndex::defaultFile(), false, &stats, &error)) {
        std::fprintf(stderr, "mdfind: %s\n", error.c_str());
        return false;
    }
    std::printf("Indexed %zu names in %zu folders.\n", stats.entries, stats.folders);
    return true;
}

std::string NameSearch::homeFolder()
{
    const char *home = std::getenv("HOME");
    if (home && *home == '/')
        return cleanPath(home);
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir == '/')
        return cleanPath(pw->pw_dir);
    return "/";
}

std::string NameSearch::cleanPath(const std::string &absolute)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= absolute.size()) {
        std::size_t end = absolute.find('/', at);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string part = absolute.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string out;
    for (const auto &p : parts)
        out.append("/").append(p);
    return out.empty() ? "/" : out;
}
