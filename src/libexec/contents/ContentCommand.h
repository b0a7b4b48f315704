#pragma once

#include "libexec/contents/ContentIndex.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// `mdfind [-onlyin DIR] [-count] [-0] TEXT` and `mdfind --status`, the
// searches of the content index, for whoever runs them: the module that
// orvane-mdfind loads, or the content keeper answering on its socket.
namespace ContentCommand {

// Where the command was given: the home folder, whose index is searched,
// the working folder, for a relative -onlyin, and the list of folders left
// out (see LeftOutFolders).
struct Place {
    std::string home;
    std::string cwd;
    std::string leftOutFile;
};

// Where its words go. `out` returns false once the reader has had enough.
struct Output {
    std::function<bool(std::string_view)> out;
    std::function<void(std::string_view)> error;
};

// Opens the index of `home` for reading (see ContentIndex::open).
using Opener = std::function<ContentIndex::State(Xapian::Database &db, std::string *error)>;

// Runs the command given by `args` (without the program's name) and
// returns its exit status: 0, 1 for bad input, 3 when the index cannot be
// used.
int run(const std::vector<std::string> &args, const Place &place, const Opener &open, const Output &output);

} // namespace ContentCommand
