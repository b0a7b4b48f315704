#pragma once

#include "libexec/contents/ContentWords.h"

#include <xapian.h>

#include <functional>
#include <string>
#include <string_view>

// The search behind `mdfind TEXT`.
namespace ContentSearch {

// The query for a request: every word and every phrase, in the name or the
// contents; within `folder` unless it is the index's `root`.
Xapian::Query query(const ContentWords::Request &request, const std::string &root, const std::string &folder);

// Calls `found` with the path of every file below `folder` (absolute, clean,
// inside `root`) that matches, best first, while it returns true. Files gone
// since they were indexed are left out.
void search(const Xapian::Database &db, const std::string &root, const std::string &folder,
            const ContentWords::Request &request, const std::function<bool(const std::string &)> &found);

} // namespace ContentSearch
