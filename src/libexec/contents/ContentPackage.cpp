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

// Discarding closes the archive without writing anything back, which suits one opened only to be
// read.
struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;

// An entry of the package, read a piece at a time.
struct Part {
    // Null when the entry could not be opened. `next` does not check this, so its callers must.
    zip_file_t *file = nullptr;
    // Bytes given out so far, counted after unpacking, since that is the size `maxPart` limits.
    std::size_t read = 0;

    Part(zip_t *zip, zip_uint64_t index) : file(zip_fopen_index(zip, index, 0)) { }
    ~Part()
    {
        if (file)
            zip_fclose(file);
    }
    // A copy would close the same entry twice.
    Part(const Part &) = delete;
    Part &operator=(const Part &) = delete;

    // Up to `size` more bytes into `buffer`: 0 at the end, -1 on an error.
    zip_int64_t next(char *buffer, std::size_t size)
    {
        // Reaching the limit looks like the ordinary end of the part. An XML part cut off here
        // then fails to parse further, and the text before the cut is still handed on.
        if (read >= maxPart)
            return 0;
        const zip_int64_t n = zip_fread(file, buffer, std::min(size, maxPart - read));
        if (n > 0)
            read += static_cast<std::size_t>(n);
        return n;
    }
};

// The read callback for libxml2, which takes 0 as the end and -1 as an error. The count fits an
// int because `next` never gives more than `size`.
int readPart(void *context, char *buffer, int size)
{
    const zip_int64_t n = static_cast<Part *>(context)->next(buffer, static_cast<std::size_t>(size));
    return n < 0 ? -1 : static_cast<int>(n);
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
    // Local names carry no namespace prefix, so the one entry "p" covers w:p, a:p and text:p
    // alike.
    static const char *const names[] = {"p",  "h", "tab", "s",          "br",        "cr",          "line-break",
                                        "tc", "c", "si",  "table-cell", "list-item", "txbxContent", "row"};
    for (const char *n : names)
        if (is(local, n))
            return true;
    return false;
}

// Hands the text of an XML part to `text` (words of separate paragraphs
// kept apart); with `doc`, reads the title, author and page count of a
// metadata part instead. False when `text` wants no more.
bool xmlPart(Part &part, const ContentExtract::TextSink *text, Document *doc)
{
    // A part that cannot be opened or parsed counts as one without text: true lets the caller go
    // on to the next.
    if (!part.file)
        return true;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network, and the next two
    // options keep damaged parts from filling standard error. No close callback is given because
    // `part` closes its own entry.
    const std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)> reader(
            xmlReaderForIO(readPart, nullptr, &part, nullptr, nullptr,
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT),
            xmlFreeTextReader);
    if (!reader)
        return true;
    std::string piece;
    // Gathers small text nodes so that the sink is called once per piece, not once per node. A
    // piece can exceed `pieceSize`, as a node is added whole. It uses `text` unchecked, so it may
    // be called only when `doc` is null.
    const auto add = [&](std::string_view s) {
        piece += s;
        if (piece.size() < ContentExtract::pieceSize)
            return true;
        const bool more = (*text)(piece);
        piece.clear();
        return more;
    };
    // Empty while no wanted element is open.
    std::string field; // the metadata element being read
    std::string fieldValue;
    bool more = true;
    // Malformed XML makes the read return -1 and ends the loop like the end of the part, keeping
    // what was gathered.
    while (more && xmlTextReaderRead(reader.get()) == 1) {
        const int type = xmlTextReaderNodeType(reader.get());
        const xmlChar *local = xmlTextReaderConstLocalName(reader.get());
        if (type == XML_READER_TYPE_ELEMENT) {
            if (doc) {
                if (is(local, "title") || is(local, "creator") || is(local, "initial-creator") || is(local, "Pages")
                    || is(local, "Slides")) {
                    field = reinterpret_cast<const char *>(local);
                    fieldValue.clear();
                }
                if (is(local, "document-statistic")) {
                    if (xmlChar *pages = xmlTextReaderGetAttribute(reader.get(), BAD_CAST "meta:page-count")) {
                        doc->pages = std::atoi(reinterpret_cast<const char *>(pages));
                        // The attribute's value is a copy that the caller must free, unlike the
                        // const strings the reader lends out elsewhere here.
                        xmlFree(pages);
                    }
                }
                // The reader gives no end event for an empty element, so an empty title would
                // otherwise stay open and take in the text that follows it.
                if (xmlTextReaderIsEmptyElement(reader.get()))
                    field.clear();
            } else if (breaksWords(local)) {
                // Spaces go in at both the start and the end of such elements. Runs are not among
                // them, so a word split over two runs, "Hel" and "lo", stays "Hello", while two
                // paragraphs are kept apart.
                more = add(" ");
            }
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA
                   || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            // The reader owns this string and reuses it at the next read, so it is copied at once.
            const xmlChar *value = xmlTextReaderConstValue(reader.get());
            if (!value)
                continue;
            // Text outside a wanted element lands here too, but the value is cleared when the next
            // one starts.
            if (doc)
                fieldValue += reinterpret_cast<const char *>(value);
            else
                more = add(reinterpret_cast<const char *>(value));
        } else if (type == XML_READER_TYPE_END_ELEMENT) {
            if (doc && !field.empty() && is(local, field.c_str())) {
                // The first title and author found are kept, so later parts only fill gaps. A
                // negative page count means none is known yet.
                if (field == "title" && doc->title.empty())
                    doc->title = fieldValue;
                else if ((field == "creator" || field == "initial-creator") && doc->author.empty())
                    doc->author = fieldValue;
                else if ((field == "Pages" || field == "Slides") && doc->pages < 0)
                    doc->pages = std::atoi(fieldValue.c_str());
                field.clear();
            } else if (!doc && breaksWords(local)) {
                more = add(" ");
            }
        }
    }
    // The last piece is shorter than `pieceSize` and has not been sent by `add`. A sink that has
    // already refused is not called again.
    if (more && !doc && !piece.empty())
        more = (*text)(piece);
    return more;
}

// Office Open XML parts that hold the document's own words, in reading order.
bool ooxmlTextPart(std::string_view name)
{
    // Also drops the relationship files beside the parts, such as
    // ppt/slides/_rels/slide1.xml.rels.
    if (!endsWith(name, ".xml"))
        return false;
    if (startsWith(name, "word/"))
        return name == "word/document.xml" || startsWith(name, "word/header") || startsWith(name, "word/footer")
                || name == "word/footnotes.xml" || name == "word/endnotes.xml";
    if (startsWith(name, "xl/"))
        return name == "xl/sharedStrings.xml" || startsWith(name, "xl/worksheets/sheet");
    // The longer prefix keeps out ppt/slideLayouts and ppt/slideMasters, whose text belongs to the
    // template.
    if (startsWith(name, "ppt/"))
        return startsWith(name, "ppt/slides/slide") || startsWith(name, "ppt/notesSlides/");
    return false;
}

} // namespace

// Lists the entries first, then reads the metadata parts, then the text parts. The result's format
// is set only once a known part has turned up, so an unreadable archive or one of another kind
// leaves it at its default.
Document ContentExtract::package(const std::string &path, Format format, const TextSink &text)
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
    for (const auto &[name, index] : metaParts) {
        Part part(zip.get(), index);
        xmlPart(part, nullptr, &out);
    }
    // Without a sink only the metadata is wanted, and the text parts are never unpacked.
    if (!text)
        return out;
    for (const auto &[name, index] : textParts) {
        Part part(zip.get(), index);
        // Set from inside the sink passed to `htmlText`, so that a refusal there also ends this
        // loop.
        bool more = true;
        if (format == Format::Epub) {
            htmlText(
                    [&](std::string &chunk) {
                        chunk.resize(pieceSize);
                        const zip_int64_t n = part.file ? part.next(chunk.data(), chunk.size()) : 0;
                        // Cut down to what was really read; an error and the end both leave the
                        // chunk empty and return false.
                        chunk.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
                        return n > 0;
                    },
                    [&](std::string_view piece) { return more = text(piece); }, nullptr);
        } else {
            more = xmlPart(part, &text, nullptr);
        }
        // The line break keeps the last word of one part from joining the first of the next.
        if (!more || !text("\n"))
            break;
    }
    return out;
}
