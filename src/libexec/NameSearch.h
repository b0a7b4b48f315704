#pragma once

#include "libexec/NameIndex.h"
#include "libexec/NameSink.h"

#include <string>

// The name search behind orvane-mdfind: answers from the persistent name
// index where it covers the request, else from a live walk of the tree.
namespace NameSearch {

// `root` is absolute and clean; `folded` is the folded search text. Matches
// come newest first (equal times in path order), each path followed by
// `separator`.
void search(const std::string &root, const std::string &folded, const NameSink &sink,
            NameIndex::Separator separator = NameIndex::Separator::Line);

// Rebuilds the persistent index of `home`; false (with a message on standard
// error) when it cannot be written.
bool updateIndex(const std::string &home);

// The user's home folder, clean.
std::string homeFolder();

// An absolute path without "." and ".." steps, repeated or trailing slashes.
std::string cleanPath(const std::string &absolute);

} // namespace NameSearch
