#pragma once

#include "libexec/contents/ContentExtract.h"

#include <chrono>
#include <cstdint>
#include <string>

// Reading a document in a child process, so that a damaged or hostile file
// can neither crash the caller nor hang it nor take its memory: the child
// runs under a memory limit and is killed when its time is up. Its text
// comes back in pieces as it reads.
namespace ContentChild {

struct Limits {
    // The child's own time: the time its caller spends on the pieces it was
    // handed is not counted.
    std::chrono::milliseconds time{30000};
    std::uint64_t memory = 1ull << 30; // address space of the child
};

enum class Outcome { Read, Failed };

struct Result {
    // Failed: crashed, killed or out of memory; the pieces handed on so far
    // are then not to be trusted.
    Outcome outcome = Outcome::Failed;
    ContentExtract::Document document;
};

// Reads `path` in a child, handing its text to `text` (none: only the title,
// author and page count). Must be called from a single-threaded process (it
// forks).
Result extract(const std::string &path, const ContentExtract::TextSink &text, const Limits &limits = {});

// True for the formats read in a child: those read by the larger libraries.
bool needsChild(ContentExtract::Format format);

} // namespace ContentChild
