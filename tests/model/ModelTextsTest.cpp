/*
 * Checks how a list of file URLs is turned into a short description and a newline-separated list,
 * by building as many numbered URLs as the data row asks for and comparing both texts exactly.
 */
#include "model/ModelTexts.h"

#include <QTest>

// How the model names files on cards and in its answers to the agent.
class ModelTextsTest : public QObject {
    Q_OBJECT

private slots:
    void describeAndList_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("list");
        QTest::newRow("one") << 1 << "\u201Cf1\u201D"
                             << "f1";
        QTest::newRow("eight") << 8 << "8 items"
                               << "f1\nf2\nf3\nf4\nf5\nf6\nf7\nf8";
        // One past the limit: eight names are printed and the rest only counted, so 9 - 8 gives
        // "and 1 more".
        QTest::newRow("nine") << 9 << "9 items"
                              << "f1\nf2\nf3\nf4\nf5\nf6\nf7\nf8\nand 1 more";
        QTest::newRow("ten") << 10 << "10 items"
                             << "f1\nf2\nf3\nf4\nf5\nf6\nf7\nf8\nand 2 more";
    }

    void describeAndList()
    {
        QFETCH(int, count);
        QFETCH(QString, description);
        QFETCH(QString, list);
        QList<QUrl> urls;
        // Counting from 1 yields the names f1, f2 and so on that the rows expect.
        for (int i = 1; i <= count; ++i)
            urls << QUrl::fromLocalFile(QString("/data/f%1").arg(i));
        QCOMPARE(ModelTexts::describe(urls), description);
        QCOMPARE(ModelTexts::list(urls), list);
    }
};

QTEST_GUILESS_MAIN(ModelTextsTest)
#include "ModelTextsTest.moc"
