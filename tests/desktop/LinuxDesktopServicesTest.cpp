#include "desktop/LinuxDesktopServices.h"
#include "platform/PlatformError.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

// Stands in for the file manager on the test's private session bus.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    bool answers = true;
    QStringList shown;

public slots:
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown << uris;
        if (!answers)
            setDelayedReply(true); // and never reply, like a hung file manager
    }
};

// Records what would have been opened in another application.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

class LinuxDesktopServicesTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    LinuxDesktopServices desktop;
    OpenedUrls opened;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QDesktopServices::setUrlHandler("file", &opened, "open");
    }

    void init() { opened.urls.clear(); }

    // The file manager is asked over D-Bus; when it is missing or does not
    // answer in time, the folder holding the item opens instead.
    void showInFileManager_data()
    {
        QTest::addColumn<QString>("fileManager"); // "answers", "hangs", "none"
        QTest::addColumn<bool>("folderOpened");
        QTest::newRow("answers") << "answers" << false;
        QTest::newRow("hangs") << "hangs" << true;
        QTest::newRow("none") << "none" << true;
    }

    void showInFileManager()
    {
        QFETCH(QString, fileManager);
        QFETCH(bool, folderOpened);
        const QString path = dir.filePath("some folder/a #1.txt");
        QDir().mkpath(dir.filePath("some folder"));

        FakeFileManager manager;
        manager.answers = fileManager == "answers";
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
        if (fileManager != "none") {
            QVERIFY(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
            QVERIFY(bus.registerService("org.freedesktop.FileManager1"));
        }

        desktop.showInFileManager(QUrl::fromLocalFile(path));
        const QList<QUrl> folder{QUrl::fromLocalFile(dir.filePath("some folder"))};
        if (folderOpened)
            QTRY_COMPARE_WITH_TIMEOUT(opened.urls, folder, 15000);
        if (fileManager != "none") {
            QTRY_COMPARE_WITH_TIMEOUT(manager.shown,
                                      QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}, 15000);
        }
        if (!folderOpened) {
            QTest::qWait(3500); // past the time limit: still nothing opened
            QVERIFY(opened.urls.isEmpty());
        }

        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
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
        std::optional<std::optional<QString>> answer;

        desktop.chooseFolder(&panel, {"Move Here", "Move \u201Ca.txt\u201D to:", dir.filePath("start")},
                             [&](std::optional<QString> folder) { answer = folder; });

        auto *dialog = panel.findChild<QFileDialog *>();
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QVERIFY(!answer.has_value()); // it returned at once
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
        QVERIFY(dialog->testOption(QFileDialog::ShowDirsOnly));
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QString("Move Here"));
        QCOMPARE(QDir(dialog->directory()).absolutePath(), dir.filePath("start"));

        if (accept) {
            dialog->setDirectory(dir.filePath("target"));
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
        QVERIFY(!desktop.exists(file));
        QVERIFY_THROWS_EXCEPTION(PlatformError, desktop.moveToTrash(file));
    }
};

int main(int argc, char **argv)
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    LinuxDesktopServicesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "LinuxDesktopServicesTest.moc"
