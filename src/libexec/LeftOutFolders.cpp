/*
 * Turns the user's exclusion file into a minimal sorted folder list. read() checks each line, sets
 * refused ones aside with a reason for describe() to word, and drops nested folders with covers(),
 * the same prefix test it applies to the home folder. byParent() regroups such a list by
 * containing folder.
 */
#include "libexec/LeftOutFolders.h"

#include "libexec/NameSearch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

std::string LeftOutFolders::defaultFile()
{
    std::string config;
    // An unset, empty or relative value falls back to .config in the home folder.
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        config = xdg;
    else
        config = NameSearch::homeFolder() + "/.config";
    return config + "/orvane/excluded-folders";
}

bool LeftOutFolders::covers(const std::vector<std::string> &folders, std::string_view path)
{
    // The prefix must end at a folder boundary: /home/a/Doc covers /home/a/Doc/x but not
    // /home/a/Docs. The root already ends in its slash, so it is exempt.
    return std::any_of(folders.begin(), folders.end(), [&](const std::string &folder) {
        return path.substr(0, folder.size()) == folder
                && (path.size() == folder.size() || folder == "/" || path[folder.size()] == '/');
    });
}

LeftOutFolders::List LeftOutFolders::read(const std::string &home, const std::string &file)
{
    List list;
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> folders;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Blank and comment lines count too, so the reported number matches the line in the file.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != '/') {
            list.ignored.push_back({number, line, Problem::NotAbsolute});
            continue;
        }
        const std::string path = NameSearch::cleanPath(line);
        if (!covers({path}, home) && !covers({home}, path)) {
            list.ignored.push_back({number, line, Problem::OutsideHome});
            continue;
        }
        struct stat st;
        // lstat examines the link itself, not its target. A path that does not exist fails here
        // and stays in the list.
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            list.ignored.push_back({number, line, Problem::Link});
            continue;
        }
        // Above the home folder (or the home itself): all of it is left out.
        folders.push_back(covers({path}, home) ? home : path);
    }
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    // In path order a folder comes right before those inside it.
    for (const std::string &folder : folders)
        if (!covers(list.folders, folder))
            list.folders.push_back(folder);
    return list;
}

LeftOutFolders::ByParent LeftOutFolders::byParent(const std::vector<std::string> &folders)
{
    ByParent names;
    for (const std::string &folder : folders) {
        const std::size_t slash = folder.rfind('/');
        // The root has no parent to stand under. /home/a/Videos gives the key /home/a and the name
        // Videos; /data goes under "/", where the cut would leave an empty key.
        if (folder != "/" && slash != std::string::npos)
            names[slash == 0 ? "/" : folder.substr(0, slash)].insert(folder.substr(slash + 1));
    }
    return names;
}

std::string LeftOutFolders::describe(const Ignored &ignored)
{
    const std::string where = "Line " + std::to_string(ignored.line) + " (" + ignored.text + ") ";
    switch (ignored.problem) {
    case Problem::NotAbsolute:
        return where + "is not a whole path starting with /, and is ignored.";
    case Problem::OutsideHome:
        return where + "is outside the home folder, which alone is indexed, and is ignored.";
    case Problem::Link:
        return where + "is a symbolic link, never followed by the indexes, and is ignored.";
    }
    return where + "is ignored.";
}
