#pragma once

#include <QString>

#include <functional>

// Renaming and moving the user's files. Never overwrites anything; failures
// throw FinderError (one sentence) or PlatformError (the system's own text).
namespace FileActions {

// Both return the path where the item now is. A move to another file system
// copies, then removes only what it copied.
QString rename(const QString &path, const QString &newName);
QString move(const QString &path, const QString &folder);

// Seams for tests: a hook run after the existence check, right before the
// move (to create the target in between), a hook run after a copy to another
// file system and before its source is removed, and a switch that makes every
// move take the path of file systems without RENAME_NOREPLACE.
namespace Testing {
void setBeforeMove(std::function<void(const QString &target)> hook);
void setBeforeRemovingSource(std::function<void(const QString &source)> hook);
void setNoReplaceAvailable(bool available);
} // namespace Testing

} // namespace FileActions
