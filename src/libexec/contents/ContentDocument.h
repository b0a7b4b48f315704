#pragma once

#include <xapian.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// The Xapian document of one file, made from its text as the text is read,
// in pieces cut anywhere. What it holds is bounded whatever the file's size:
// the first `positionedWords` words keep their positions (so that a phrase
// is found there), the words after them are indexed without (found as
// words, not as phrases), and a file's words stop being added once it has
// `maxTerms` different ones.
class ContentDocument {
public:
    // About 6 MB of prose; a position costs a few bytes until it is written.
    static constexpr Xapian::termpos positionedWords = 1'000'000;
    // A different word costs about 800 bytes while its document is written
    // (the document's own term, and the writer's posting and position
    // changes): this keeps the largest document under 100 MiB.
    static constexpr Xapian::termcount maxTerms = 100'000;

    // Words of the text; a piece may end inside a word or a character.
    void addText(std::string_view piece);

    // The document, with the words of `fields` (the title and the name)
    // after the text's, each weighing `weight` times as much.
    Xapian::Document finish(std::initializer_list<std::string_view> fields, Xapian::termcount weight);

    // How much text was added.
    std::size_t textSize() const { return size; }

private:
    void addWords(std::string_view text);

    Xapian::Document doc;
    std::string pending; // the end of the text read, not yet cut into words
    Xapian::termpos position = 0;
    std::size_t size = 0;
};
