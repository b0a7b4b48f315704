#pragma once

#include <QString>

// The user's private folder for sockets and secrets:
// $XDG_RUNTIME_DIR/orvane, else /tmp/orvane-<uid>. Another local user may
// have made either first, so it is used only when it is a real folder owned
// by this user that no one else may enter.
namespace RuntimeFolder {

// Where the folder is; nothing is checked or made.
QString path();

// Makes the folder (mode 0700) when it is missing and returns its path.
// Throws FinderError, with nothing written, when the folder is a symbolic
// link, not a folder, not owned by this user, or open to group or others.
QString ensure();

} // namespace RuntimeFolder
