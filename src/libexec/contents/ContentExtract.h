#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reading the words out of a file. The format is told by the file's first
// bytes wherever they tell it (a PDF, a zip package), else by content: text
// in any common encoding is read, anything binary is not, whatever the
// name's extension says. Every reader bounds what it reads and keeps.
namespace ContentExtract {

enum class Format { Binary, Text, Html, Pdf, OpenDocument, OfficeOpenXml, Epub };

// Larger files are known by name only.
constexpr std::uint64_t maxFileSize = 50ull << 20;
// The most text kept of one file.
constexpr std::size_t maxText = 16u << 20;

struct Document {
    Format format = Format::Binary;
    std::string text; // UTF-8, at most maxText bytes
    std::string title, author;
    int pages = -1; // -1: the format does not tell
};

// The format of a file from its name and its first bytes.
Format sniff(std::string_view name, std::string_view head);

// Reads `path` in this process; a file that cannot be read, or is binary,
// gives Format::Binary and no text. With `metadataOnly`, only the title,
// author and page count are read.
Document extract(const std::string &path, bool metadataOnly = false);

// Text in an unknown encoding to UTF-8: UTF-8 (a BOM dropped), UTF-16 with
// a BOM, else Windows-1252 (which reads Latin-1 too). Nullopt when the bytes
// begin as binary data does (many control characters, NUL among them);
// binary data after a text is left out, and a stray NUL reads as a space.
std::optional<std::string> decodeText(std::string_view bytes);

// The text of an HTML or XHTML page, tags, scripts and styles dropped; the
// title, if any, in `title`.
std::string htmlText(std::string_view html, std::string *title = nullptr);

// For the readers of each format (ContentPdf.cpp, ContentPackage.cpp).
Document pdf(const std::string &path, bool metadataOnly);
Document package(const std::string &path, Format format, bool metadataOnly);

} // namespace ContentExtract
