#pragma once

#include "model/DesktopServices.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

// Desktop services for tests: records what was opened and revealed (failing
// where told to), checks
// existence on the real disk, trashes by removing the file unless a path is
// scripted to fail or `trasher` says otherwise, and holds the folder chooser
// open until the test answers it.
class FakeDesktopServices : public DesktopServices {
public:
    QList<QUrl> opened;
    QList<QUrl> revealed;
    QStringList trashed; // paths handed to moveToTrash that succeeded

    // Paths whose opening or showing fails with the given reason.
    QHash<QString, QString> openFailures;
    // Paths whose trashing fails with the given description.
    QHash<QString, QString> trashFailures;
    // How a path is really trashed; by default the file is removed. Tests of
    // the freedesktop Trash put Trash::moveToTrash here.
    std::function<void(const QString &path)> trasher;

    // The open folder chooser, if any.
    struct Chooser {
        QPointer<QObject> window;
        FolderChoice choice;
        std::function<void(std::optional<QString>)> done;
    };
    std::optional<Chooser> chooser;
    int choosersShown = 0;
    // Ends the open chooser with `folder` (none: cancelled). Returns false
    // when no chooser is open.
    bool answerChooser(std::optional<QString> folder);

    void open(const QUrl &url, Failed failed) override;
    void showInFileManager(const QUrl &url, Failed failed) override;
    bool exists(const QString &path) const override;
    void moveToTrash(const QString &path) override;
    void chooseFolder(QObject *window, const FolderChoice &choice,
                      std::function<void(std::optional<QString>)> done) override;
};
