#pragma once

#include "libexec/contents/ContentIndexer.h"

#include <chrono>
#include <cstddef>

// Keeps the content index current for as long as it runs: a full pass at
// start and then every `period`, and in between the files of watched
// folders (inotify, within a budget of watches, shallowest folders first)
// read again shortly after they change. Holds the index's write lock only
// while it writes. Reports on standard output "progress DONE TOTAL" and
// "complete TOTAL" after each commit, and "read R moved M removed D" after
// each pass or refresh that changed anything (files read, moved to a new
// path unread, and gone).
namespace ContentKeeper {

struct Options {
    ContentIndexer::Options indexer;
    std::chrono::milliseconds period{10 * 60 * 1000};
    std::chrono::milliseconds settle{500}; // quiet time after a change before reading it
    std::size_t watchBudget = 0;           // 0: min(4096, a quarter of the per-user limit)
};

// Returns only on an error (with a message on standard error).
int run(const Options &options);

} // namespace ContentKeeper
