/*
 * Follows the progress text from empty, through a running count, back to empty, with a shell
 * script as the indexer. The script halts in the middle of a line until the test creates a file,
 * which makes the half-read state last long enough to check.
 */
#include "desktop/ContentIndexing.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// How far indexing has come, from the lines an indexer prints: here a
// script that prints them, and goes on when told.
class ContentIndexingTest : public QObject {
    Q_OBJECT

private slots:
    void showsProgressUntilComplete()
    {
        QTemporaryDir dir;
        const QString go = dir.filePath("go");
        ContentIndexing indexing;
        QCOMPARE(indexing.progressText(), QString());
        indexing.start("/bin/bash",
                       {"-c",
                        QStringLiteral("echo progress 12345 80000; printf 'progress 12346'; "
                                       "while [ ! -e '%1' ]; do sleep 0.05; done; echo ' 80000'; "
                                       "echo complete 80001; exec sleep 600")
                                .arg(go)});
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        // The unfinished "progress 12346" is already written here; it must not count before its
        // line ends, so the text stays at 12,345.
        QTRY_COMPARE_WITH_TIMEOUT(indexing.progressText(english),
                                  QStringLiteral("Indexing contents: 12,345 of 80,000 files"), 60000);
        QCOMPARE(indexing.progressText(QLocale(QLocale::German, QLocale::Germany)),
                 QStringLiteral("Indexing contents: 12.345 of 80.000 files"));
        QFile(go).open(QIODevice::WriteOnly);
        // The script sleeps on after "complete", so it is that line and not the end of the process
        // that clears the text.
        QTRY_COMPARE_WITH_TIMEOUT(indexing.progressText(english), QString(), 60000);
    }
};

QTEST_GUILESS_MAIN(ContentIndexingTest)
#include "ContentIndexingTest.moc"
