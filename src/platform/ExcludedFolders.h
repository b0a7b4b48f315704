#pragma once

#include <QString>
#include <QStringList>

// Writes the folders the user leaves out of the name and content indexes,
// beside the hidden items that are always left out. They live in a plain
// file, ~/.config/orvane/excluded-folders, that the index programs read
// without Qt (libexec's LeftOutFolders, the one reader of it): UTF-8, one
// absolute path per line, no trailing slash; empty lines and lines starting
// with '#' mean nothing.
namespace ExcludedFolders {

QString file();
// Writes the list, cleaned (absolute, no "." or "..", no trailing slash),
// without duplicates or folders inside another of the list. Throws
// FinderError for a path that is not absolute or holds a line break, or
// when the file cannot be written.
void write(const QStringList &folders, const QString &path = file());
} // namespace ExcludedFolders
