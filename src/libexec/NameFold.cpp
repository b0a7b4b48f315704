#include "libexec/NameFold.h"

#include <dlfcn.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace {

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

// ICU is loaded on the first name that is not ASCII: the search program,
// started on every keystroke for texts that are nearly always ASCII, is
// spared loading and relocating it (and the C++ library it brings) at start.
// The headers name each function by its versioned symbol (u_strFoldCase_72).
#define ORVANE_ICU_NAME(f) ORVANE_ICU_STRING(f)
#define ORVANE_ICU_STRING(f) #f

struct Icu {
    decltype(&u_strFromUTF8WithSub) fromUtf8 = nullptr;
    decltype(&u_strToUTF8WithSub) toUtf8 = nullptr;
    decltype(&u_strFoldCase) foldCase = nullptr;
    decltype(&unorm2_getNFDInstance) nfdInstance = nullptr;
    decltype(&unorm2_normalize) normalize = nullptr;
    decltype(&u_charType) charType = nullptr;
    const UNormalizer2 *nfd = nullptr;

    Icu()
    {
        void *lib = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            return;
        auto get = [lib](auto &slot, const char *name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(lib, name));
            return slot != nullptr;
        };
        if (!(get(fromUtf8, ORVANE_ICU_NAME(u_strFromUTF8WithSub)) && get(toUtf8, ORVANE_ICU_NAME(u_strToUTF8WithSub))
              && get(foldCase, ORVANE_ICU_NAME(u_strFoldCase))
              && get(nfdInstance, ORVANE_ICU_NAME(unorm2_getNFDInstance))
              && get(normalize, ORVANE_ICU_NAME(unorm2_normalize)) && get(charType, ORVANE_ICU_NAME(u_charType)))) {
            fromUtf8 = nullptr;
            return;
        }
        UErrorCode status = U_ZERO_ERROR;
        nfd = nfdInstance(&status);
        if (U_FAILURE(status))
            nfd = nullptr;
    }
    bool loaded() const { return fromUtf8 != nullptr; }
};

const Icu &loadedIcu()
{
    static const Icu instance;
    return instance;
}

// Calls an ICU function that writes UTF-16 into `out`, growing it once when
// it reports the size it needs.
template <typename Call>
bool intoUtf16(std::vector<UChar> &out, Call call)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = call(out.data(), static_cast<int32_t>(out.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_FAILURE(status))
            return false;
        out.resize(static_cast<std::size_t>(n));
        return true;
    }
    return false;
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
    const Icu &u = loadedIcu();
    if (!u.loaded() || name.size() > INT32_MAX / 4) {
        // Without ICU only ASCII letters fold.
        asciiLower(name, out);
        return out;
    }
    // Invalid UTF-8 becomes U+FFFD.
    std::vector<UChar> text(name.size() + 1);
    if (!intoUtf16(text, [&](UChar *d, int32_t cap, UErrorCode *s) {
            int32_t n = 0;
            u.fromUtf8(d, cap, &n, name.data(), static_cast<int32_t>(name.size()), 0xFFFD, nullptr, s);
            return n;
        }))
        return out;
    // Fold first: some folds bring in combining marks (U+0130 becomes i + U+0307).
    std::vector<UChar> folded(text.size() * 2 + 1);
    if (!intoUtf16(folded, [&](UChar *d, int32_t cap, UErrorCode *s) {
            return u.foldCase(d, cap, text.data(), static_cast<int32_t>(text.size()), U_FOLD_CASE_DEFAULT, s);
        }))
        return out;
    if (u.nfd) {
        std::vector<UChar> decomposed(folded.size() * 2 + 1);
        if (intoUtf16(decomposed, [&](UChar *d, int32_t cap, UErrorCode *s) {
                return u.normalize(u.nfd, folded.data(), static_cast<int32_t>(folded.size()), d, cap, s);
            }))
            folded.swap(decomposed);
    }
    std::vector<UChar> bare;
    bare.reserve(folded.size());
    const int32_t length = static_cast<int32_t>(folded.size());
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U16_NEXT(folded.data(), i, length, c);
        const int8_t type = u.charType(c);
        if (type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK && type != U_COMBINING_SPACING_MARK)
            bare.insert(bare.end(), folded.begin() + at, folded.begin() + i);
    }
    std::string utf8(bare.size() * 3 + 1, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t n = 0;
        u.toUtf8(utf8.data(), static_cast<int32_t>(utf8.size()), &n, bare.data(), static_cast<int32_t>(bare.size()),
                 0xFFFD, nullptr, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            utf8.resize(static_cast<std::size_t>(n));
            continue;
        }
        if (U_SUCCESS(status)) {
            utf8.resize(static_cast<std::size_t>(n));
            out = std::move(utf8);
        }
        break;
    }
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
