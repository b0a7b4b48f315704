#pragma once

#include "libexec/NameSink.h"

#include <string>

// The name search behind orvane-mdfind: answers from the live walk today; a
// persistent index can take over any request it covers.
namespace NameSearch {

// `root` is absolute and clean; `folded` is the folded search text.
void search(const std::string &root, const std::string &folded, const NameSink &sink);

// Rebuilds the persistent index of `home`; false (with a message on standard
// error) when it cannot be written.
bool updateIndex(const std::string &home);

// An absolute path without "." and ".." steps, repeated or trailing slashes.
std::string cleanPath(const std::string &absolute);

} // namespace NameSearch
