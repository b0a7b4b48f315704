#include "libexec/NameSearch.h"

#include "libexec/LeftOutFolders.h"
#include "libexec/NameIndex.h"
#include "libexec/TreeWalk.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

void NameSearch::search(const std::string &root, const std::string &folded, const NameSink &sink,
                        NameIndex::Separator separator)
{
    // The index covers the home folder; anything else, or no index yet, is
    // answered by walking the tree.
    const std::string home = homeFolder();
    if (root == home || root.compare(0, home.size() + 1, home + "/") == 0) {
        const std::string file = NameIndex::defaultFile();
        if (const auto index = NameIndex::Reader::open(file, home, NameIndex::Reader::Check::Structure)) {
            // The changes since the index was written; without them (a
            // damaged delta, until the keeper rebuilds) the index as it is.
            NameIndex::Delta delta;
            const bool changes = NameIndex::loadDelta(file, delta) == NameIndex::DeltaState::Valid
                    && delta.index == index->identity();
            if (index->search(root, folded, sink, separator, changes ? &delta : nullptr))
                return;
        }
    }
    // Standing in for the index, the walk leaves out what the index leaves
    // out below `root`; asked inside a folder left out, it walks that one.
    std::vector<std::string> skip;
    if (root == home || root.compare(0, home.size() + 1, home + "/") == 0) {
        skip = LeftOutFolders::read(home).folders;
        if (LeftOutFolders::covers(skip, root))
            skip.clear();
    }
    // The walk finds matches in no fixed order: all of them are sorted
    // before the first is printed.
    std::vector<TreeWalk::Match> matches = TreeWalk::collect(root, folded, skip);
    std::sort(matches.begin(), matches.end(), [](const TreeWalk::Match &a, const TreeWalk::Match &b) {
        return a.time != b.time ? a.time > b.time : NameIndex::pathBefore(a.path, b.path);
    });
    const char sep = static_cast<char>(separator);
    std::string out;
    std::size_t count = 0;
    for (const TreeWalk::Match &m : matches) {
        if (sep == '\n' && m.path.find('\n') != std::string::npos)
            continue; // cannot be told apart from two lines
        out.append(m.path).push_back(sep);
        if (++count >= 512 || out.size() >= 65536) {
            if (!sink(out, count))
                return;
            out.clear();
            count = 0;
        }
    }
    if (count)
        sink(out, count);
}

bool NameIndex::pathBefore(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        if (a[i] == '/' || b[i] == '/')
            return a[i] == '/';
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

bool NameSearch::updateIndex(const std::string &home)
{
    std::string error;
    NameIndex::BuildStats stats;
    NameIndex::BuildOptions options;
    const LeftOutFolders::List leftOut = LeftOutFolders::read(cleanPath(home));
    for (const LeftOutFolders::Ignored &line : leftOut.ignored)
        std::fprintf(stderr, "mdfind: %s: %s\n", LeftOutFolders::defaultFile().c_str(),
                     LeftOutFolders::describe(line).c_str());
    options.leaveOut = leftOut.folders;
    if (!NameIndex::build(cleanPath(home), NameIndex::defaultFile(), false, &stats, &error, nullptr, options)) {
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
