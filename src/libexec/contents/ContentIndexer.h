#pragma once

#include "libexec/contents/ContentChild.h"
#include "libexec/contents/ContentIndex.h"

#include <xapian.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Writing the content index: a full pass over the home folder, or the few
// paths a watch saw change. Only files whose stamp changed are read; work is
// committed in small batches, so that an interrupted pass loses little and
// the next one goes on from there. Runs in a single-threaded process (the
// documents are read in a child, see ContentChild).
namespace ContentIndexer {

struct Options {
    std::string root;   // absolute, clean
    std::string folder; // the index folder
    ContentChild::Limits limits;
    std::size_t limit = 0; // read at most this many files in a pass (0: all)
    // Folders (absolute, clean) left out with all below them: a pass removes
    // what the index held of them.
    std::vector<std::string> leaveOut;
    // Called after each commit.
    std::function<void(const ContentIndex::Progress &)> progress;
};

struct Stats {
    std::size_t files = 0;   // files below the root
    std::size_t read = 0;    // read in this pass
    std::size_t moved = 0;   // found at a new path, and moved there unread
    std::size_t removed = 0; // gone from the index
};

// Opens the index for writing: made when missing, begun again when damaged,
// foreign or of another root. Waits while another process writes it.
std::optional<Xapian::WritableDatabase> open(const Options &options, std::string *error);

// Brings the whole index up to date. `folders`, if given, receives every
// folder below the root (the root first), shallowest first.
void pass(Xapian::WritableDatabase &db, const Options &options, Stats *stats,
          std::vector<std::string> *folders = nullptr);

// Brings the given paths (files or folders, present or gone) up to date.
// `folders`, if given, receives the folders read.
void refresh(Xapian::WritableDatabase &db, const Options &options, const std::vector<std::string> &paths, Stats *stats,
             std::vector<std::string> *folders = nullptr);

} // namespace ContentIndexer
