#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reading the words out of a file. The format is told by the file's first
// bytes wherever they tell it (a PDF, a zip package), else by content: text
// in any common encoding is read, anything binary is not, whatever the
// name's extension says. Every reader hands its text on in pieces as it
// reads, so that no reader holds a whole document's text (or tree), and
// bounds how much it reads.
namespace ContentExtract {

enum class Format { Binary, Text, Html, Pdf, OpenDocument, OfficeOpenXml, Epub };

// Larger files are known by name only.
constexpr std::uint64_t maxFileSize = 50ull << 20;
// The most text read of one file: a small package may unpack to far more
// than its own size.
constexpr std::uint64_t maxText = 128ull << 20;
// The size of the pieces text is handed on in.
constexpr std::size_t pieceSize = 64u << 10;

// Receives a document's text (UTF-8) in pieces, in reading order. A piece
// may end inside a word, even inside a character: the next one goes on.
// Returns false when it wants no more.
using TextSink = std::function<bool(std::string_view)>;

struct Document {
    Format format = Format::Binary;
    std::string title, author;
    int pages = -1; // -1: the format does not tell
};

// The format of a file from its name and its first bytes.
Format sniff(std::string_view name, std::string_view head);

// Reads `path` in this process, handing its text to `text`; without a sink,
// only the title, author and page count are read. A file that cannot be
// read, or is binary, gives Format::Binary and no text.
Document extract(const std::string &path, const TextSink &text = {});

// Text in an unknown encoding to UTF-8: UTF-8 (a BOM dropped), UTF-16 with
// a BOM, else Windows-1252 (which reads Latin-1 too). Nullopt when the bytes
// begin as binary data does (many control characters, NUL among them);
// binary data after a text is left out, and a stray NUL reads as a space.
std::optional<std::string> decodeText(std::string_view bytes);

// The text of a plain text or HTML file open as `fd`, decoded as decodeText
// decodes the whole file, handed to `text` in pieces; `head` holds its
// first bytes, already read. False when the file is binary or unreadable.
bool readText(int fd, std::string_view head, Format format, const TextSink &text, std::string *title);

// The text of an HTML or XHTML page (UTF-8) given in pieces by `next`
// (false at its end), tags, scripts and styles dropped; the title, if any,
// in `title`.
void htmlText(const std::function<bool(std::string &)> &next, const TextSink &text, std::string *title);

// For the readers of each format (ContentPdf.cpp, ContentPackage.cpp).
Document pdf(const std::string &path, const TextSink &text);
Document package(const std::string &path, Format format, const TextSink &text);

} // namespace ContentExtract
