#pragma once

#include <QString>

// Starting Orvane at login: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/orvane.desktop, that the session starts.
namespace Autostart {

QString file();
// Whether the entry is there and not switched off (Hidden=true).
bool enabled();
// Writes the entry, starting `program`, or removes it. Throws FinderError
// when the file cannot be written or removed.
void setEnabled(bool on, const QString &program);

} // namespace Autostart
