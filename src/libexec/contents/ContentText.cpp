// Plain text in the encodings found on disks, and HTML with its tags dropped.
#include "libexec/contents/ContentExtract.h"

#include "libexec/Utf8.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>

namespace {

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const auto *end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned char low = 0x80, high = 0xBF;
        if (*p >= 0xC2 && *p <= 0xDF) {
            more = 1;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            more = 2;
            if (*p == 0xE0)
                low = 0xA0;
            else if (*p == 0xED)
                high = 0x9F;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            more = 3;
            if (*p == 0xF0)
                low = 0x90;
            else if (*p == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (end - p <= more)
            return false;
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if (*p < low || *p > high)
                return false;
            low = 0x80;
            high = 0xBF;
        }
    }
    return true;
}

// The bytes 0x80 to 0x9F of Windows-1252; the five it leaves undefined keep
// their Latin-1 meaning.
constexpr char16_t cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string fromUtf16(std::string_view s, bool bigEndian)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const auto unit = [&](std::size_t at) -> char32_t {
            const auto a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
            return bigEndian ? (a << 8 | b) : (b << 8 | a);
        };
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < s.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        Utf8::append(c, out);
    }
    return out;
}

// Text is judged a block at a time.
constexpr std::size_t textBlock = 8192;

bool control(unsigned char c)
{
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1B;
}

// Control characters other than the layout ones (NUL among them) are rare
// in any text.
bool fewControls(std::string_view block)
{
    const auto controls = std::count_if(block.begin(), block.end(), [](char c) { return control(c); });
    return static_cast<std::size_t>(controls) * 100 <= block.size();
}

// The part of `bytes` that is text. The first block decides whether they
// are text at all. Further on, text ends at the first block that holds a
// NUL among many control characters: binary data after a text (the archive
// that a self-extracting script carries), cut at the last space before it.
// A few NULs (the index markers of a GNU Info manual) or many other control
// characters (an overstruck manual page) leave it text. The last block is
// judged with the bytes before it, so that a short tail is not judged alone.
std::optional<std::string_view> textPart(std::string_view bytes)
{
    for (std::size_t at = 0; at == 0 || at < bytes.size(); at += textBlock) {
        const std::size_t from = std::min(at, bytes.size() - std::min(bytes.size(), textBlock));
        const std::string_view block = bytes.substr(from, textBlock);
        if ((at > 0 && !std::memchr(block.data(), 0, block.size())) || fewControls(block))
            continue;
        if (at == 0)
            return std::nullopt;
        const std::size_t nul = from + block.find('\0');
        const std::size_t space = bytes.find_last_of(" \t\n\r", nul);
        return bytes.substr(0, space == std::string_view::npos ? 0 : space + 1);
    }
    return bytes;
}

bool inlineElement(const char *name)
{
    static const char *const names[] = {"a",    "abbr",   "b",   "bdi", "bdo",  "cite", "code", "data", "dfn",
                                        "em",   "font",   "i",   "kbd", "mark", "q",    "s",    "samp", "small",
                                        "span", "strong", "sub", "sup", "time", "tt",   "u",    "var",  "wbr"};
    for (const char *n : names)
        if (!std::strcmp(name, n))
            return true;
    return false;
}

void collectText(xmlNode *node, std::string &out, std::string *title)
{
    for (; node; node = node->next) {
        if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
            if (node->content)
                out.append(reinterpret_cast<const char *>(node->content));
            continue;
        }
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const char *name = reinterpret_cast<const char *>(node->name);
        if (!std::strcmp(name, "script") || !std::strcmp(name, "style"))
            continue;
        if (title && title->empty() && !std::strcmp(name, "title")) {
            std::string text;
            collectText(node->children, text, nullptr);
            *title = text;
        }
        // Block elements end words, as a browser lays them out; inline ones
        // (a bold part of a word) do not.
        const bool block = !inlineElement(name);
        if (block)
            out += ' ';
        collectText(node->children, out, title);
        if (block)
            out += ' ';
        if (out.size() > ContentExtract::maxText)
            return;
    }
}

} // namespace

std::optional<std::string> ContentExtract::decodeText(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")
        return fromUtf16(bytes.substr(2), bytes[0] == '\xFE');
    const std::optional<std::string_view> text = textPart(bytes);
    if (!text)
        return std::nullopt;
    bytes = *text;
    std::string out;
    if (validUtf8(bytes)) {
        out.assign(bytes);
    } else {
        out.reserve(bytes.size() + bytes.size() / 8);
        for (const char ch : bytes) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x80)
                out += ch;
            else
                Utf8::append(c < 0xA0 ? cp1252High[c - 0x80] : c, out);
        }
    }
    // The stray NULs of a text (a GNU Info manual marks its index with
    // them) part words as a space does.
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
}

std::string ContentExtract::htmlText(std::string_view html, std::string *title)
{
    std::string out;
    const htmlDocPtr doc = htmlReadMemory(
            html.data(), static_cast<int>(std::min<std::size_t>(html.size(), INT32_MAX)), nullptr, "UTF-8",
            HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_NOBLANKS);
    if (!doc)
        return out;
    collectText(xmlDocGetRootElement(doc), out, title);
    xmlFreeDoc(doc);
    if (out.size() > maxText)
        out.resize(maxText);
    return out;
}
