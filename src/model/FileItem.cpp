/*
 * Builds result rows from local paths; the modification date is read once, when the row is made,
 * and does not follow later changes.
 */
#include "model/FileItem.h"

#include <QFileInfo>

FileItem FileItem::fromPath(const QString &path, std::optional<QString> note)
{
    const QUrl url = QUrl::fromLocalFile(path);
    return {url, std::move(note), modificationDate(url)};
}

std::optional<QDateTime> FileItem::modificationDate(const QUrl &url)
{
    const QDateTime modified = QFileInfo(url.toLocalFile()).lastModified();
    if (!modified.isValid())
        return std::nullopt;
    return modified;
}
