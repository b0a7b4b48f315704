/*
 * Checks the wording of file ages, the rendering of an agent's answer into a text document, and
 * the choice of links that may be opened. Most cases are rows in a data table, run one by one
 * through the test function of the same name. Ages are measured from a fixed moment, so the clock
 * has no part in the results. Rendered answers are read back as plain text first, and then as
 * blocks and character formats where plain text can't tell two results apart.
 */
#include "desktop/AnswerMarkdown.h"
#include "desktop/RelativeDate.h"

#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <sys/stat.h>

// The words the panel shows for file ages and for the agent's answer.
class DesktopTextTest : public QObject {
    Q_OBJECT

private slots:
    void relativeDate_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // The rows are offsets from this moment, and the test function repeats it; the two must
        // stay equal.
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QTest::newRow("same moment") << now << "en_US"
                                     << "now";
        QTest::newRow("seconds") << now.addSecs(-30) << "en_US"
                                 << "30 seconds ago";
        QTest::newRow("hours") << now.addSecs(-2 * 3600) << "en_US"
                               << "2 hours ago";
        // Calendar days, not 24-hour spans: last evening is yesterday.
        QTest::newRow("yesterday evening") << QDateTime(QDate(2026, 3, 9), QTime(23, 50)) << "en_US"
                                           << "yesterday";
        // Exactly one unit may have a name of its own: seven days give "last week", not "1 week
        // ago".
        QTest::newRow("a week") << now.addDays(-7) << "en_US"
                                << "last week";
        // From 5 January to 10 March two whole months have passed; the five days left over are
        // dropped.
        QTest::newRow("months") << QDateTime(QDate(2026, 1, 5), QTime(9, 0)) << "en_US"
                                << "2 months ago";
        // From 20 February to 10 March is 18 days. The month number has changed but no full month
        // has passed, so the phrase falls back to weeks: 18 / 7 gives 2.
        QTest::newRow("month not yet complete") << QDateTime(QDate(2026, 2, 20), QTime(9, 0)) << "en_US"
                                                << "2 weeks ago";
        QTest::newRow("years") << QDateTime(QDate(2024, 1, 1), QTime(9, 0)) << "en_US"
                               << "2 years ago";
        // Times ahead of now are phrased too, with "in" in place of "ago".
        QTest::newRow("future") << now.addDays(3) << "en_US"
                                << "in 3 days";
        QTest::newRow("german") << now.addDays(-1) << "de_DE"
                                << "gestern";
        // The C locale names no language: English, with its plurals.
        QTest::newRow("C locale, one second") << now.addSecs(-1) << "C"
                                              << "1 second ago";
        QTest::newRow("C locale, hours") << now.addSecs(-2 * 3600) << "C"
                                         << "2 hours ago";
    }

    void relativeDate()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QCOMPARE(RelativeDate::phrase(when, now, QLocale(locale)), expected);
    }

    // An invalid date gives an empty text, so a caller can show the result without testing the
    // date first.
    void relativeDateOfInvalidDateIsEmpty() { QVERIFY(RelativeDate::phrase(QDateTime()).isEmpty()); }

    void answerMarkdown_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        // In plain text a line break inside a paragraph and the end of a paragraph both read as
        // "\n". These rows can't tell them apart; lineBreaksStayInsideTheirParagraph does.
        const QString lineBreak = "\n";
        QTest::newRow("inline styles") << "**Two** files, *both* `pdf`"
                                       << "Two files, both pdf";
        QTest::newRow("line break kept") << "first line\nsecond line"
                                         << "first line" + lineBreak + "second line";
        // The blank line separates two paragraphs and leaves no empty one between them, hence a
        // single "\n".
        QTest::newRow("paragraphs kept") << "one\n\ntwo"
                                         << "one\ntwo";
        QTest::newRow("heading stays text") << "# Results"
                                            << "# Results";
        QTest::newRow("list stays text") << "- a.pdf\n- b.pdf"
                                         << "- a.pdf" + lineBreak + "- b.pdf";
        QTest::newRow("numbered list stays text") << "1. first"
                                                  << "1. first";
        QTest::newRow("quote stays text") << "> quoted"
                                          << "> quoted";
        // Shown indented (with non-breaking spaces), not as a code block.
        QTest::newRow("indentation kept") << "    ~/Documents"
                                          << "    ~/Documents";
        QTest::newRow("html not interpreted") << "<b>bold</b>"
                                              << "<b>bold</b>";
        // Markers that are never closed stay visible as typed and don't style the rest of the
        // answer.
        QTest::newRow("unbalanced markers") << "**open and `tick"
                                            << "**open and `tick";
    }

    void answerMarkdown()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QTextDocument document;
        AnswerMarkdown::render(document, answer);
        // toPlainText turns non-breaking spaces into ordinary ones, which is why the indented row
        // can expect plain spaces.
        QCOMPARE(document.toPlainText(), shown);
        // Block syntax stays text: no list, heading or quote was made.
        QVERIFY(!document.firstBlock().textList());
        QCOMPARE(document.firstBlock().blockFormat().headingLevel(), 0);
    }

    // An image in the answer never loads: it shows as its alternative text,
    // whatever it names (a readable picture, a named pipe, a relative path).
    void imagesShowAsText_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        QTest::newRow("file URL") << "see ![the key](file://{dir}/key.png) here"
                                  << "see the key here";
        QTest::newRow("bare path") << "![pipe](/{dir}/pipe)"
                                   << "pipe";
        // With no alternative text nothing takes the image's place, and the spaces on both sides
        // of it remain.
        QTest::newRow("relative") << "a ![](key.png) b"
                                  << "a  b";
        QTest::newRow("inside a link") << "[![logo](file://{dir}/key.png)](https://example.com)"
                                       << "logo";
    }
    void imagesShowAsText()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(dir.filePath("key.png")));
        // Opening a named pipe for reading blocks until something writes to it, so an attempt to
        // load this one would hang the test rather than slip through.
        QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("pipe")).constData(), 0600) == 0);
        answer.replace("{dir}", dir.path());
        QTextBrowser browser; // it would read local files for its images
        // Lets the browser find the relative name key.png. Without it that row could pass just
        // because the file wasn't found.
        browser.setSearchPaths({dir.path()});
        browser.resize(400, 200);
        AnswerMarkdown::render(*browser.document(), answer);
        // Setting a width and asking for the size forces a layout, the point at which a document
        // asks for its images.
        browser.document()->setTextWidth(380);
        QVERIFY(browser.document()->size().height() > 0); // laid out
        QCOMPARE(browser.document()->toPlainText(), shown);
        // Walks every fragment of every block, since an image is kept as a character format and
        // not as a block.
        for (QTextBlock b = browser.document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isImageFormat());
    }

    void opensLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/a?b=c" << true;
        QTest::newRow("http") << "http://example.com" << true;
        QTest::newRow("mail") << "mailto:someone@example.com" << true;
        QTest::newRow("mail with a body") << "mailto:someone@example.com?body=x" << false;
        QTest::newRow("mail with an attachment") << "mailto:a@example.com?attach=/etc/passwd" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("bare path") << "/etc/passwd" << false;
        QTest::newRow("relative") << "notes.txt" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("data") << "data:text/html,x" << false;
        QTest::newRow("smb") << "smb://host/share" << false;
        // Three slashes leave the host empty, so the right scheme alone isn't enough.
        QTest::newRow("no host") << "https:///x" << false;
    }
    void opensLink()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        QCOMPARE(AnswerMarkdown::opensLink(QUrl(url)), opens);
    }

    void lineBreaksStayInsideTheirParagraph()
    {
        QTextDocument document;
        AnswerMarkdown::render(document, QStringLiteral("first\nsecond\n\nthird"));
        // "first" and "second" share one block and "third" has its own; a block for each line
        // would make three.
        QCOMPARE(document.blockCount(), 2);
        QCOMPARE(document.firstBlock().text(),
                 QStringLiteral("first") + QChar(QChar::LineSeparator) + QStringLiteral("second"));
    }

    void inlineStylesAreRendered()
    {
        QTextDocument document;
        AnswerMarkdown::render(document, QStringLiteral("see **this** and [the site](https://example.org)"));
        // The found text is selected with the cursor at its end, and charFormat describes the
        // character before the cursor, here the last letter of the match.
        QTextCursor bold = document.find(QStringLiteral("this"));
        QVERIFY(!bold.isNull());
        QCOMPARE(bold.charFormat().fontWeight(), int(QFont::Bold));
        QTextCursor link = document.find(QStringLiteral("the site"));
        QVERIFY(!link.isNull());
        // The address is kept in the character format, while the document's text holds just the
        // words of the link.
        QCOMPARE(link.charFormat().anchorHref(), QStringLiteral("https://example.org"));
    }
};

QTEST_MAIN(DesktopTextTest)
#include "DesktopTextTest.moc"
