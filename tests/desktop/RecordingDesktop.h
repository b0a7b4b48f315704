#pragma once

#include "desktop/DesktopServices.h"

#include <QFile>
#include <QList>
#include <QUrl>

// Desktop services that record what was asked of them. Trashing removes
// the file so that the model sees it gone.
struct RecordingDesktop : DesktopServices {
    QList<QUrl> opened;
    QList<QUrl> revealed;
    QStringList trashed;
    int chooserShown = 0;

    void open(const QUrl &url) override { opened << url; }
    void showInFileManager(const QUrl &url) override { revealed << url; }
    bool exists(const QString &path) const override { return QFile::exists(path); }
    void moveToTrash(const QString &path) override
    {
        trashed << path;
        QFile::remove(path);
    }
    void chooseFolder(QObject *, const FolderChoice &, std::function<void(std::optional<QString>)>) override
    {
        ++chooserShown;
    }
};
