// Zip packages of XML parts: OpenDocument, Office Open XML and EPUB.
#include "libexec/contents/ContentExtract.h"

#include <libxml/xmlreader.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using ContentExtract::Document;
using ContentExtract::Format;

// No part is read past this size, whatever its entry claims: a small
// package may unpack to gigabytes.
constexpr std::size_t maxPart = 64u << 20;

struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

bool readPart(zip_t *zip, zip_uint64_t index, std::string &out)
{
    zip_file_t *file = zip_fopen_index(zip, index, 0);
    if (!file)
        return false;
    char buffer[65536];
    bool ok = true;
    while (out.size() < maxPart) {
        const zip_int64_t n = zip_fread(file, buffer, std::min<std::size_t>(sizeof buffer, maxPart - out.size()));
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return ok;
}

bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

bool is(const xmlChar *name, const char *what)
{
    return name && std::strcmp(reinterpret_cast<const char *>(name), what) == 0;
}

// The elements after which a word ends: paragraphs, headings, cells, tabs,
// breaks and spaces of the three formats.
bool breaksWords(const xmlChar *local)
{
    static const char *const names[] = {"p",  "h", "tab", "s",          "br",        "cr",          "line-break",
                                        "tc", "c", "si",  "table-cell", "list-item", "txbxContent", "row"};
    for (const char *n : names)
        if (is(local, n))
            return true;
    return false;
}

// Appends the text of an XML part to `out` (words of separate paragraphs
// kept apart); with `doc`, reads the title, author and page count of a
// metadata part instead.
void xmlPart(const std::string &bytes, std::string &out, Document *doc)
{
    const std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
            xmlReaderForMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                               XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT),
            xmlFreeTextReader);
    if (!reader)
        return;
    std::string field; // the metadata element being read
    std::string value;
    while (xmlTextReaderRead(reader.get()) == 1 && out.size() <= ContentExtract::maxText) {
        const int type = xmlTextReaderNodeType(reader.get());
        const xmlChar *local = xmlTextReaderConstLocalName(reader.get());
        if (type == XML_READER_TYPE_ELEMENT) {
            if (doc) {
                if (is(local, "title") || is(local, "creator") || is(local, "initial-creator") || is(local, "Pages")
                    || is(local, "Slides")) {
                    field = reinterpret_cast<const char *>(local);
                    value.clear();
                }
                if (is(local, "document-statistic")) {
                    if (xmlChar *pages = xmlTextReaderGetAttribute(reader.get(), BAD_CAST "meta:page-count")) {
                        doc->pages = std::atoi(reinterpret_cast<const char *>(pages));
                        xmlFree(pages);
                    }
                }
                if (xmlTextReaderIsEmptyElement(reader.get()))
                    field.clear();
            } else if (breaksWords(local)) {
                out += ' ';
            }
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA
                   || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            const xmlChar *text = xmlTextReaderConstValue(reader.get());
            if (!text)
                continue;
            if (doc)
                value += reinterpret_cast<const char *>(text);
            else
                out += reinterpret_cast<const char *>(text);
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            if (doc && !field.empty() && is(local, field.c_str())) {
                if (field == "title" && doc->title.empty())
                    doc->title = value;
                else if ((field == "creator" || field == "initial-creator") && doc->author.empty())
                    doc->author = value;
                else if ((field == "Pages" || field == "Slides") && doc->pages < 0)
                    doc->pages = std::atoi(value.c_str());
                field.clear();
            } else if (!doc && breaksWords(local)) {
                out += ' ';
            }
        }
    }
}

// Office Open XML parts that hold the document's own words, in reading order.
bool ooxmlTextPart(std::string_view name)
{
    if (!endsWith(name, ".xml"))
        return false;
    if (startsWith(name, "word/"))
        return name == "word/document.xml" || startsWith(name, "word/header") || startsWith(name, "word/footer")
                || name == "word/footnotes.xml" || name == "word/endnotes.xml";
    if (startsWith(name, "xl/"))
        return name == "xl/sharedStrings.xml" || startsWith(name, "xl/worksheets/sheet");
    if (startsWith(name, "ppt/"))
        return startsWith(name, "ppt/slides/slide") || startsWith(name, "ppt/notesSlides/");
    return false;
}

} // namespace

Document ContentExtract::package(const std::string &path, Format format, bool metadataOnly)
{
    Document out;
    int error = 0;
    const Zip zip(zip_open(path.c_str(), ZIP_RDONLY, &error));
    if (!zip)
        return out;
    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0)
        return out;
    std::vector<std::pair<std::string, zip_uint64_t>> textParts, metaParts;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char *entry = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
        if (!entry)
            continue;
        const std::string name = entry;
        switch (format) {
        case Format::OpenDocument:
            if (name == "content.xml")
                textParts.emplace_back(name, i);
            else if (name == "meta.xml")
                metaParts.emplace_back(name, i);
            break;
        case Format::OfficeOpenXml:
            if (ooxmlTextPart(name))
                textParts.emplace_back(name, i);
            else if (name == "docProps/core.xml" || name == "docProps/app.xml")
                metaParts.emplace_back(name, i);
            break;
        case Format::Epub:
            if (endsWith(name, ".xhtml") || endsWith(name, ".html") || endsWith(name, ".htm"))
                textParts.emplace_back(name, i);
            else if (endsWith(name, ".opf"))
                metaParts.emplace_back(name, i);
            break;
        default:
            return out;
        }
    }
    if (textParts.empty() && metaParts.empty())
        return out;
    out.format = format;
    // Pages and slides in their numbered order, not the archive's.
    std::sort(textParts.begin(), textParts.end(), [](const auto &a, const auto &b) {
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
    std::string scratch;
    for (const auto &[name, index] : metaParts) {
        std::string bytes;
        if (readPart(zip.get(), index, bytes))
            xmlPart(bytes, scratch, &out);
    }
    if (metadataOnly)
        return out;
    for (const auto &[name, index] : textParts) {
        if (out.text.size() >= maxText)
            break;
        std::string bytes;
        if (!readPart(zip.get(), index, bytes))
            continue;
        if (format == Format::Epub)
            out.text += htmlText(bytes);
        else
            xmlPart(bytes, out.text, nullptr);
        out.text += '\n';
    }
    if (out.text.size() > maxText)
        out.text.resize(maxText);
    return out;
}
