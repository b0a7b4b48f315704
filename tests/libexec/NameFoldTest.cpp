/*
 * Checks NameFold::fold(), which turns a file name into the form used for comparing names, against
 * fixed examples and against a second implementation built from ICU calls. icuFold() is that
 * reference: it works on the whole string in separate passes. folds() compares both with the
 * expected bytes, so a mistake in the reference shows up too, and agreesWithIcu() then lets the
 * two run against each other on random names.
 */
#include "libexec/NameFold.h"

#include <QRandomGenerator>
#include <QTest>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace {

// The fold as ICU computes it on a whole string: full case folding, then
// canonical decomposition, then every combining mark dropped; ill-formed
// UTF-8 becomes U+FFFD.
std::string icuFold(std::string_view name)
{
    // One status serves all the calls: an ICU function does nothing when it is handed a failure,
    // so the first error survives to the check at the end.
    UErrorCode status = U_ZERO_ERROR;
    // Each byte of UTF-8 gives at most one UTF-16 unit, even when every byte is replaced by
    // U+FFFD, so the buffer can't be too small.
    std::vector<UChar> text(name.size() * 2 + 1);
    int32_t n = 0;
    u_strFromUTF8WithSub(text.data(), int32_t(text.size()), &n, name.data(), int32_t(name.size()), 0xFFFD, nullptr,
                         &status);
    // Full case folding can lengthen the text, up to three units for one.
    std::vector<UChar> folded(std::size_t(n) * 3 + 1);
    const int32_t f =
            u_strFoldCase(folded.data(), int32_t(folded.size()), text.data(), n, U_FOLD_CASE_DEFAULT, &status);
    // Canonical decomposition gives at most four units for one, for example a Greek vowel with
    // three marks.
    std::vector<UChar> nfd(std::size_t(f) * 4 + 1);
    const int32_t d = unorm2_normalize(unorm2_getNFDInstance(&status), folded.data(), f, nfd.data(),
                                       int32_t(nfd.size()), &status);
    std::vector<UChar> bare;
    for (int32_t i = 0; i < d;) {
        // U16_NEXT moves i past one whole character, so [at, i) covers one unit or a surrogate
        // pair, and a character outside the first plane is kept or dropped as a whole.
        const int32_t at = i;
        UChar32 c;
        U16_NEXT(nfd.data(), i, d, c);
        const int8_t type = u_charType(c);
        if (type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK && type != U_COMBINING_SPACING_MARK)
            bare.insert(bare.end(), nfd.begin() + at, nfd.begin() + i);
    }
    // A UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units. From here on n counts these bytes.
    std::string out(bare.size() * 3 + 1, '\0');
    u_strToUTF8(out.data(), int32_t(out.size()), &n, bare.data(), int32_t(bare.size()), &status);
    // The error name in angle brackets makes a failed call show up as a mismatch in the
    // comparison.
    if (U_FAILURE(status))
        return "<" + std::string(u_errorName(status)) + ">";
    out.resize(std::size_t(n));
    return out;
}

} // namespace

class NameFoldTest : public QObject {
    Q_OBJECT

private slots:
    void folds_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("folded");
        QTest::newRow("ASCII") << QByteArray("IMG_2041.JPG") << QByteArray("img_2041.jpg");
        QTest::newRow("accents") << QByteArray("Résumé ÉTÉ") << QByteArray("resume ete");
        QTest::newRow("decomposed accents") << QByteArray("Re\xCC\x81sume\xCC\x81") << QByteArray("resume");
        QTest::newRow("sharp s") << QByteArray("Straße") << QByteArray("strasse");
        // Full folding turns the letter into "i" plus U+0307, a combining dot, which is then
        // dropped as a mark.
        QTest::newRow("dotted capital I") << QByteArray("İstanbul") << QByteArray("istanbul");
        QTest::newRow("Greek final sigma") << QByteArray("ΟΔΟΣ") << QByteArray("οδοσ");
        // Decomposition splits each syllable into its letters, three for either one here. They are
        // not combining marks, so they stay.
        QTest::newRow("Hangul syllables") << QByteArray("한국")
                                          << QByteArray("ᄒ"
                                                        "ᅡ"
                                                        "ᆫ"
                                                        "ᄀ"
                                                        "ᅮ"
                                                        "ᆨ");
        // U+10400 folds to U+10428: four bytes in, four bytes out.
        QTest::newRow("outside the first plane") << QByteArray("\xF0\x90\x90\x80") << QByteArray("\xF0\x90\x90\xA8");
        QTest::newRow("stray byte") << QByteArray("a\xFFz") << QByteArray("a\xEF\xBF\xBDz");
        // The two bytes are the valid start of one three-byte character, so together they give a
        // single U+FFFD.
        QTest::newRow("cut sequence") << QByteArray("a\xE2\x82") << QByteArray("a\xEF\xBF\xBD");
        // ED may only be followed by 80 to 9F, so A0 does not continue it and each of the three
        // bytes is replaced on its own.
        QTest::newRow("surrogate") << QByteArray("\xED\xA0\x80") << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
        // C0 can't begin any character, and AF is then a continuation byte without a start: two
        // replacements.
        QTest::newRow("overlong") << QByteArray("\xC0\xAF") << QByteArray("\xEF\xBF\xBD\xEF\xBF\xBD");
    }

    void folds()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, folded);
        const std::string got = NameFold::fold(name.toStdString());
        QCOMPARE(QByteArray::fromStdString(got), folded);
        QCOMPARE(QByteArray::fromStdString(icuFold(name.toStdString())), folded);
    }

    // The generated table folds like ICU on a whole string: random names of
    // letters from many scripts, marks, and bytes that are not UTF-8.
    void agreesWithIcu()
    {
        // The fixed seed gives the same names on every run, so a failure can be repeated.
        QRandomGenerator random(12);
        const char32_t ranges[][2] = {{0x20, 0x7E},     {0xA0, 0x24F},    {0x300, 0x36F},     {0x370, 0x52F},
                                      {0x1E00, 0x1FFF}, {0x2100, 0x218F}, {0x3040, 0x30FF},   {0xAC00, 0xD7A3},
                                      {0xFB00, 0xFB4F}, {0xFF00, 0xFFEF}, {0x10400, 0x1044F}, {0x1E900, 0x1E94B}};
        for (int round = 0; round < 20000; ++round) {
            std::u32string text;
            // The upper bound is exclusive: 1 to 11 characters, so the name is never empty when a
            // byte of it is picked below.
            const int length = random.bounded(1, 12);
            for (int i = 0; i < length; ++i) {
                const auto &r = ranges[random.bounded(int(std::size(ranges)))];
                // Both ends of a range are included: {0x20, 0x7E} has 95 values, and the largest
                // offset, 94, gives 0x7E.
                text += char32_t(r[0] + random.bounded(quint32(r[1] - r[0] + 1)));
            }
            std::string name = QString::fromUcs4(text.data(), qsizetype(text.size())).toStdString();
            if (round % 4 == 0) // damage a byte
                name[random.bounded(int(name.size()))] = char(random.bounded(256));
            const std::string want = icuFold(name);
            // Shown in hexadecimal, since a damaged name need not be printable text.
            if (NameFold::fold(name) != want)
                QFAIL(qPrintable(
                        QStringLiteral("%1 folds to %2, ICU says %3")
                                .arg(QString::fromLatin1(QByteArray::fromStdString(name).toHex()),
                                     QString::fromLatin1(QByteArray::fromStdString(NameFold::fold(name)).toHex()),
                                     QString::fromLatin1(QByteArray::fromStdString(want).toHex()))));
        }
    }
};

QTEST_GUILESS_MAIN(NameFoldTest)
#include "NameFoldTest.moc"
