/*
 * Tells a file's format from its first bytes, its extension and a trial decoding, and hands its
 * text to the caller's sink. extract reads up to 64 KiB and gives that to sniff, whose answer
 * picks the reader: PDFs and packages are passed on by path, while text and HTML go on from the
 * descriptor already open. One wrapper around the sink holds them all to maxText.
 */
#include "libexec/contents/ContentExtract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace {

// Looks at the last path component alone: "a.b/Page.HTM" gives "htm", while "a.b/notes" and a name
// whose only dot leads it, such as ".html", give nothing.
std::string lowerExtension(std::string_view name)
{
    const std::size_t slash = name.rfind('/');
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

// A zip package names its kind in its first entry ("mimetype", stored
// uncompressed) for ODF and EPUB; OOXML packages begin with their parts.
ContentExtract::Format packageFormat(std::string_view head)
{
    using F = ContentExtract::Format;
    // A zip local header has 30 fixed bytes before the entry's name, so the 8 letters of
    // "mimetype" fill bytes 30 to 37.
    if (head.size() > 38 && head.substr(30, 8) == "mimetype") {
        const std::string_view rest = head.substr(38);
        if (rest.find("application/vnd.oasis.opendocument.") != std::string_view::npos)
            return F::OpenDocument;
        if (rest.find("application/epub+zip") != std::string_view::npos)
            return F::Epub;
    }
    if (head.find("[Content_Types].xml") != std::string_view::npos || head.find("word/") != std::string_view::npos
        || head.find("xl/") != std::string_view::npos || head.find("ppt/") != std::string_view::npos
        || head.find("_rels/") != std::string_view::npos || head.find("docProps/") != std::string_view::npos)
        return F::OfficeOpenXml;
    return F::Binary;
}

bool readAll(int fd, std::string &out, std::size_t limit)
{
    std::array<char, 65536> buffer;
    while (out.size() < limit) {
        // Asking for no more than is left keeps out within limit; reaching the limit counts as
        // success, as the file's end does.
        const ssize_t n = ::read(fd, buffer.data(), std::min(buffer.size(), limit - out.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

ContentExtract::Format ContentExtract::sniff(std::string_view name, std::string_view head)
{
    if (startsWith(head, "%PDF-"))
        return Format::Pdf;
    if (startsWith(head, "PK\x03\x04"))
        return packageFormat(head);
    const std::string ext = lowerExtension(name);
    // Returns before the trial decoding, so binary bytes under such a name are still Html here;
    // extract turns that to Binary when readText fails.
    if (ext == "html" || ext == "htm" || ext == "xhtml")
        return Format::Html;
    if (!decodeText(head.substr(0, 8192)))
        return Format::Binary;
    std::string start(head.substr(0, 512));
    std::transform(start.begin(), start.end(), start.begin(), [](unsigned char c) { return std::tolower(c); });
    if (start.find("<!doctype html") != std::string::npos || start.find("<html") != std::string::npos)
        return Format::Html;
    return Format::Text;
}

ContentExtract::Document ContentExtract::extract(const std::string &path, const TextSink &text)
{
    Document doc;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the fstat below then turns it
    // away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return doc;
    struct stat st;
    std::string head;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxFileSize
        || !readAll(fd, head, 65536)) {
        ::close(fd);
        return doc;
    }
    std::uint64_t handed = 0;
    TextSink bounded;
    if (text)
        bounded = [&](std::string_view piece) {
            // handed never passes maxText, so the subtraction cannot wrap: with 10 bytes left, a
            // 64 KiB piece is cut to 10 and the false returned stops the reader.
            piece = piece.substr(0, maxText - handed);
            handed += piece.size();
            return text(piece) && handed < maxText;
        };
    const Format format = sniff(path, head);
    if (format == Format::Pdf || format == Format::OpenDocument || format == Format::OfficeOpenXml
        || format == Format::Epub) {
        ::close(fd);
        return format == Format::Pdf ? pdf(path, bounded) : package(path, format, bounded);
    }
    doc.format = format;
    // The descriptor already stands after head, so readText needs both to see the file from its
    // start.
    if (format != Format::Binary && text && !readText(fd, head, format, bounded, &doc.title))
        doc.format = Format::Binary;
    ::close(fd);
    return doc;
}
