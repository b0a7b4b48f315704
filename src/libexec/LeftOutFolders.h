#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The folders the user leaves out of the name and content indexes (beside
// the hidden items, always left out), as the settings write them to
// ~/.config/orvane/excluded-folders: UTF-8, one absolute path a line; empty
// lines and lines starting with '#' mean nothing. The one reader of that
// file, for the index programs and the application alike.
namespace LeftOutFolders {

// $XDG_CONFIG_HOME/orvane/excluded-folders, or ~/.config/orvane/excluded-folders.
std::string defaultFile();

// Why a line of the file is not followed.
enum class Problem {
    NotAbsolute, // "Videos": nothing says where it is
    OutsideHome, // never indexed anyway: the indexes hold the home folder only
    Link,        // a symbolic link: the indexes never follow one, so it leaves out nothing
};

struct Ignored {
    int line = 0; // from 1
    std::string text;
    Problem problem = Problem::NotAbsolute;
};

struct List {
    std::vector<std::string> folders; // clean, sorted, none inside another
    std::vector<Ignored> ignored;
};

// Reads `file` (missing: an empty list) for the indexes of `home` (clean).
List read(const std::string &home, const std::string &file = defaultFile());

// Whether `path` (clean) is one of `folders` or inside one.
bool covers(const std::vector<std::string> &folders, std::string_view path);

// The names left out inside each folder that holds one of `folders`: a walk
// asks only where it reads such a folder.
using ByParent = std::unordered_map<std::string, std::unordered_set<std::string>>;
ByParent byParent(const std::vector<std::string> &folders);

// The one-sentence English description of an ignored line.
std::string describe(const Ignored &ignored);

} // namespace LeftOutFolders
