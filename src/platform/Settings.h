#pragma once

#include <QString>
#include <QVariant>

// The user's preferences (QSettings, organization "tenvrel", application
// "orvane"). Every call opens the store afresh, so any thread may use it.
namespace Settings {

// The hot key, as QKeySequence's portable text ("Ctrl+Shift+Space").
inline constexpr auto hotKey = "hotKey";
// The address of a remote agents server chosen in Preferences; absent: the
// one the information file names, else the local server.
inline constexpr auto agentsServer = "agents/server";
// Whether the user asked for the desktop's own shortcut (GNOME on Wayland).
inline constexpr auto desktopShortcut = "hotKey/desktopShortcut";

QVariant value(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);

} // namespace Settings
