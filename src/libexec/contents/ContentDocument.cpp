#include "libexec/contents/ContentDocument.h"

#include "libexec/contents/ContentWords.h"

namespace {

// Past this, text without a place to cut it between words is cut between
// two characters: such a run (of 256 KiB without an ASCII space or
// punctuation mark) holds no word short enough to index anyway.
constexpr std::size_t maxPending = 256u << 10;

// ASCII bytes that are no part of a word: text cut just after one is cut
// between words, and words never span the cut (folding works a character
// at a time).
bool endsWord(char c)
{
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 && !(b >= '0' && b <= '9') && !(b >= 'A' && b <= 'Z') && !(b >= 'a' && b <= 'z') && b != '_';
}

} // namespace

void ContentDocument::addText(std::string_view piece)
{
    size += piece.size();
    pending += piece;
    std::size_t cut = pending.size();
    while (cut > 0 && !endsWord(pending[cut - 1]))
        --cut;
    if (cut == 0 && pending.size() > maxPending) {
        cut = pending.size();
        while (cut > 0 && (static_cast<unsigned char>(pending[cut - 1]) & 0xC0) == 0x80)
            --cut;
        if (cut > 0)
            --cut; // the character begun there may be unfinished
    }
    if (cut == 0)
        return;
    addWords(std::string_view(pending).substr(0, cut));
    pending.erase(0, cut);
}

void ContentDocument::addWords(std::string_view text)
{
    ContentWords::forEach(text, [&](std::string_view word) {
        if (doc.termlist_count() >= maxTerms)
            return;
        if (position < positionedWords)
            doc.add_posting(std::string(word), ++position);
        else
            doc.add_term(std::string(word));
    });
}

Xapian::Document ContentDocument::finish(std::initializer_list<std::string_view> fields, Xapian::termcount weight)
{
    addWords(pending);
    pending.clear();
    // A gap, so that no phrase runs from the text into a field or from one
    // field into the next.
    for (const std::string_view field : fields) {
        position += 2;
        ContentWords::forEach(field,
                              [&](std::string_view word) { doc.add_posting(std::string(word), ++position, weight); });
    }
    return std::move(doc);
}
