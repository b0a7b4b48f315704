/*
 * Writes small documents with known words and runs the program's helper executables on them, so
 * that a test can compare exit status, output and messages. The two office writers join their XML
 * parts as plain bytes and pass them to a shared zip writer, while the PDF writer returns bytes
 * that the caller still has to store. Texts, titles and authors go into the markup unescaped, so
 * callers pass characters the format can hold as they are. The functions that write files return
 * false on failure instead of ending the test, which leaves the check to the caller.
 */
#pragma once

// Small documents made by the tests: a PDF written object by object, and
// zip packages (OpenDocument, Office Open XML, EPUB) written with libzip.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <zip.h>

namespace ContentFixtures {

// ORVANE_BINARY_DIR has to be defined by the build as a string literal, since it is joined to the
// next literal at compile time.
const QString helpers = QStringLiteral(ORVANE_BINARY_DIR "/libexec");

struct Run {
    int status = -1;
    bool crashed = false;
    QByteArray out;
    QString err;
};

inline Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    // An empty environment means that the child inherits the test's own.
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(helpers + QLatin1Char('/') + program, args);
    // The wait, of at most three minutes, also collects the child's output, so a long answer does
    // not block it on a full pipe and no event loop is needed.
    p.waitForFinished(180000);
    return {p.exitCode(), p.exitStatus() == QProcess::CrashExit, p.readAllStandardOutput(),
            QString::fromUtf8(p.readAllStandardError())};
}

inline bool write(const QString &path, const QByteArray &bytes)
{
    // The result is not looked at, since a parent folder that could not be made shows up as a
    // failed open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A PDF of one page per text (ASCII, no parentheses), with a title and an
// author in its information dictionary.
inline QByteArray pdf(const QStringList &pages, const QByteArray &title = {}, const QByteArray &author = {})
{
    QList<QByteArray> objects; // object i + 1
    QByteArray kids;
    // Objects 1 to 4 are the catalog, the page tree, the font and the information dictionary. Page
    // i is then object 5 + 2i and its text 6 + 2i, so two pages give the kids "5 0 R 7 0 R ".
    const int firstPage = 5;
    for (int i = 0; i < pages.size(); ++i)
        kids += QByteArray::number(firstPage + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>"
            << "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
            << "<< /Title (" + title + ") /Author (" + author + ") >>";
    // Appends page and stream in turn, because an object's number is its place in the list;
    // another order would break the references computed above.
    for (int i = 0; i < pages.size(); ++i) {
        const QByteArray stream = "BT /F1 12 Tf 72 712 Td (" + pages[i].toLatin1() + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents "
                        + QByteArray::number(firstPage + 2 * i + 1) + " 0 R >>"
                << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    }
    QByteArray out = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, so that it points at the object's first byte. The
        // header is 9 bytes long, so object 1 starts at offset 9.
        offsets << out.size();
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The table has one entry more than there are objects, for the free object 0: one page makes 6
    // objects and the line "0 7".
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // An entry must be exactly 20 bytes long, hence the zero padding and the space before the line
    // end; offset 9 becomes "0000000009 00000 n ".
    for (const qsizetype at : offsets)
        out += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R /Info 4 0 R >>\nstartxref\n"
            + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

// A zip of the given entries, in order; the first is stored uncompressed
// (as ODF and EPUB want their "mimetype").
inline bool zipFile(const QString &path, const QList<QPair<QByteArray, QByteArray>> &entries)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z)
        return false;
    bool first = true;
    for (const auto &[name, data] : entries) {
        // The buffer is not copied, and the last argument keeps libzip from freeing it, so the
        // entries must live until zip_close has read them.
        zip_source_t *source = zip_source_buffer(z, data.constData(), static_cast<zip_uint64_t>(data.size()), 0);
        const zip_int64_t index = zip_file_add(z, name.constData(), source, ZIP_FL_ENC_UTF_8);
        // The archive owns a source only once it is added; after a failed add it must be freed
        // here, and the archive is given up without being written.
        if (index < 0) {
            zip_source_free(source);
            zip_discard(z);
            return false;
        }
        if (first)
            zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
        first = false;
    }
    // The entries are read, compressed and written only now, so a full disk or an unwritable
    // folder is first noticed here.
    return zip_close(z) == 0;
}

// The text is markup for the inside of <office:text>, such as a <text:p> paragraph. The mimetype
// entry must stay first in the list, as zipFile leaves only that one uncompressed.
inline bool odt(const QString &path, const QByteArray &text, const QByteArray &title = {},
                const QByteArray &author = {}, int pages = -1)
{
    const QByteArray office = "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                              "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
                              "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
                              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"";
    // A negative count leaves the statistic out altogether, while 0 is written as a page count of
    // zero.
    const QByteArray stats =
            pages >= 0 ? "<meta:document-statistic meta:page-count=\"" + QByteArray::number(pages) + "\"/>" : "";
    return zipFile(path,
                   {{"mimetype", "application/vnd.oasis.opendocument.text"},
                    {"content.xml",
                     "<?xml version=\"1.0\"?><office:document-content " + office + "><office:body><office:text>" + text
                             + "</office:text></office:body></office:document-content>"},
                    {"meta.xml",
                     "<?xml version=\"1.0\"?><office:document-meta " + office + "><office:meta><dc:title>" + title
                             + "</dc:title><meta:initial-creator>" + author + "</meta:initial-creator>" + stats
                             + "</office:meta></office:document-meta>"}});
}

// `body` is the inside of <w:body>.
inline bool docx(const QString &path, const QByteArray &body, const QByteArray &title = {},
                 const QByteArray &author = {}, int pages = -1)
{
    const QByteArray w = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";
    return zipFile(
            path,
            {{"[Content_Types].xml",
              "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
              "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
             {"word/document.xml",
              "<?xml version=\"1.0\"?><w:document " + w + "><w:body>" + body + "</w:body></w:document>"},
             {"docProps/core.xml",
              "<?xml version=\"1.0\"?><cp:coreProperties "
              "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
              "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>"
                      + title + "</dc:title><dc:creator>" + author + "</dc:creator></cp:coreProperties>"},
             {"docProps/app.xml",
              "<?xml version=\"1.0\"?><Properties "
              "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
                      + (pages >= 0 ? "<Pages>" + QByteArray::number(pages) + "</Pages>" : QByteArray())
                      + "</Properties>"}});
}

} // namespace ContentFixtures
