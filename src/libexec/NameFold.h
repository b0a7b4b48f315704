#pragma once

#include <string>
#include <string_view>

// The matching rule of the name search: a name matches when its folded form
// contains the folded search text. Folding is Unicode full case folding with
// every combining mark dropped, so "Résumé" and "RESUME" both fold to "resume".
namespace NameFold {

// UTF-8 in, UTF-8 out. Bytes that are not valid UTF-8 (Linux names may hold
// any byte but "/" and NUL) fold to U+FFFD.
std::string fold(std::string_view name);

// True when the folded form of `name` contains `folded` (an already folded
// text). `scratch` is reused between calls to spare allocations.
bool matches(std::string_view name, std::string_view folded, std::string &scratch);

} // namespace NameFold
