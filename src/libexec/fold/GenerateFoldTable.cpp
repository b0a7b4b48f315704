// Writes the folding table of the name search as C++: for every code point
// whose folded form is not the code point itself, the UTF-8 it folds to.
// Folding is Unicode full case folding, then canonical decomposition, then
// every combining mark dropped; all three act on one code point at a time, so
// a name folds by looking up each of its code points. Hangul syllables
// decompose by formula (see NameFold.cpp) and are left out.
//
// Runs at build time with the ICU the build finds; the search itself never
// loads ICU.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::u16string fold(UChar32 c, const UNormalizer2 *nfd)
{
    UChar in[2];
    int32_t n = 0;
    U16_APPEND_UNSAFE(in, n, c);
    UChar folded[64];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t f = u_strFoldCase(folded, 64, in, n, U_FOLD_CASE_DEFAULT, &status);
    UChar decomposed[128];
    const int32_t d = unorm2_normalize(nfd, folded, f, decomposed, 128, &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "cannot fold U+%04X: %s\n", unsigned(c), u_errorName(status));
        std::exit(1);
    }
    std::u16string out;
    for (int32_t i = 0; i < d;) {
        const int32_t at = i;
        UChar32 k;
        U16_NEXT(decomposed, i, d, k);
        const int8_t type = u_charType(k);
        if (type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK && type != U_COMBINING_SPACING_MARK)
            out.append(decomposed + at, decomposed + i);
    }
    return out;
}

std::string utf8(const std::u16string &s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        UChar32 c;
        U16_NEXT(s.data(), i, s.size(), c);
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: GenerateFoldTable OUTPUT\n");
        return 1;
    }
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *nfd = unorm2_getNFDInstance(&status);
    if (U_FAILURE(status))
        return 1;
    std::string entries, bytes;
    std::size_t count = 0;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
        if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xAC00 && c <= 0xD7A3))
            continue;
        const std::u16string folded = fold(c, nfd);
        std::u16string self;
        if (c < 0x10000) {
            self = char16_t(c);
        } else {
            self += char16_t(U16_LEAD(c));
            self += char16_t(U16_TRAIL(c));
        }
        // Canonical reordering would make a fold depend on its neighbours:
        // every character that takes part in it must be one that is dropped.
        for (std::size_t i = 0; i < folded.size();) {
            UChar32 k;
            U16_NEXT(folded.data(), i, folded.size(), k);
            if (u_getCombiningClass(k) != 0) {
                std::fprintf(stderr, "U+%04X folds to a character that reorders\n", unsigned(c));
                return 1;
            }
        }
        if (folded == self)
            continue;
        const std::string out = utf8(folded);
        char line[96];
        std::snprintf(line, sizeof line, "    {0x%05X, %zu, %zu},\n", unsigned(c), bytes.size(), out.size());
        entries += line;
        bytes += out;
        ++count;
    }
    std::string literal;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[i]));
        literal += hex;
        if (i % 32 == 31)
            literal += "\"\n    \"";
    }
    FILE *out = std::fopen(argv[1], "w");
    if (!out)
        return 1;
    std::fprintf(out,
                 "// Generated at build time from ICU %s by GenerateFoldTable.cpp.\n"
                 "static constexpr FoldEntry foldEntries[%zu] = {\n%s};\n"
                 "static constexpr char foldBytes[] =\n    \"%s\";\n",
                 U_ICU_VERSION, count, entries.c_str(), literal.c_str());
    return std::fclose(out) == 0 ? 0 : 1;
}
