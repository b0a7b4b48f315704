#pragma once

#include <QString>

// The user's home folder written as "~", the way paths are shown to the user
// and the agent.
namespace HomePath {

// "~" and "~/..." become the home folder; every other path is returned as it
// is ("~user" is not expanded).
QString expand(const QString &path);

// The home folder at the start of `path` is written "~"; "/home/ann2" is not
// abbreviated for a home of "/home/ann", and a home of "/" (or none)
// abbreviates nothing.
QString abbreviate(const QString &path);

} // namespace HomePath
