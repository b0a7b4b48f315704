#pragma once

#include <QByteArray>
#include <QString>

// Files that only the user may read (settings that hold secrets, lists that
// other programs of ours read). A write never leaves a half file nor, even
// for a moment, a readable one: the text goes to a new file of mode 0600 in
// the same folder, which then replaces the old one.
namespace PrivateFile {

// Writes `data` to `path`, making its folder (0700) when missing. The file
// ends with mode 0600 whatever it had. Throws FinderError saying which file
// could not be written and why; the old file is then unchanged.
void write(const QString &path, const QByteArray &data);

// The configuration folder of Orvane: $XDG_CONFIG_HOME/orvane, else
// ~/.config/orvane.
QString configFolder();

} // namespace PrivateFile
