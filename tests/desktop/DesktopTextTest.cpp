#include "desktop/AnswerMarkdown.h"
#include "desktop/RelativeDate.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

// The words the panel shows for file ages and for the agent's answer.
class DesktopTextTest : public QObject {
    Q_OBJECT

private slots:
    void relativeDate_data()
    {
        QTest::addColumn<QDateTime>("when");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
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
        QTest::newRow("a week") << now.addDays(-7) << "en_US"
                                << "last week";
        QTest::newRow("months") << QDateTime(QDate(2026, 1, 5), QTime(9, 0)) << "en_US"
                                << "2 months ago";
        QTest::newRow("month not yet complete") << QDateTime(QDate(2026, 2, 20), QTime(9, 0)) << "en_US"
                                                << "2 weeks ago";
        QTest::newRow("years") << QDateTime(QDate(2024, 1, 1), QTime(9, 0)) << "en_US"
                               << "2 years ago";
        QTest::newRow("future") << now.addDays(3) << "en_US"
                                << "in 3 days";
        QTest::newRow("german") << now.addDays(-1) << "de_DE"
                                << "gestern";
    }

    void relativeDate()
    {
        QFETCH(QDateTime, when);
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        const QDateTime now(QDate(2026, 3, 10), QTime(12, 0));
        QCOMPARE(RelativeDate::phrase(when, now, QLocale(locale)), expected);
    }

    void relativeDateOfInvalidDateIsEmpty() { QVERIFY(RelativeDate::phrase(QDateTime()).isEmpty()); }

    void answerMarkdown_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("shown");
        const QString lineBreak = "\n";
        QTest::newRow("inline styles") << "**Two** files, *both* `pdf`"
                                       << "Two files, both pdf";
        QTest::newRow("line break kept") << "first line\nsecond line"
                                         << "first line" + lineBreak + "second line";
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
        QTest::newRow("unbalanced markers") << "**open and `tick"
                                            << "**open and `tick";
    }

    void answerMarkdown()
    {
        QFETCH(QString, answer);
        QFETCH(QString, shown);
        QTextDocument document;
        AnswerMarkdown::render(document, answer);
        QCOMPARE(document.toPlainText(), shown);
        // Block syntax stays text: no list, heading or quote was made.
        QVERIFY(!document.firstBlock().textList());
        QCOMPARE(document.firstBlock().blockFormat().headingLevel(), 0);
    }

    void lineBreaksStayInsideTheirParagraph()
    {
        QTextDocument document;
        AnswerMarkdown::render(document, QStringLiteral("first\nsecond\n\nthird"));
        QCOMPARE(document.blockCount(), 2);
        QCOMPARE(document.firstBlock().text(),
                 QStringLiteral("first") + QChar(QChar::LineSeparator) + QStringLiteral("second"));
    }

    void inlineStylesAreRendered()
    {
        QTextDocument document;
        AnswerMarkdown::render(document, QStringLiteral("see **this** and [the site](https://example.org)"));
        QTextCursor bold = document.find(QStringLiteral("this"));
        QVERIFY(!bold.isNull());
        QCOMPARE(bold.charFormat().fontWeight(), int(QFont::Bold));
        QTextCursor link = document.find(QStringLiteral("the site"));
        QVERIFY(!link.isNull());
        QCOMPARE(link.charFormat().anchorHref(), QStringLiteral("https://example.org"));
    }
};

QTEST_GUILESS_MAIN(DesktopTextTest)
#include "DesktopTextTest.moc"
