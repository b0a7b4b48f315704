// Plain text in the encodings found on disks, and HTML with its tags dropped.
#include "libexec/contents/ContentExtract.h"

#include "libexec/Utf8.h"

#include <libxml/HTMLparser.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 (no overlong forms, surrogates or
// values past U+10FFFF) that `s` begins with.
std::size_t validUtf8Length(std::string_view s)
{
    const auto *begin = reinterpret_cast<const unsigned char *>(s.data());
    const auto *p = begin;
    const auto *end = p + s.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        const auto *start = p;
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
            return static_cast<std::size_t>(start - begin);
        }
        if (end - p <= more)
            return static_cast<std::size_t>(start - begin);
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if (*p < low || *p > high)
                return static_cast<std::size_t>(start - begin);
            low = 0x80;
            high = 0xBF;
        }
    }
    return s.size();
}

bool validUtf8(std::string_view s)
{
    return validUtf8Length(s) == s.size();
}

// The length of `s` without a character begun at its end and not finished
// there (its rest is in the next piece).
std::size_t completeUtf8(std::string_view s)
{
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? s.size() - back : s.size();
    }
    return s.size();
}

// The bytes 0x80 to 0x9F of Windows-1252; the five it leaves undefined keep
// their Latin-1 meaning.
constexpr char16_t cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void fromWindows1252(std::string_view bytes, std::string &out)
{
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else
            Utf8::append(c < 0xA0 ? cp1252High[c - 0x80] : c, out);
    }
}

// Appends the UTF-16 text of `s` to `out`; returns how much of `s` was
// taken. Unless `last`, a unit or surrogate pair cut at the end is left for
// the next piece.
std::size_t fromUtf16(std::string_view s, bool bigEndian, std::string &out, bool last)
{
    const auto unit = [&](std::size_t at) -> char32_t {
        const auto a = static_cast<unsigned char>(s[at]), b = static_cast<unsigned char>(s[at + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    std::size_t i = 0;
    for (; i + 1 < s.size(); i += 2) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < s.size()) {
            const char32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDBFF && !last) {
            break;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        Utf8::append(c, out);
    }
    return i;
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

constexpr char spaces[] = " \t\n\r";

// How much of a text is text, judged a block at a time as it is read. The
// first block decides whether it is text at all. Further on, text ends at
// the first block that holds a NUL among many control characters: binary
// data after a text (the archive that a self-extracting script carries),
// cut at the last space before it. A few NULs (the index markers of a GNU
// Info manual) or many other control characters (an overstruck manual page)
// leave it text. The last block is judged with the bytes before it, so that
// a short tail is not judged alone.
class TextJudge {
public:
    // Takes the next bytes (`last`: nothing follows them); false once the
    // judgement is made.
    bool add(std::string_view bytes, bool last)
    {
        window += bytes;
        const std::uint64_t size = base + window.size();
        while (!decided && (at + textBlock <= size || (last && (at == 0 || at < size))))
            judge(std::min<std::uint64_t>(at, size > textBlock ? size - textBlock : 0));
        if (decided)
            return false;
        if (last) {
            end = size;
            return false;
        }
        // Only the block before the next one is kept, for a short last one.
        if (at > base + textBlock) {
            const std::size_t drop = at - textBlock - base;
            const std::size_t space = std::string_view(window).substr(0, drop).find_last_of(spaces);
            if (space != std::string_view::npos)
                lastSpace = base + space;
            window.erase(0, drop);
            base += drop;
        }
        return true;
    }

    bool text = true;               // false: binary from the start
    std::uint64_t end = UINT64_MAX; // where the text ends

private:
    void judge(std::uint64_t from)
    {
        const std::uint64_t blockAt = at;
        at += textBlock;
        const std::string_view block = std::string_view(window).substr(from - base, textBlock);
        if ((blockAt > 0 && !std::memchr(block.data(), 0, block.size())) || fewControls(block))
            return;
        decided = true;
        if (blockAt == 0) {
            text = false;
            return;
        }
        const std::size_t nul = from - base + block.find('\0');
        const std::size_t space = std::string_view(window).find_last_of(spaces, nul);
        end = space != std::string_view::npos ? base + space + 1 : lastSpace != UINT64_MAX ? lastSpace + 1 : 0;
    }

    std::string window;                   // the bytes from `base` on
    std::uint64_t base = 0, at = 0;       // `at`: the next block
    std::uint64_t lastSpace = UINT64_MAX; // the last space before `base`
    bool decided = false;
};

// The part of `bytes` that is text, or nullopt when they are not text.
std::optional<std::string_view> textPart(std::string_view bytes)
{
    TextJudge judge;
    judge.add(bytes, true);
    if (!judge.text)
        return std::nullopt;
    return bytes.substr(0, std::min<std::uint64_t>(judge.end, bytes.size()));
}

bool readSome(int fd, std::string &out, std::size_t size)
{
    out.resize(size);
    for (;;) {
        const ssize_t n = ::read(fd, out.data(), size);
        if (n < 0 && errno == EINTR)
            continue;
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return n > 0;
    }
}

enum class Encoding { Utf8, Utf16Le, Utf16Be, Windows1252 };

struct Layout {
    Encoding encoding;
    std::uint64_t skip = 0;         // a byte order mark
    std::uint64_t end = UINT64_MAX; // where the text ends, counted from `skip`
};

// What decodeText would make of the whole file, read a piece at a time:
// its encoding (one malformed UTF-8 sequence anywhere in the text makes it
// Windows-1252) and where its text ends.
std::optional<Layout> layoutOf(int fd, std::string_view head)
{
    if (head.substr(0, 2) == "\xFF\xFE")
        return Layout{Encoding::Utf16Le, 2};
    if (head.substr(0, 2) == "\xFE\xFF")
        return Layout{Encoding::Utf16Be, 2};
    Layout layout{Encoding::Utf8, head.substr(0, 3) == "\xEF\xBB\xBF" ? 3u : 0u};
    TextJudge judge;
    std::uint64_t checked = 0, invalid = UINT64_MAX; // UTF-8 checked so far; the first malformed sequence
    std::string piece(head.substr(layout.skip)), next, carry;
    for (bool more = true; more;) {
        more = readSome(fd, next, ContentExtract::pieceSize);
        if (invalid == UINT64_MAX) {
            carry += piece;
            const std::size_t complete = more ? completeUtf8(carry) : carry.size();
            const std::size_t valid = validUtf8Length(std::string_view(carry).substr(0, complete));
            if (valid < complete)
                invalid = checked + valid;
            checked += complete;
            carry.erase(0, complete);
        }
        if (!judge.add(piece, !more))
            break;
        piece.swap(next);
    }
    if (!judge.text)
        return std::nullopt;
    layout.end = judge.end;
    if (invalid < layout.end)
        layout.encoding = Encoding::Windows1252;
    return layout;
}

// The HTML reader's state, kept through libxml2's SAX callbacks: the page is
// never held as a tree.
struct HtmlPage {
    HtmlPage(const ContentExtract::TextSink &text, std::string *title) : text(text), title(title) { }

    const ContentExtract::TextSink &text;
    std::string *title;
    htmlParserCtxtPtr parser = nullptr;
    std::string piece;
    int hidden = 0; // inside a script or style
    bool inTitle = false, stopped = false;

    void add(const char *s, std::size_t n)
    {
        if (hidden || stopped)
            return;
        if (inTitle && title->size() < 4096)
            title->append(s, std::min<std::size_t>(n, 4096 - title->size()));
        piece.append(s, n);
        if (piece.size() >= ContentExtract::pieceSize)
            flush();
    }

    void flush()
    {
        if (!piece.empty() && !stopped && !text(piece)) {
            stopped = true;
            xmlStopParser(parser);
        }
        piece.clear();
    }
};

bool named(const xmlChar *name, const char *what)
{
    return name && !std::strcmp(reinterpret_cast<const char *>(name), what);
}

bool hiding(const xmlChar *name)
{
    return named(name, "script") || named(name, "style");
}

// Block elements end words, as a browser lays them out; inline ones (a bold
// part of a word) do not.
bool inlineElement(const xmlChar *name)
{
    static const char *const names[] = {"a",    "abbr",   "b",   "bdi", "bdo",  "cite", "code", "data", "dfn",
                                        "em",   "font",   "i",   "kbd", "mark", "q",    "s",    "samp", "small",
                                        "span", "strong", "sub", "sup", "time", "tt",   "u",    "var",  "wbr"};
    for (const char *n : names)
        if (named(name, n))
            return true;
    return false;
}

void startElement(void *context, const xmlChar *name, const xmlChar **)
{
    auto &page = *static_cast<HtmlPage *>(context);
    if (hiding(name)) {
        ++page.hidden;
        return;
    }
    if (page.hidden)
        return;
    if (!inlineElement(name))
        page.add(" ", 1);
    if (named(name, "title") && page.title && page.title->empty())
        page.inTitle = true;
}

void endElement(void *context, const xmlChar *name)
{
    auto &page = *static_cast<HtmlPage *>(context);
    if (hiding(name)) {
        page.hidden = std::max(0, page.hidden - 1);
        return;
    }
    if (page.hidden)
        return;
    if (named(name, "title"))
        page.inTitle = false;
    if (!inlineElement(name))
        page.add(" ", 1);
}

void characters(void *context, const xmlChar *text, int length)
{
    static_cast<HtmlPage *>(context)->add(reinterpret_cast<const char *>(text), static_cast<std::size_t>(length));
}

} // namespace

std::optional<std::string> ContentExtract::decodeText(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        std::string out;
        out.reserve(bytes.size());
        fromUtf16(bytes.substr(2), bytes[0] == '\xFE', out, true);
        return out;
    }
    const std::optional<std::string_view> text = textPart(bytes);
    if (!text)
        return std::nullopt;
    bytes = *text;
    std::string out;
    if (validUtf8(bytes)) {
        out.assign(bytes);
    } else {
        out.reserve(bytes.size() + bytes.size() / 8);
        fromWindows1252(bytes, out);
    }
    // The stray NULs of a text (a GNU Info manual marks its index with
    // them) part words as a space does.
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
}

bool ContentExtract::readText(int fd, std::string_view head, Format format, const TextSink &text, std::string *title)
{
    // The encoding and the text's end are found from every byte before any
    // text is handed on, as decodeText finds them; then the file is read
    // again, a piece at a time.
    const std::optional<Layout> layout = layoutOf(fd, head);
    if (!layout || ::lseek(fd, static_cast<off_t>(layout->skip), SEEK_SET) < 0)
        return false;
    std::string bytes, carry;
    std::uint64_t left = layout->end;
    bool end = false;
    const auto next = [&](std::string &out) {
        out.clear();
        while (out.empty() && !end) {
            if (left == 0)
                bytes.clear();
            end = left == 0 || !readSome(fd, bytes, std::min<std::uint64_t>(pieceSize, left));
            left -= bytes.size();
            switch (layout->encoding) {
            case Encoding::Utf8:
                out.assign(bytes);
                break;
            case Encoding::Windows1252:
                fromWindows1252(bytes, out);
                break;
            case Encoding::Utf16Le:
            case Encoding::Utf16Be:
                carry += bytes;
                carry.erase(0, fromUtf16(carry, layout->encoding == Encoding::Utf16Be, out, end));
                break;
            }
            if (layout->encoding == Encoding::Utf8 || layout->encoding == Encoding::Windows1252)
                std::replace(out.begin(), out.end(), '\0', ' ');
        }
        return !out.empty();
    };
    if (format == Format::Html) {
        htmlText(next, text, title);
    } else {
        for (std::string piece; next(piece);)
            if (!text(piece))
                break;
    }
    return true;
}

void ContentExtract::htmlText(const std::function<bool(std::string &)> &next, const TextSink &text, std::string *title)
{
    HtmlPage page(text, title);
    htmlSAXHandler sax{};
    sax.startElement = startElement;
    sax.endElement = endElement;
    sax.characters = characters;
    sax.cdataBlock = characters;
    page.parser = htmlCreatePushParserCtxt(&sax, &page, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
    if (!page.parser)
        return;
    htmlCtxtUseOptions(page.parser, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    for (std::string chunk; !page.stopped && next(chunk);)
        htmlParseChunk(page.parser, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (!page.stopped)
        htmlParseChunk(page.parser, nullptr, 0, 1);
    page.flush();
    htmlFreeParserCtxt(page.parser);
}
