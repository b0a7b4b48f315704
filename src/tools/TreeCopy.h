#pragma once

#include <QByteArray>

// Copying a file or folder tree to another file system, for moves that
// rename(2) cannot do. Failures throw PlatformError.
namespace TreeCopy {

// Copies `source` (file, folder tree or symbolic link) into `folder` under a
// new hidden name, with permissions and modification times, every file
// flushed to disk; returns that name. On failure nothing of the copy remains.
QByteArray copyToTemporary(const QByteArray &source, const QByteArray &folder);

// Removes a tree, best effort.
void remove(const QByteArray &path);

// Removes the source of a completed move; throws when some of it stays.
void removeSource(const QByteArray &path);

} // namespace TreeCopy
