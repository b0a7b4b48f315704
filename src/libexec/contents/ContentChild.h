#pragma once

#include "libexec/contents/ContentExtract.h"

#include <chrono>
#include <cstdint>
#include <string>

// Reading a document in a child process, so that a damaged or hostile file
// can neither crash the caller nor hang it nor take its memory: the child
// runs under a memory limit and is killed when its time is up.
namespace ContentChild {

struct Limits {
    std::chrono::milliseconds time{30000};
    std::uint64_t memory = 1ull << 30; // address space of the child
};

enum class Outcome { Read, Failed };

struct Result {
    Outcome outcome = Outcome::Failed; // Failed: crashed, killed or out of memory
    ContentExtract::Document document;
};

// Must be called from a single-threaded process (it forks).
Result extract(const std::string &path, bool metadataOnly, const Limits &limits = {});

// True for the formats read in a child: those read by the larger libraries.
bool needsChild(ContentExtract::Format format);

} // namespace ContentChild
