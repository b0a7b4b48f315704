#pragma once

#include <QString>

// Renaming and moving the user's files. Never overwrites anything; failures
// throw FinderError (one sentence) or PlatformError (the system's own text).
namespace FileActions {

// Both return the path where the item now is.
QString rename(const QString &path, const QString &newName);
QString move(const QString &path, const QString &folder);

} // namespace FileActions
