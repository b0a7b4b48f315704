#pragma once

#include "libexec/NameSink.h"

#include <cstdint>
#include <string>
#include <vector>

// The live name search: walks the folder tree in parallel and reports every
// file and folder below `root` whose name matches `folded` (see NameFold).
// Symbolic links are reported but never followed; unreadable folders are
// passed over silently, and so are the folders `skip` names (absolute,
// clean), with all below them.
namespace TreeWalk {

// Hands on the matches as each folder is read, in no fixed order, each path
// followed by a line feed.
void search(const std::string &root, const std::string &folded, const NameSink &sink);

struct Match {
    std::string path;
    std::uint32_t time; // modification time, whole seconds (see NameIndexFormat::storedTime)
};

// Every match with its time, in no fixed order.
std::vector<Match> collect(const std::string &root, const std::string &folded,
                           const std::vector<std::string> &skip = {});

} // namespace TreeWalk
