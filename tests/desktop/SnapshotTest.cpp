/*
 * Checks both halves of Snapshot: parse() turns the argument list into an optional request with
 * path, query and submit flag, and write() draws a widget into a PNG file and returns a status.
 * The written files are read back, as an image for their size and through chunkTypes() for their
 * raw structure. Temporary folders keep the tests apart from each other.
 */
#include "desktop/Snapshot.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// The chunk types of a PNG file, in order; empty when it is no PNG.
QStringList chunkTypes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8))
        return {};
    QStringList types;
    // A chunk is a four-byte big-endian data length, a four-byte type, the data and a four-byte
    // checksum. An IHDR chunk with 13 bytes of data is thus passed by skipping 13 + 4 = 17 bytes
    // after its head. The sum is made in 64 bits, where the largest 32-bit length cannot overflow.
    while (!file.atEnd()) {
        const QByteArray head = file.read(8);
        // A few stray bytes at the end make the whole file count as no PNG.
        if (head.size() < 8)
            return {};
        types << QString::fromLatin1(head.mid(4, 4));
        // The data and its checksum.
        if (!file.skip(qint64(qFromBigEndian<quint32>(head.constData())) + 4))
            return {};
    }
    return types;
}

} // namespace

// Reading the snapshot request from the command line and writing the picture.
class SnapshotTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        // The path, query and submit columns matter only in rows where asked is true; parse()
        // returns before comparing them otherwise.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("submit");
        QTest::newRow("none") << QStringList{"orvane"} << false << ""
                              << "" << false;
        QTest::newRow("path only") << QStringList{"orvane", "--snapshot", "a.png"} << true << "a.png"
                                   << "" << false;
        QTest::newRow("query") << QStringList{"orvane", "--snapshot", "a.png", "invoice"} << true << "a.png"
                               << "invoice" << false;
        QTest::newRow("query and submit")
                << QStringList{"orvane", "--snapshot", "a.png", "pdfs", "--submit"} << true << "a.png"
                << "pdfs" << true;
        QTest::newRow("submit is not a query")
                << QStringList{"orvane", "--snapshot", "a.png", "--submit"} << true << "a.png"
                << "" << true;
        QTest::newRow("submit anywhere") << QStringList{"orvane", "--submit", "--snapshot", "a.png"} << true << "a.png"
                                         << "" << true;
        // Without a path after it, the option makes no request at all.
        QTest::newRow("last argument") << QStringList{"orvane", "--snapshot"} << false << ""
                                       << "" << false;
        QTest::newRow("case matters") << QStringList{"orvane", "--Snapshot", "a.png"} << false << ""
                                      << "" << false;
        // The second --snapshot stands where the query is expected and is taken as its text; b.png
        // is then ignored.
        QTest::newRow("first one wins") << QStringList{"orvane", "--snapshot", "a.png", "--snapshot", "b.png"} << true
                                        << "a.png"
                                        << "--snapshot" << false;
    }

    void parse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, asked);
        const auto request = Snapshot::parse(arguments);
        QCOMPARE(request.has_value(), asked);
        if (!request)
            return;
        QTEST(request->path, "path");
        // A missing query and an empty one compare equal here.
        QTEST(request->query.value_or(QString()), "query");
        QTEST(request->submit, "submit");
    }

    // Plain PNG data: the picture and nothing else, no text of what the
    // panel showed.
    void writesAPlainPngAndReplacesAnOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("panel.png"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Far more than the 120 * 40 * 4 = 19200 bytes of raw pixels, so the old file is longer
        // than its replacement.
        old.write(QByteArray(100000, 'x'));
        old.close();
        QLabel panel(QStringLiteral("panel"));
        panel.resize(120, 40);
        QCOMPARE(Snapshot::write(&panel, path), Snapshot::Written);
        const QImage picture(path);
        QCOMPARE(picture.size(), QSize(120, 40));
        const QStringList chunks = chunkTypes(path);
        // Also guards the loop below, which would pass on the empty list that chunkTypes() returns
        // for an unreadable file.
        QVERIFY(chunks.contains(QStringLiteral("IDAT")));
        for (const char *text : {"tEXt", "zTXt", "iTXt"})
            QVERIFY2(!chunks.contains(QLatin1String(text)), qPrintable(chunks.join(',')));
    }

    void relativePathsFollowTheWorkingFolder()
    {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        QLabel panel(QStringLiteral("panel"));
        panel.resize(50, 20);
        const auto status = Snapshot::write(&panel, QStringLiteral("relative.png"));
        // The working folder belongs to the whole process. It is restored before the checks,
        // because a failing one returns at once and would leave later tests in a deleted folder.
        QDir::setCurrent(before);
        QCOMPARE(status, Snapshot::Written);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("relative.png"))));
    }

    void failuresGiveTheirStatus()
    {
        QTemporaryDir dir;
        // No panel: nothing to draw.
        QCOMPARE(Snapshot::write(nullptr, dir.filePath(QStringLiteral("none.png"))), Snapshot::NoPicture);
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("none.png"))));
        // A file that cannot be written is not reported.
        QLabel panel(QStringLiteral("panel"));
        panel.resize(50, 20);
        // Missing parent folders make the write fail even for root, whom a read-only folder would
        // not stop.
        const QString unwritable = dir.filePath(QStringLiteral("missing/folder/panel.png"));
        QCOMPARE(Snapshot::write(&panel, unwritable), Snapshot::Written);
        QVERIFY(!QFile::exists(unwritable));
    }
};

QTEST_MAIN(SnapshotTest)
#include "SnapshotTest.moc"
