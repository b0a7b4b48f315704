#include "desktop/LinuxDesktopServices.h"
#include "platform/PlatformError.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Stands in for the file manager on the test's private session bus.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // Set before the object goes on the bus; when false, a call is still recorded but its caller
    // waits in vain.
    bool answers = true;
    QStringList shown;

public slots:
    // Name and parameter types are the D-Bus method itself, since the slots are exported as they
    // stand; renaming it would break the call.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
        if (!answers)
            setDelayedReply(true); // and never reply, like a hung file manager
    }
};

class LinuxDesktopServicesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // One instance serves all cases. It is declared after dir and so destroyed before the folder
    // goes away.
    LinuxDesktopServices desktop;
    // What the services reported; a late report of an earlier case lands
    // here too, never in a finished case's stack.
    QStringList reasons;

    // xdg-open is a script that logs what it was asked to open and exits
    // with the status in "open-status".
    QString openLog() const { return dir.filePath("opened.log"); }
    // A log that does not exist yet gives an empty list, so this can be polled before the script
    // has run. Each line ends in a newline, which leaves an empty last piece to skip.
    QList<QUrl> opened() const
    {
        QFile log(openLog());
        QList<QUrl> urls;
        if (log.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    urls << QUrl::fromEncoded(line);
        }
        return urls;
    }
    // The file is closed when this returns, so a script started afterwards reads the complete
    // number.
    void openStatus(int status)
    {
        QFile file(dir.filePath("open-status"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(status));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QDir().mkpath(dir.filePath("bin"));
        QFile opener(dir.filePath("bin/xdg-open"));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        // The status is read on each run, so a case can change it without rewriting the script.
        // With 3 in the file the script logs the URL and then exits with 3: failed openings are
        // logged too.
        opener.write("#!/bin/sh\necho \"$1\" >> '" + openLog().toUtf8() + "'\nexit $(cat '"
                     + dir.filePath("open-status").toUtf8() + "')\n");
        // Linux refuses to execute a file that is still open for writing.
        opener.close();
        QVERIFY(opener.setPermissions(opener.permissions() | QFile::ExeOwner));
        // Put in front so that the script wins over an installed xdg-open, while sh and cat are
        // still found in the rest.
        qputenv("PATH", dir.filePath("bin").toUtf8() + ':' + qgetenv("PATH"));
    }

    void init()
    {
        QFile::remove(openLog());
        openStatus(0);
        reasons.clear();
    }

    // What xdg-open's failures say; a success says nothing.
    void openReportsTheOpenersFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::newRow("opened") << 0 << "";
        QTest::newRow("no application") << 3 << "No application is set up to open it.";
        QTest::newRow("application failed") << 4 << "Its application could not open it.";
    }

    void openReportsTheOpenersFailure()
    {
        QFETCH(int, status);
        QFETCH(QString, reason);
        openStatus(status);
        // The space checks the encoding: the log has to hold "a%20b.odt" on one line to be read
        // back as the same URL. The file itself is never created.
        const QUrl url = QUrl::fromLocalFile(dir.filePath("a b.odt"));
        desktop.open(url, [this](const QString &why) { reasons << why; });
        QTRY_COMPARE_WITH_TIMEOUT(opened(), QList<QUrl>{url}, 15000);
        if (reason.isEmpty()) {
            // Silence cannot be polled for, so once the opening is logged a short fixed wait
            // leaves room for a wrong report.
            QTest::qWait(300);
            QVERIFY(reasons.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(reasons, QStringList{reason}, 15000);
        }
    }

    void openWithoutAnOpener()
    {
        const QByteArray path = qgetenv("PATH");
        // Replaces the whole PATH, as an installed xdg-open must not be found either. It is put
        // back as soon as open returns, so the lookup has to happen within that call.
        qputenv("PATH", dir.filePath("nothing-here").toUtf8());
        desktop.open(QUrl::fromLocalFile(dir.filePath("a.txt")), [this](const QString &why) { reasons << why; });
        qputenv("PATH", path);
        QTRY_COMPARE_WITH_TIMEOUT(reasons, QStringList{"No program to open files is installed (xdg-open)."}, 15000);
    }

    // The user's own platform theme stays; otherwise the portal's chooser.
    void portalChooserUnlessChosenOtherwise_data()
    {
        QTest::addColumn<QByteArray>("theme");
        QTest::addColumn<QByteArray>("chosen");
        QTest::newRow("none") << QByteArray() << QByteArray("xdgdesktopportal");
        QTest::newRow("the user's") << QByteArray("gtk3") << QByteArray("gtk3");
    }

    void portalChooserUnlessChosenOtherwise()
    {
        QFETCH(QByteArray, theme);
        const QByteArray before = qgetenv("QT_QPA_PLATFORMTHEME");
        qputenv("QT_QPA_PLATFORMTHEME", theme);
        LinuxDesktopServices::preferPortalChooser();
        const QByteArray chosen = qgetenv("QT_QPA_PLATFORMTHEME");
        // Restored before the comparison, because QTEST returns from the case when it fails and
        // would leave the row's theme set for later cases.
        qputenv("QT_QPA_PLATFORMTHEME", before);
        QTEST(chosen, "chosen");
    }

    // The file manager is asked over D-Bus; when it is missing or does not
    // answer in time, the folder holding the item opens instead.
    void showInFileManager_data()
    {
        QTest::addColumn<QString>("fileManager"); // "answers", "hangs", "none"
        QTest::addColumn<bool>("folderOpened");
        QTest::addColumn<int>("openStatus"); // of opening the folder
        QTest::newRow("answers") << "answers" << false << 0;
        QTest::newRow("hangs") << "hangs" << true << 0;
        QTest::newRow("none") << "none" << true << 0;
        QTest::newRow("none, and the folder does not open") << "none" << true << 3;
    }

    void showInFileManager()
    {
        QFETCH(QString, fileManager);
        QFETCH(bool, folderOpened);
        QFETCH(int, openStatus);
        // The fetched local variable hides the method of the same name, hence the explicit this.
        this->openStatus(openStatus);
        // An unencoded '#' would start a URL fragment and cut the name short; the file manager
        // must get "a%20%231.txt".
        const QString path = dir.filePath("some folder/a #1.txt");
        QDir().mkpath(dir.filePath("some folder"));

        FakeFileManager manager;
        manager.answers = fileManager == "answers";
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
        if (fileManager != "none") {
            // The object is exported before the name is claimed, so whoever sees the name also
            // finds the object.
            QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
            QVERIFY(bus.registerService("org.freedesktop.FileManager1"));
        }

        desktop.showInFileManager(QUrl::fromLocalFile(path), [this](const QString &why) { reasons << why; });
        const QList<QUrl> folder{QUrl::fromLocalFile(dir.filePath("some folder"))};
        if (folderOpened)
            QTRY_COMPARE_WITH_TIMEOUT(opened(), folder, 15000);
        // Only when both the file manager and the folder fail is there a report, and it is a
        // single one.
        if (openStatus != 0) {
            QTRY_COMPARE_WITH_TIMEOUT(
                    reasons, QStringList{"No file manager could show it, and its folder did not open."}, 15000);
        }
        // The hanging manager is checked too: it recorded the item before it withheld its answer.
        if (fileManager != "none") {
            QTRY_COMPARE_WITH_TIMEOUT(manager.shown,
                                      QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}, 15000);
        }
        if (!folderOpened) {
            QTest::qWait(3500); // past the time limit: still nothing opened
            QVERIFY(opened().isEmpty());
            QVERIFY(reasons.isEmpty());
        }

        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
        // Drops the named connection, so the next row opens a new one under the same name.
        QDBusConnection::disconnectFromBus("file-manager");
    }

    void folderChooser_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("confirmed") << true;
        QTest::newRow("cancelled") << false;
    }

    void folderChooser()
    {
        QFETCH(bool, accept);
        QDir().mkpath(dir.filePath("start"));
        QDir().mkpath(dir.filePath("target"));
        QWidget panel;
        panel.show();
        // The outer optional tells whether the callback has run, the inner one what it said.
        // Cancelling gives an outer value that holds nullopt, which differs from no answer yet.
        std::optional<std::optional<QString>> answer;

        desktop.chooseFolder(&panel, {"Move Here", "Move \u201Ca.txt\u201D to:", dir.filePath("start")},
                             [&](std::optional<QString> folder) { answer = folder; });

        // Looked up without waiting, so chooseFolder must create the dialog as a child of the
        // panel before it returns.
        auto *dialog = panel.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(!answer.has_value()); // it returned at once
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QString("Move Here"));
        // The message is inside the dialog, not only in a title bar.
        QStringList shown;
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            // Hidden labels are left out, since a message that exists but is not shown would not
            // help the user.
            if (label->isVisible())
                shown << label->text();
        }
        QVERIFY2(shown.contains("Move \u201Ca.txt\u201D to:"), qPrintable(shown.join(" | ")));
        QCOMPARE(QDir(dialog->directory()).absolutePath(), dir.filePath("start"));

        if (accept) {
            // With no entry selected, a dialog in Directory mode gives its current directory as
            // the choice.
            dialog->setDirectory(dir.filePath("target"));
            // QFileDialog makes done() protected, but it is public in QDialog; the call is virtual
            // and still runs QFileDialog's own version.
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        } else {
            dialog->reject();
        }
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, accept ? std::optional<QString>(dir.filePath("target")) : std::nullopt);
    }

    void folderChooserWithoutAWidget()
    {
        QObject notAWidget;
        std::optional<std::optional<QString>> answer;
        // A parent that is no widget cannot carry a dialog. The callback must run all the same,
        // with the answer of a cancelled dialog, or the caller would wait forever.
        desktop.chooseFolder(&notAWidget, {"Move Here", "m", QDir::homePath()},
                             [&](std::optional<QString> folder) { answer = folder; });
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, std::nullopt);
    }

    void existsAndTrash()
    {
        const QString file = dir.filePath("trash-me.txt");
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();
        QVERIFY(desktop.exists(file));
        QVERIFY(desktop.exists(dir.path()));
        desktop.moveToTrash(file);
        // Checked without waiting: moveToTrash has to be done when it returns. The second call
        // then finds no file and must throw.
        QVERIFY(!desktop.exists(file));
        QVERIFY_THROWS_EXCEPTION(PlatformError, desktop.moveToTrash(file));
    }
};

int main(int argc, char **argv)
{
    // A native dialog would have no Qt labels or buttons for folderChooser to inspect. QTEST_MAIN
    // would create the application itself, so a main of its own sets this first.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    LinuxDesktopServicesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LinuxDesktopServicesTest.moc"
