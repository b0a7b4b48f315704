/*
 * Cuts text into folded words, and cuts a search into loose words and quoted phrases. Both go
 * through forEach, so a quoted part is split by the same rules as the text around it.
 */
#include "libexec/contents/ContentWords.h"

#include "libexec/NameFold.h"

#include <xapian.h>

void ContentWords::forEach(std::string_view text, const std::function<void(std::string_view)> &word)
{
    const std::string folded = NameFold::fold(text);
    Xapian::Utf8Iterator it(folded.data(), folded.size());
    const Xapian::Utf8Iterator end;
    const char *base = folded.data();
    while (it != end) {
        while (it != end && !Xapian::Unicode::is_wordchar(*it))
            ++it;
        if (it == end)
            break;
        const char *start = it.raw();
        while (it != end && Xapian::Unicode::is_wordchar(*it))
            ++it;
        // At the end of the text the iterator no longer points into the buffer, so the buffer's
        // own end closes the last word.
        const char *stop = it == end ? base + folded.size() : it.raw();
        const auto size = static_cast<std::size_t>(stop - start);
        // The limit counts bytes of folded UTF-8, and a longer run is skipped whole, not
        // shortened. The view points into `folded`, so a callback must copy what it keeps.
        if (size <= maxWord)
            word(std::string_view(start, size));
    }
}

ContentWords::Request ContentWords::parse(std::string_view text)
{
    Request request;
    bool quoted = false;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t quote = text.find('"', at);
        if (quote == std::string_view::npos)
            quote = text.size();
        const std::string_view part = text.substr(at, quote - at);
        // Each quote flips `quoted`, and a phrase of one word counts as a plain word: red "blue
        // sky" "sun" gives the words red and sun and one phrase.
        if (quoted) {
            std::vector<std::string> phrase;
            forEach(part, [&](std::string_view w) { phrase.emplace_back(w); });
            if (phrase.size() == 1)
                request.words.push_back(std::move(phrase.front()));
            else if (!phrase.empty())
                request.phrases.push_back(std::move(phrase));
        } else {
            forEach(part, [&](std::string_view w) { request.words.emplace_back(w); });
        }
        quoted = !quoted;
        at = quote + 1;
    }
    return request;
}
