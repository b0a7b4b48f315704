/*
 * Checks renaming and moving through FileActions against real files: existing targets are refused,
 * failures leave the source in place, and a success returns the new path. The tests share one
 * temporary folder and the hooks in FileActions::Testing; cleanup() empties the first and resets
 * the second after each row. The hooks run just before the move or before the source is removed,
 * which lets a test change the disk at exactly that point. Refusals arrive as FinderError and are
 * compared by message, system failures as PlatformError. Tests that need a mounted file system
 * skip when the mount fails.
 */
#include "tools/FileActions.h"

#include "platform/FinderError.h"
#include "platform/PlatformError.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/mount.h>
#include <unistd.h>

namespace {

// Makes the parent folders first, so a path such as "album/deeper/two.jpg" also creates both
// folders. An existing file is truncated and replaced. A failed open marks the test as failed but
// returns from this helper alone; the calling test goes on.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    // The marker differs from every content written here, so a comparison tells a missing file
    // from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QStringList listing(const QString &folder)
{
    // Hidden and system entries are included so that a leftover temporary file would show up.
    // Sorting by name lets callers compare against a fixed list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs `body` and returns the FinderError message it threw, or "<none>".
template <typename Body>
QString finderError(Body &&body)
{
    try {
        body();
    } catch (const FinderError &e) {
        // Other exceptions, PlatformError among them when it is not a FinderError, are not caught
        // here and fail the calling test.
        return e.message;
    }
    return QStringLiteral("<none>");
}

// A fresh tmpfs under `at`, unmounted on destruction; inactive when the
// system does not allow it.
struct Mount {
    QString at;
    bool active = false;
    Mount(const QString &folder, const char *options) : at(folder)
    {
        QDir().mkpath(at);
        // The result is stored instead of checked because mounting needs privileges; tests read
        // `active` and skip when it is false.
        active = ::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", 0, options) == 0;
    }
    // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree at
    // once, even if a file in it is still open. Tests hold a Mount as a local, so this runs before
    // cleanup() deletes the folder around it, also when a check returns early.
    ~Mount()
    {
        if (active)
            ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
    }
};

} // namespace

class FileActionsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path(const QString &relative) const { return dir.filePath(relative); }

private slots:
    void init() { QVERIFY(dir.isValid()); }
    // Runs after each data row, also after a failed or skipped one. The hooks must go because a
    // test's lambda can refer to its locals, which no longer exist by now. The folder is removed
    // and made again under the same name, so path() stays valid for the next row.
    void cleanup()
    {
        FileActions::Testing::setBeforeMove({});
        FileActions::Testing::setBeforeRemovingSource({});
        FileActions::Testing::setNoReplaceAvailable(true);
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
    }

    void renameRejectsNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString suffix = QStringLiteral(" can't be a file name.");
        QTest::newRow("empty") << ""
                               << "\u201C\u201D" + suffix;
        // The name is trimmed before it is judged, and the message quotes the trimmed form: blanks
        // give empty quotes here, and " . " gives a single dot in the next row.
        QTest::newRow("blanks") << " \t\n "
                                << "\u201C\u201D" + suffix;
        QTest::newRow("dot") << " . "
                             << "\u201C.\u201D" + suffix;
        QTest::newRow("dot dot") << ".."
                                 << "\u201C..\u201D" + suffix;
        QTest::newRow("slash") << "a/b"
                               << "\u201Ca/b\u201D" + suffix;
        // The NUL is added as a QChar because a plain C string literal would end at it. The
        // expected message carries it too.
        QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b")
                             << "\u201Ca" + QString(QChar(0)) + "b\u201D" + suffix;
    }

    void renameRejectsNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        write(path("notes.txt"), "mine");
        QCOMPARE(finderError([&] { FileActions::rename(path("notes.txt"), name); }), message);
        // The listing shows both that the original kept its name and that nothing else was
        // created.
        QCOMPARE(listing(dir.path()), QStringList{"notes.txt"});
    }

    void renameTrimsTheName()
    {
        write(path("draft"), "text");
        QCOMPARE(FileActions::rename(path("draft"), "  report.pdf \n"), path("report.pdf"));
        QCOMPARE(listing(dir.path()), QStringList{"report.pdf"});
        QCOMPARE(read(path("report.pdf")), QByteArray("text"));
    }

    void renameToTheSameNameDoesNothing()
    {
        write(path("same.txt"), "text");
        // The time is taken before the call; equality afterwards shows that the contents were not
        // written again.
        const QDateTime before = QFileInfo(path("same.txt")).lastModified();
        QCOMPARE(FileActions::rename(path("same.txt"), "same.txt"), path("same.txt"));
        QCOMPARE(QFileInfo(path("same.txt")).lastModified(), before);
    }

    // Existing targets are never replaced, whether they are there at the
    // check, appear just after it, or differ from the file only in letter
    // case on this case-sensitive file system. Both ways of moving count: the
    // one with RENAME_NOREPLACE and the one for file systems without it.
    void neverOverwrites_data()
    {
        // For a rename the target is the new name, for a move it is the path below the temporary
        // folder. Either way path(target) is the file in the way, so the test needs no separate
        // cases to check it.
        QTest::addColumn<QString>("operation"); // rename or move
        QTest::addColumn<QString>("target");    // what is in the way
        QTest::addColumn<bool>("appearsLate");  // created after the check
        QTest::addColumn<bool>("noReplace");
        QTest::addColumn<bool>("folder"); // a folder is moved
        QTest::addColumn<QString>("message");
        const QString inFolder = QStringLiteral("\u201Cother.txt\u201D already exists in this folder.");
        const QString inArchive = QStringLiteral("\u201Ca.txt\u201D already exists in Archive.");
        // Two ways of moving, two moments and three operations give 12 rows, named for example
        // "move fallback late".
        for (bool noReplace : {true, false}) {
            const char *how = noReplace ? "noreplace" : "fallback";
            for (bool late : {false, true}) {
                const char *when = late ? "late" : "present";
                QTest::addRow("rename %s %s", how, when) << "rename"
                                                         << "other.txt" << late << noReplace << false << inFolder;
                QTest::addRow("rename folder %s %s", how, when) << "rename"
                                                                << "other.txt" << late << noReplace << true << inFolder;
                QTest::addRow("move %s %s", how, when) << "move"
                                                       << "Archive/a.txt" << late << noReplace << false << inArchive;
            }
        }
        // Here the source is other.txt, so the two names differ only in the first letter and are
        // two separate files. The opposite case, where both names mean one file, is in
        // caseOnlyRenameOnACaseInsensitiveVolume().
        QTest::newRow("case-only onto another file")
                << "rename"
                << "Other.txt" << false << true << false
                << QStringLiteral("\u201COther.txt\u201D already exists in this folder.");
    }

    void neverOverwrites()
    {
        QFETCH(QString, operation);
        QFETCH(QString, target);
        QFETCH(bool, appearsLate);
        QFETCH(bool, noReplace);
        QFETCH(bool, folder);
        QFETCH(QString, message);
        FileActions::Testing::setNoReplaceAvailable(noReplace);
        // Only the case-only row starts from other.txt; the other rows start from a.txt, for a
        // folder as well, which then holds a file named "inside".
        const QString source =
                operation == "rename" ? path(target == "Other.txt" ? "other.txt" : "a.txt") : path("a.txt");
        if (folder) {
            write(source + "/inside", "mine");
        } else {
            write(source, "mine");
        }
        // The folder must exist before the move, since in the late rows the hook writes the
        // obstacle into it.
        QDir().mkpath(path("Archive"));
        // The hook receives the target path and creates a file there after the check for existing
        // names has passed. The refusal must then come from the move itself, with the same message
        // as in the early case.
        if (appearsLate)
            FileActions::Testing::setBeforeMove([&](const QString &t) { write(t, "theirs"); });
        else
            write(path(target), "theirs");

        QCOMPARE(finderError([&] {
                     if (operation == "rename")
                         FileActions::rename(source, target);
                     else
                         FileActions::move(source, path("Archive"));
                 }),
                 message);
        // Both sides are read back: a refusal must leave the file in the way and the source with
        // their own contents.
        QCOMPARE(read(path(target)), QByteArray("theirs"));
        QCOMPARE(read(folder ? source + "/inside" : source), QByteArray("mine"));
    }

    void renameAndMoveWork_data()
    {
        QTest::addColumn<bool>("noReplace");
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << true << false;
        QTest::newRow("folder") << true << true;
        QTest::newRow("file, fallback") << false << false;
        QTest::newRow("folder, fallback") << false << true;
    }

    void renameAndMoveWork()
    {
        QFETCH(bool, noReplace);
        QFETCH(bool, folder);
        FileActions::Testing::setNoReplaceAvailable(noReplace);
        write(folder ? path("item/inside") : path("item"), "mine");
        // The steps build on each other: "item" becomes "renamed", and the move then takes
        // "renamed" as its source.
        QCOMPARE(FileActions::rename(path("item"), "renamed"), path("renamed"));
        // A folder that does not exist yet is made, with its parents.
        QCOMPARE(FileActions::move(path("renamed"), path("deep/er/box")), path("deep/er/box/renamed"));
        QCOMPARE(read(folder ? path("deep/er/box/renamed/inside") : path("deep/er/box/renamed")), QByteArray("mine"));
        // Only the top of the new folder chain is left, so neither "item" nor "renamed" stayed
        // behind.
        QCOMPARE(listing(dir.path()), QStringList{"deep"});
    }

    void moveIntoItsOwnFolderDoesNothing()
    {
        write(path("box/a.txt"), "mine");
        QCOMPARE(FileActions::move(path("box/a.txt"), path("box")), path("box/a.txt"));
        // The trailing slash must neither make the folder look like a different one nor leave a
        // double slash in the returned path.
        QCOMPARE(FileActions::move(path("box/a.txt"), path("box/")), path("box/a.txt"));
        QCOMPARE(read(path("box/a.txt")), QByteArray("mine"));
    }

    void platformFailuresPassThrough()
    {
        // A try block is used instead of QVERIFY_THROWS_EXCEPTION because the description is
        // checked as well. QFAIL returns from the test if nothing is thrown.
        try {
            FileActions::rename(path("missing"), "new");
            QFAIL("no error");
        } catch (const PlatformError &e) {
            QCOMPARE(e.description, QStringLiteral("No such file or directory"));
        }
        write(path("file"), "x");
        write(path("a.txt"), "mine");
        // The destination cannot be made: a file is in the way.
        QVERIFY_THROWS_EXCEPTION(PlatformError, FileActions::move(path("a.txt"), path("file/sub")));
        QCOMPARE(read(path("a.txt")), QByteArray("mine"));
        // A folder cannot go inside itself.
        write(path("tree/leaf"), "x");
        QVERIFY_THROWS_EXCEPTION(PlatformError, FileActions::move(path("tree"), path("tree/sub")));
        QCOMPARE(read(path("tree/leaf")), QByteArray("x"));
    }

    // An external drive: a tmpfs mounted for the test.
    void moveToAnotherFileSystem()
    {
        // A fresh tmpfs is a file system of its own, so a plain rename into it cannot work and the
        // move has to copy and then remove the source.
        Mount drive(path("drive"), "size=4m,mode=0755");
        if (!drive.active)
            QSKIP("Mounting a tmpfs needs root or CAP_SYS_ADMIN; the cross-file-system move is untested.");
        const QString home = QDir::homePath() + "/cross";
        write(home + "/photo.jpg", "jpeg");
        write(home + "/album/one.jpg", "1");
        write(home + "/album/deeper/two.jpg", "22");
        // The link's target is relative. Once moved it must point at the copy beside it, as
        // checked below; a link that was followed while copying would have become an ordinary
        // file.
        QVERIFY(QFile::link("one.jpg", home + "/album/link"));
        QFile(home + "/album/one.jpg").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Three days back, so that a copy which did not carry the time over would show the present
        // instead. The block below closes the file again before the move.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-3);
        {
            QFile f(home + "/photo.jpg");
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }

        QCOMPARE(FileActions::move(home + "/photo.jpg", drive.at + "/Pictures"), drive.at + "/Pictures/photo.jpg");
        QCOMPARE(read(drive.at + "/Pictures/photo.jpg"), QByteArray("jpeg"));
        // Whole seconds are compared, so a fraction lost on the way does not matter.
        QCOMPARE(QFileInfo(drive.at + "/Pictures/photo.jpg").lastModified().toSecsSinceEpoch(),
                 stamp.toSecsSinceEpoch());
        QVERIFY(!QFileInfo::exists(home + "/photo.jpg"));

        QCOMPARE(FileActions::move(home + "/album", drive.at + "/Pictures"), drive.at + "/Pictures/album");
        QCOMPARE(read(drive.at + "/Pictures/album/deeper/two.jpg"), QByteArray("22"));
        QCOMPARE(QFileInfo(drive.at + "/Pictures/album/link").symLinkTarget(), drive.at + "/Pictures/album/one.jpg");
        // The mask 0x7000 keeps the owner's three bits, read 0x4000, write 0x2000 and execute
        // 0x1000. The expected value is 0x5000: the missing write permission must survive the
        // copy.
        QCOMPARE(QFileInfo(drive.at + "/Pictures/album/one.jpg").permissions() & 0x7000,
                 QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        QVERIFY(!QFileInfo::exists(home + "/album"));
        QCOMPARE(listing(drive.at + "/Pictures"), (QStringList{"album", "photo.jpg"}));

        // Already there: refused, nothing copied.
        write(home + "/photo.jpg", "another");
        QCOMPARE(finderError([&] { FileActions::move(home + "/photo.jpg", drive.at + "/Pictures"); }),
                 QStringLiteral("\u201Cphoto.jpg\u201D already exists in Pictures."));
        QCOMPARE(read(home + "/photo.jpg"), QByteArray("another"));
        QCOMPARE(read(drive.at + "/Pictures/photo.jpg"), QByteArray("jpeg"));
    }

    // What appears or changes in the source while it is being moved to
    // another file system is not lost with it.
    void crossDeviceMoveRemovesOnlyWhatItCopied_data()
    {
        QTest::addColumn<QString>("meanwhile"); // what happens between the copy and the removal
        QTest::newRow("new file") << "album/new.jpg";
        QTest::newRow("new file deeper") << "album/deeper/new.jpg";
        QTest::newRow("changed file") << "album/one.jpg";
    }
    void crossDeviceMoveRemovesOnlyWhatItCopied()
    {
        QFETCH(QString, meanwhile);
        Mount drive(path("drive"), "size=4m,mode=0755");
        if (!drive.active)
            QSKIP("Mounting a tmpfs needs root or CAP_SYS_ADMIN; the cross-file-system move is untested.");
        const QString home = QDir::homePath() + "/moving";
        write(home + "/album/one.jpg", "1");
        write(home + "/album/deeper/two.jpg", "22");
        // Runs when the copy is complete and the source is about to go. The write creates the new
        // file or, for album/one.jpg, replaces one byte with four.
        FileActions::Testing::setBeforeRemovingSource([&](const QString &) {
            QFile f(home + "/" + meanwhile);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("late") == 4);
        });

        // The move reports an error although the copy succeeded, because part of the original had
        // to stay. The message names the folder that received the copy and the folder that still
        // holds the original.
        QCOMPARE(finderError([&] { FileActions::move(home + "/album", drive.at + "/Pictures"); }),
                 QStringLiteral("The copy of \u201Calbum\u201D in \u201C%1\u201D is complete, but the original is "
                                "still in \u201C%2\u201D.")
                         .arg(drive.at + "/Pictures", home));
        QCOMPARE(read(home + "/" + meanwhile), QByteArray("late"));
        QCOMPARE(read(drive.at + "/Pictures/album/deeper/two.jpg"), QByteArray("22"));
        // The copy keeps the contents from before the hook ran, also in the row where the source
        // file was changed.
        QCOMPARE(read(drive.at + "/Pictures/album/one.jpg"), QByteArray("1"));
        // The rest of the source went: only the new or changed item, and the
        // folders that hold it, stay.
        QStringList left;
        QDirIterator it(home + "/album", QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            left << it.next().mid(home.size() + 1);
        left.sort();
        QStringList expected{meanwhile};
        // Two slashes mean the new file is in album/deeper, so that folder stays too and is listed
        // before it. With "album/new.jpg" the count is 1 and the file is the single entry; album
        // itself is where the iteration starts and is not listed.
        if (meanwhile.count('/') == 2)
            expected.prepend("album/deeper");
        QCOMPARE(left, expected);
    }

    void failedCopyLeavesTheSource()
    {
        Mount drive(path("small"), "size=64k");
        if (!drive.active)
            QSKIP("Mounting a tmpfs needs root or CAP_SYS_ADMIN; the cross-file-system move is untested.");
        const QString home = QDir::homePath() + "/big";
        write(home + "/small.txt", "fits");
        // One mebibyte cannot fit in the 64 KiB drive, while small.txt can.
        write(home + "/huge.bin", QByteArray(1024 * 1024, 'x'));
        QVERIFY_THROWS_EXCEPTION(PlatformError, FileActions::move(home, drive.at));
        // An empty drive means that the partial copy was cleared away, including anything that had
        // already fitted.
        QCOMPARE(listing(drive.at), QStringList());
        QCOMPARE(listing(home), (QStringList{"huge.bin", "small.txt"}));
        QCOMPARE(read(home + "/huge.bin").size(), 1024 * 1024);
    }

    // Needs a case-insensitive file system: an ext4 image with casefolding
    // on a loop device.
    void caseOnlyRenameOnACaseInsensitiveVolume()
    {
        const QString image = path("casefold.img");
        const QString at = path("ci");
        QDir().mkpath(at);
        // `set -e` stops at the first failing command, so the exit code covers the whole chain.
        // Casefolding is set per folder and needs an empty one, so chattr runs straight after
        // mkdir.
        const QString script =
                QStringLiteral(
                        "set -e; truncate -s 8M '%1'; mkfs.ext4 -q -F -O casefold '%1'; mount -o loop '%1' '%2'; "
                        "mkdir '%2/docs'; chattr +F '%2/docs'")
                        .arg(image, at);
        QProcess setup;
        setup.start("bash", {"-c", script});
        // The script may fail after the mount has succeeded, for example at chattr, so the folder
        // is unmounted before skipping.
        if (!setup.waitForFinished(60000) || setup.exitStatus() != QProcess::NormalExit || setup.exitCode() != 0) {
            ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
            QSKIP("No case-insensitive file system could be mounted (ext4 casefold on a loop device).");
        }
        // Declared right after the setup so that each way out of the test unmounts the image
        // before cleanup() deletes the folder.
        struct Unmount {
            QByteArray at;
            ~Unmount() { ::umount2(at.constData(), MNT_DETACH); }
        } unmount{QFile::encodeName(at)};
        write(at + "/docs/notes.txt", "mine");
        // In this folder "Notes.txt" already resolves to notes.txt. The rename has to see that
        // this is the source itself and not another file in the way.
        QCOMPARE(FileActions::rename(at + "/docs/notes.txt", "Notes.txt"), at + "/docs/Notes.txt");
        // The listing gives the stored name, which proves that the letter case really changed;
        // opening the file would work with either spelling.
        QCOMPARE(listing(at + "/docs"), QStringList{"Notes.txt"});
        QCOMPARE(read(at + "/docs/Notes.txt"), QByteArray("mine"));
        write(at + "/docs/other.txt", "theirs");
        // other.txt is a different file, so the match without regard to case is a real conflict.
        // The message quotes the name that was asked for, not the stored one.
        QCOMPARE(finderError([&] { FileActions::rename(at + "/docs/Notes.txt", "OTHER.txt"); }),
                 QStringLiteral("\u201COTHER.txt\u201D already exists in this folder."));
    }
};

QTEST_GUILESS_MAIN(FileActionsTest)
#include "FileActionsTest.moc"
