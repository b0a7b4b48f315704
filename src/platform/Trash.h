#pragma once

#include <QString>

// The user's freedesktop Trash.
namespace Trash {

// Moves the file or folder at `path` to the Trash (with its info entry, so the
// file manager can put it back) and returns where it now is. Throws
// PlatformError when it could not be trashed; the item then stays where it was
// (or, should the system have put it anywhere but a Trash, is reported as not
// trashed rather than silently lost to the user).
QString moveToTrash(const QString &path);

} // namespace Trash
