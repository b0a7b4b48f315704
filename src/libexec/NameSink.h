#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

// Receives matches in batches of newline-terminated absolute paths, possibly
// from several threads at once, and returns false to stop the search (for
// example when the reader has gone away).
using NameSink = std::function<bool(std::string_view lines, std::size_t count)>;
