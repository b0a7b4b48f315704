/*
 * Runs the content extractor and mdls on documents made on the spot and compares what they print
 * with what was put into the documents. For a whole document, make picks the contents by kind and
 * writes them into the temporary folder that the tests share; run then starts a program on that
 * path, and parse turns the extractor's output into a Read. The slots ending in _data fill tables,
 * whose rows Qt Test feeds one at a time to the slot of the same name. Damaged and slow documents
 * are judged by how the extractor ends, not by the text it finds.
 */
#include "ContentFixtures.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ContentFixtures;

namespace {

// A field keeps its default when the header has no line for it: empty strings, and -1 pages, which
// the rows for html and plain text expect. A page count that is not a number would become 0 and so
// fail to match.
struct Read {
    QString format, title, author;
    int pages = -1;
    QString text; // whitespace collapsed
};

// Splits the output at its first blank line: "key: value" lines before it, the document's text
// after it. Unknown keys are passed over, and of a repeated key the last value wins.
Read parse(const QByteArray &out)
{
    Read r;
    const qsizetype blank = out.indexOf("\n\n");
    const QList<QByteArray> header = out.left(blank).split('\n');
    for (const QByteArray &line : header) {
        // Only the first ": " separates, so a value may hold another: "title: Part 1: Birds" gives
        // the value "Part 1: Birds".
        const qsizetype colon = line.indexOf(": ");
        const QString key = QString::fromUtf8(line.left(colon));
        const QString value = colon < 0 ? QString() : QString::fromUtf8(line.mid(colon + 2));
        if (key == "format")
            r.format = value;
        else if (key == "title")
            r.title = value;
        else if (key == "author")
            r.author = value;
        else if (key == "pages")
            r.pages = value.toInt();
    }
    // The 2 skips the two newlines of the blank line. Line breaks collapse to a space as well, so
    // a phrase in a row can reach across paragraphs, as "Meeting notes Bring" does.
    r.text = QString::fromUtf8(out.mid(blank + 2)).simplified();
    return r;
}

} // namespace

class ContentExtractTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Returns the path of the written document, or an empty string if writing failed or the kind
    // is unknown. The contents depend on the kind alone, so a row can give them a misleading name,
    // such as an odt called notes.bin.
    QString make(const QString &kind, const QString &name)
    {
        const QString path = dir.filePath(name);
        bool ok = true;
        if (kind == "pdf")
            ok = write(path,
                       pdf({"First page holds the quarterly forecast", "Second page mentions zebras"}, "Annual Report",
                           "Ada Lovelace"));
        else if (kind == "odt")
            ok = odt(path,
                     "<text:h>Meeting notes</text:h><text:p>Bring the <text:span>blue</text:span>print<text:s/>and "
                     "coffee</text:p><text:p>Next</text:p>",
                     "Minutes", "Grace Hopper", 4);
        else if (kind == "docx")
            ok = docx(path,
                      "<w:p><w:r><w:t>Quarterly fore</w:t></w:r><w:r><w:t>cast</w:t></w:r></w:p>"
                      "<w:p><w:r><w:t>second</w:t></w:r></w:p>",
                      "Budget", "Alan Turing", 3);
        else if (kind == "html")
            ok = write(path,
                       "<html><head><title>Recipe</title><style>.x{color:red}</style>"
                       "<script>var hidden=1</script></head><body><p>Mix the <b>flour</b></p>"
                       "<p>then bake</p></body></html>");
        else if (kind == "cp1252")
            ok = write(path, "Caf\xe9 cr\xe8me \x93quoted\x94 na\xefve\n");
        else if (kind == "utf16")
            ok = write(path,
                       QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char *>(u"Grüße aus Köln"), 28));
        else if (kind == "script")
            ok = write(path, "#!/bin/sh\necho findme_please\n");
        else if (kind == "binary") {
            // An array rather than a pointer, because its NULs would end the bytes early if the
            // length were not given; the - 1 below drops the terminator the compiler adds. The
            // literal is split after \x7f since the E would be taken for another hex digit.
            static const char elf[] = "\x7f"
                                      "ELF\x02\x01\x01\0\0\0\0hello world\0\x01\x02\x03";
            ok = write(path, QByteArray(elf, sizeof elf - 1));
        } else if (kind == "binary-tail") {
            // As a self-extracting script carries its archive, past the
            // first pieces the readers take.
            QByteArray archive;
            // 7 and 256 share no factor, so the values 0, 7, 14 and so on run through every byte
            // value once per 256 bytes, NUL included, 16 times over.
            for (int i = 0; i < 4096; ++i)
                archive += static_cast<char>(i * 7 % 256);
            // The text in front is 12 * 20000 = 240000 bytes long. The word between the two
            // archives lets the test tell whether reading went on past the first binary bytes.
            ok = write(path, QByteArray("plain words ").repeated(20000) + archive + " payload " + archive);
        } else if (kind == "info" || kind == "small-info") {
            // A GNU Info manual marks its index with NULs.
            static const char marks[] = "\0\b[index\0\b]\n";
            // One line is 21 bytes, so the NULs of the index come after about 21000 bytes in the
            // long manual and about 4200 in the short one.
            const QByteArray text = QByteArray("The giraffe is tall.\n").repeated(kind == "info" ? 1000 : 200);
            ok = write(path,
                       "This is zoo.info, produced by makeinfo.\n\x1f\nFile: zoo.info,  Node: Top\n\n" + text
                               + "\x1f\nFile: zoo.info,  Node: Index\n\n" + QByteArray(marks, sizeof marks - 1)
                               + "* Menu:\n\n* okapi:   Top.   (line 3)\n\n\x1f\nTag Table:\nNode: Top\x7f"
                                 "42\n");
        } else if (kind == "cp1252-late") {
            // The first 240003 bytes are plain ASCII, and only the \xe9 after them shows that the
            // file is not UTF-8.
            ok = write(path, QByteArray("plain words ").repeated(20000) + "caf\xe9\n");
        } else if (kind == "utf16-long") {
            // Nine units first, so that the first piece of 64 KiB ends
            // inside a surrogate pair.
            const std::u16string first = u"Prologue:", text = u"Grüße aus Köln 😀 ";
            // Copies the units in the byte order of the machine, which has to be little-endian to
            // agree with the \xff\xfe mark.
            const auto bytes = [](const std::u16string &s) {
                return QByteArray(reinterpret_cast<const char *>(s.data()), qsizetype(s.size() * 2));
            };
            // Mark and prologue take 2 + 18 = 20 bytes and each repeat 18 units, or 36 bytes.
            // After 1819 repeats the file is at byte 65504, and the 32 bytes left up to 65536 hold
            // 15 units and the first half of the emoji. Changing either string moves that
            // boundary.
            ok = write(path, QByteArray("\xff\xfe", 2) + bytes(first) + bytes(text).repeated(20001));
        } else {
            ok = false;
        }
        return ok ? path : QString();
    }

private slots:
    void readsEachFormat_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QStringList>("phrases"); // found in the text, whitespace collapsed
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("author");
        QTest::addColumn<int>("pages");
        QTest::newRow("pdf") << "pdf"
                             << "report.pdf"
                             << "pdf" << QStringList{"quarterly forecast", "Second page mentions zebras"}
                             << QStringList{} << "Annual Report"
                             << "Ada Lovelace" << 2;
        // The span ends in the middle of "blueprint", so a reader that put a space at each tag
        // would fail here, while one that put nothing between paragraphs would join "notes" and
        // "Bring".
        QTest::newRow("odt, words across spans kept, paragraphs apart")
                << "odt"
                << "notes.odt"
                << "opendocument" << QStringList{"Meeting notes Bring", "blueprint and coffee Next"} << QStringList{}
                << "Minutes"
                << "Grace Hopper" << 4;
        QTest::newRow("docx, a word split in two runs")
                << "docx"
                << "budget.docx"
                << "officeopenxml" << QStringList{"Quarterly forecast second"} << QStringList{} << "Budget"
                << "Alan Turing" << 3;
        QTest::newRow("package by content, whatever its name")
                << "odt"
                << "notes.bin"
                << "opendocument" << QStringList{"blueprint"} << QStringList{} << "Minutes"
                << "Grace Hopper" << 4;
        // "color" occurs only in the style element and "hidden" only in the script, so either one
        // in the text shows that the element's contents got through.
        QTest::newRow("html, tags, script and style dropped")
                << "html"
                << "recipe.html"
                << "html" << QStringList{"Mix the flour then bake"} << QStringList{"color", "hidden", "<p>"} << "Recipe"
                << "" << -1;
        // The curly quotes are bytes \x93 and \x94, which are control characters in Latin-1, so
        // decoding as Latin-1 would not pass.
        QTest::newRow("windows-1252 text") << "cp1252"
                                           << "old.txt"
                                           << "text" << QStringList{"Café crème “quoted” naïve"} << QStringList{} << ""
                                           << "" << -1;
        QTest::newRow("utf-16 text with its mark") << "utf16"
                                                   << "letter.txt"
                                                   << "text" << QStringList{"Grüße aus Köln"} << QStringList{} << ""
                                                   << "" << -1;
        QTest::newRow("source file without an extension")
                << "script"
                << "build-it"
                << "text" << QStringList{"echo findme_please"} << QStringList{} << ""
                << "" << -1;
        QTest::newRow("windows-1252 only near the end")
                << "cp1252-late"
                << "late.txt"
                << "text" << QStringList{"plain words café"} << QStringList{} << ""
                << "" << -1;
        // The phrase is the entire text, so a piece lost or doubled anywhere breaks the match;
        // trimmed() takes off the last space, as parse does. U+FFFD would appear if the halves of
        // a split surrogate pair were decoded apart.
        QTest::newRow("utf-16 text of many pieces")
                << "utf16-long"
                << "long.txt"
                << "text" << QStringList{"Prologue:" + QStringLiteral("Grüße aus Köln 😀 ").repeated(20001).trimmed()}
                << QStringList{QStringLiteral("\uFFFD")} << ""
                << "" << -1;
        QTest::newRow("binary despite its extension") << "binary"
                                                      << "notes.txt"
                                                      << "binary" << QStringList{} << QStringList{"hello"} << ""
                                                      << "" << -1;
        QTest::newRow("text with a binary tail: the text")
                << "binary-tail"
                << "install.sh"
                << "text" << QStringList{"plain words plain words"} << QStringList{"payload"} << ""
                << "" << -1;
        // The okapi line stands after the NULs, so here reading must go on past them, unlike in
        // the row with the binary tail.
        QTest::newRow("info manual, NULs in its index")
                << "info"
                << "zoo.info"
                << "text" << QStringList{"The giraffe is tall.", "okapi: Top."} << QStringList{} << ""
                << "" << -1;
        QTest::newRow("short info manual")
                << "small-info"
                << "zoo.info"
                << "text" << QStringList{"The giraffe is tall.", "okapi: Top."} << QStringList{} << ""
                << "" << -1;
    }

    void readsEachFormat()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, format);
        QFETCH(QStringList, phrases);
        QFETCH(QStringList, absent);
        QFETCH(QString, title);
        QFETCH(QString, author);
        QFETCH(int, pages);
        const QString path = make(kind, name);
        QVERIFY(!path.isEmpty());
        const Run r = run("orvane-index-contents", {"--extract", path});
        // Compared before the status, so that a failing run reports the extractor's own message.
        QCOMPARE(r.err, QString());
        QCOMPARE(r.status, 0);
        const Read read = parse(r.out);
        QCOMPARE(read.format, format);
        for (const QString &phrase : phrases)
            QVERIFY2(read.text.contains(phrase), qPrintable(read.text));
        for (const QString &word : absent)
            QVERIFY2(!read.text.contains(word), qPrintable(read.text));
        QCOMPARE(read.title, title);
        QCOMPARE(read.author, author);
        QCOMPARE(read.pages, pages);
    }

    // Damaged documents end as unreadable or as what could be read, never
    // as a crash of the reader's caller.
    void damagedDocumentsEndCleanly_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = pdf({"alpha beta", "gamma"}, "T", "A");
        QTest::newRow("pdf cut short") << good.left(good.size() / 2);
        QByteArray garbled = good;
        // The first 40 bytes stay as they are, then bytes 40, 47, 54 and so on change; XOR with a
        // value other than 0 alters each of them.
        for (qsizetype i = 40; i < garbled.size(); i += 7)
            garbled[i] = static_cast<char>(garbled[i] ^ 0x5a);
        QTest::newRow("pdf garbled") << garbled;
        QTest::newRow("pdf header only") << QByteArray("%PDF-1.7\n");
        QTest::newRow("zip header only") << QByteArray("PK\x03\x04mimetypeapplication/vnd.oasis.opendocument.text");
        QByteArray loop = good;
        // Both strings have the same length, so every offset in the file stays right and the loop
        // is the only damage. The first must match what pdf() writes for two pages, as replace()
        // does nothing when it finds no match.
        loop.replace("/Kids [5 0 R 7 0 R ]", "/Kids [2 0 R 2 0 R ]");
        QTest::newRow("pdf pages that hold themselves") << loop;
    }

    void damagedDocumentsEndCleanly()
    {
        QFETCH(QByteArray, bytes);
        const QString path = dir.filePath("damaged.pdf");
        QVERIFY(write(path, bytes));
        const Run r = run("orvane-index-contents", {"--extract", path});
        QVERIFY(!r.crashed);
        // 0 means that something could be read, 2 that the document was given up; any other status
        // fails.
        QVERIFY2(r.status == 0 || r.status == 2, qPrintable(r.err));
    }

    // A document that takes longer than its bound to read is given up, and
    // the reader killed.
    void slowDocumentsAreGivenUp()
    {
        QStringList pages;
        // The pages must take longer to read than the limit given below, or the extractor would
        // finish and end with 0.
        for (int i = 0; i < 3000; ++i)
            pages << QStringLiteral("page %1 of a long report").arg(i);
        const QString path = dir.filePath("long.pdf");
        QVERIFY(write(path, pdf(pages)));
        const Run r = run("orvane-index-contents", {"--extract", path, "--time-limit", "1"});
        QCOMPARE(r.status, 2);
        QCOMPARE(r.err, "orvane-index-contents: " + path + " could not be read.\n");
    }

    void mdlsShowsDocumentAttributes_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pdf") << "pdf"
                             << "a.pdf" << QStringList{"2", "\"Annual Report\"", "(\n    \"Ada Lovelace\"\n)"};
        QTest::newRow("odt") << "odt"
                             << "a.odt" << QStringList{"4", "\"Minutes\"", "(\n    \"Grace Hopper\"\n)"};
        QTest::newRow("docx") << "docx"
                              << "a.docx" << QStringList{"3", "\"Budget\"", "(\n    \"Alan Turing\"\n)"};
        QTest::newRow("text has none") << "script"
                                       << "a.sh" << QStringList{"(null)", "(null)", "(null)"};
    }

    void mdlsShowsDocumentAttributes()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        const QString path = make(kind, name);
        // The attributes are asked for in the order of keys below and of the expected values in
        // each row.
        const Run r = run("mdls",
                          {"-name", "kMDItemNumberOfPages", "-name", "kMDItemTitle", "-name", "kMDItemAuthors", path});
        QCOMPARE(r.status, 0);
        QString want;
        const QStringList keys{"kMDItemNumberOfPages", "kMDItemTitle", "kMDItemAuthors"};
        // Names are padded to 30 columns, so the 12 letters of kMDItemTitle get 18 spaces before "
        // = ". The whole output is compared, so spacing and line breaks count too.
        for (int i = 0; i < keys.size(); ++i)
            want += keys[i].leftJustified(30) + " = " + expected[i] + "\n";
        QCOMPARE(QString::fromUtf8(r.out), want);
    }
};

// Needs no display, as it sets up only a QCoreApplication. The moc include has to follow because
// the class with Q_OBJECT is declared in a source file.
QTEST_GUILESS_MAIN(ContentExtractTest)
#include "ContentExtractTest.moc"
