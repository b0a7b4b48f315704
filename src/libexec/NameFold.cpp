#include "libexec/NameFold.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace {

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void asciiLower(std::string_view s, std::string &out)
{
    out.resize(s.size());
    std::transform(s.begin(), s.end(), out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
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
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
    // Fold first: some folds bring in combining marks (U+0130 becomes i + U+0307).
    text.foldCase(U_FOLD_CASE_DEFAULT);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfd->normalize(text, status);
        if (U_SUCCESS(status))
            text = decomposed;
    }
    icu::UnicodeString bare;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int8_t type = u_charType(c);
        if (type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK && type != U_COMBINING_SPACING_MARK)
            bare.append(c);
        i += U16_LENGTH(c);
    }
    bare.toUTF8String(out);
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
