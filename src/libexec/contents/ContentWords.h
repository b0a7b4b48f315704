#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How text becomes the words the content index holds and a search asks
// for: folded as names are (case and accents ignored, see NameFold), then
// cut at every character that is not a letter, a mark, a digit or a
// connector such as "_" (the words of a regular expression's \w).
namespace ContentWords {

// Longer runs are not words anyone searches for (and a term must fit the
// index's key size).
constexpr std::size_t maxWord = 64;

// Calls `word` with each word of `text` (UTF-8), in order.
void forEach(std::string_view text, const std::function<void(std::string_view)> &word);

// What a search asks for: every word of `text` outside double quotes, and
// each quoted part as a phrase (its words one after another). An unclosed
// quote runs to the end.
struct Request {
    std::vector<std::string> words;
    std::vector<std::vector<std::string>> phrases;
    bool empty() const { return words.empty() && phrases.empty(); }
};
Request parse(std::string_view text);

} // namespace ContentWords
