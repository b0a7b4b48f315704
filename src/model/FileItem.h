#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <optional>

// One row of the result list.
//
// Identity and equality differ on purpose: `id()` (the path) is what
// selection, renaming, duplicate removal and replacement compare, so a row
// keeps its highlight when only its note changes; `operator==` compares every
// field, so assigning a list whose rows merely share paths still notifies.
struct FileItem {
    QUrl url;                          // absolute file URL
    std::optional<QString> note;       // the agent's note; none for name-search rows
    std::optional<QDateTime> modified; // content modification date, none when unreadable

    QString id() const { return url.path(); }

    // A row for the file at `path`, its modification date read from the disk now.
    static FileItem fromPath(const QString &path, std::optional<QString> note = std::nullopt);
    // The content modification date of the file at `url`, none when it cannot be read.
    static std::optional<QDateTime> modificationDate(const QUrl &url);

    friend bool operator==(const FileItem &, const FileItem &) = default;
};

Q_DECLARE_METATYPE(FileItem)
