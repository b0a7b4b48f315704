#include "libexec/NameFold.h"

#include "libexec/Utf8.h"

#include <algorithm>
#include <cstdint>

namespace {

struct FoldEntry {
    char32_t codePoint;
    std::uint32_t offset;
    std::uint32_t size;
};

// foldEntries (sorted by code point) and foldBytes, generated at build time.
#include "FoldTable.inc"

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void asciiLower(std::string_view s, std::string &out)
{
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
}

// The next code point of `s` from `at`, advancing it. An ill-formed sequence
// gives U+FFFD for each of its maximal parts that could begin a character,
// as ICU and the Unicode standard's recommended practice do.
char32_t nextCodePoint(std::string_view s, std::size_t &at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at++);
    if (b < 0x80)
        return b;
    int more = 0;
    char32_t c = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        more = 1, c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        more = 2, c = b & 0x0F;
        if (b == 0xE0)
            low = 0xA0;
        else if (b == 0xED)
            high = 0x9F; // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        more = 3, c = b & 0x07;
        if (b == 0xF0)
            low = 0x90;
        else if (b == 0xF4)
            high = 0x8F;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < more; ++i) {
        if (at >= s.size())
            return 0xFFFD;
        const unsigned char next = byte(at);
        if (next < (i == 0 ? low : 0x80) || next > (i == 0 ? high : 0xBF))
            return 0xFFFD; // this byte starts the next character
        c = (c << 6) | (next & 0x3F);
        ++at;
    }
    return c;
}

void foldCodePoint(char32_t c, std::string &out)
{
    if (c < 0x80) {
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        return;
    }
    // Hangul syllables decompose into their letters by formula.
    if (c >= 0xAC00 && c <= 0xD7A3) {
        const char32_t s = c - 0xAC00;
        Utf8::append(0x1100 + s / 588, out);
        Utf8::append(0x1161 + (s % 588) / 28, out);
        if (s % 28 != 0)
            Utf8::append(0x11A7 + s % 28, out);
        return;
    }
    const auto *end = foldEntries + std::size(foldEntries);
    const auto *it =
            std::lower_bound(foldEntries, end, c, [](const FoldEntry &e, char32_t v) { return e.codePoint < v; });
    if (it != end && it->codePoint == c)
        out.append(foldBytes + it->offset, it->size);
    else
        Utf8::append(c, out);
}

} // namespace

std::string NameFold::fold(std::string_view name)
{
    std::string out;
    // Nearly every name is ASCII, whose full case folding is plain lower case
    // and which holds no combining marks.
    if (isAscii(name)) {
        asciiLower(name, out);
        return out;
    }
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();)
        foldCodePoint(nextCodePoint(name, at), out);
    return out;
}

bool NameFold::matches(std::string_view name, std::string_view folded, std::string &scratch)
{
    if (folded.empty())
        return true;
    if (isAscii(name)) {
        if (name.size() < folded.size())
            return false;
        asciiLower(name, scratch);
        return scratch.find(folded) != std::string::npos;
    }
    return fold(name).find(folded) != std::string::npos;
}
