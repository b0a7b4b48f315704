#pragma once

#include "libexec/NameSink.h"

#include <string>

// The live name search: walks the folder tree in parallel and reports every
// file and folder below `root` whose name matches `folded` (see NameFold).
// Symbolic links are reported but never followed; unreadable folders are
// passed over silently. Matches are handed on as each folder is read.
namespace TreeWalk {

void search(const std::string &root, const std::string &folded, const NameSink &sink);

} // namespace TreeWalk
