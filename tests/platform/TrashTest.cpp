/*
 * Moves real files and folders to a Trash below a temporary XDG_DATA_HOME, then checks the
 * returned path, the moved item and its info file. An item that does not exist has to fail with a
 * PlatformError of the File domain.
 */
#include "platform/Trash.h"
#include "platform/PlatformError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class TrashTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Creates the parent folders too, so "work/folder/inner.txt" also gives the folder that one
    // row trashes.
    QString make(const QString &relative, const QByteArray &content)
    {
        const QString path = dir.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(content);
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The data folder may not exist yet on a fresh account; the item must
    // still land in the Trash, never in a files/ folder beside the working
    // directory.
    void trashes_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("dataFolderExists");
        QTest::newRow("a file") << "work/a.txt" << true;
        QTest::newRow("a folder") << "work/folder/inner.txt" << true;
        QTest::newRow("a file, no data folder yet") << "work/b.txt" << false;
    }

    void trashes()
    {
        QFETCH(QString, item);
        QFETCH(bool, dataFolderExists);
        // A data folder named after the row, such as "data-a-file", keeps one row from creating
        // the folder that another expects to be absent.
        const QString data = dir.filePath(QString("data-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
        if (dataFolderExists)
            QDir().mkpath(data);
        qputenv("XDG_DATA_HOME", data.toUtf8());
        const QString file = make(item, "kept");
        // "work/folder/inner.txt" has two slashes, so its folder is trashed; "work/a.txt" has one,
        // so the file itself is.
        const QString target = item.count('/') > 1 ? QFileInfo(file).absolutePath() : file;
        const QString name = QFileInfo(target).fileName();
        const QString before = QDir::currentPath();
        // A files/ folder made beside the working directory would now appear as work/files, which
        // the last check looks for.
        QDir::setCurrent(dir.filePath("work"));

        const QString result = Trash::moveToTrash(target);
        // Goes back before the checks, since a failed one returns at once.
        QDir::setCurrent(before);

        QCOMPARE(result, data + "/Trash/files/" + name);
        QVERIFY(!QFileInfo::exists(target));
        QVERIFY(QFileInfo::exists(result));
        QFile info(data + "/Trash/info/" + name + ".trashinfo");
        QVERIFY(info.open(QIODevice::ReadOnly));
        QVERIFY(info.readAll().contains("Path="));
        QVERIFY(!QFileInfo::exists(dir.filePath("work/files")));
    }

    void missingItemFails()
    {
        try {
            Trash::moveToTrash(dir.filePath("nothing-here.txt"));
            // QFAIL returns from the test, so the handler runs only for a real PlatformError.
            QFAIL("no failure");
        } catch (const PlatformError &error) {
            QCOMPARE(error.domain, PlatformError::Domain::File);
            QVERIFY(!error.description.isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TrashTest)
#include "TrashTest.moc"
