#pragma once

#include <QString>

// Orvane's entry among GNOME's custom keyboard shortcuts (the settings
// daemon's media-keys custom-keybindings), which runs a command on a key
// in every session, Wayland included. Read and written with the gsettings
// program, so the user's own settings backend is used; the user's other
// custom shortcuts stay as they are.
namespace GnomeShortcut {

// The settings path of Orvane's entry.
QString path();
// Whether this system has the schema (a GNOME desktop is installed).
bool available();
// The accelerator of Orvane's entry ("<Shift><Control>space"), or empty when
// there is none.
QString binding();
// Writes the entry: `accelerator` runs `command`. Throws FinderError when
// gsettings refuses.
void write(const QString &accelerator, const QString &command);
// Removes the entry, if any.
void remove();

} // namespace GnomeShortcut
