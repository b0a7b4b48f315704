#include "libexec/NameSearch.h"

#include "libexec/TreeWalk.h"

#include <cstdio>
#include <vector>

void NameSearch::search(const std::string &root, const std::string &folded, const NameSink &sink)
{
    TreeWalk::search(root, folded, sink);
}

bool NameSearch::updateIndex(const std::string &)
{
    std::fputs("mdfind: no name index in this build\n", stderr);
    return false;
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
