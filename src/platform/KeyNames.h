#pragma once

#include <QKeyCombination>
#include <QString>

// A key combination as the desktop's shortcut settings write it.
namespace KeyNames {

// The X keysym name of the key ("space", "k", "F12", "comma"); empty for a
// key that has none here.
QString keysymName(Qt::Key key);
// GTK's accelerator form, as GNOME's settings keep it: "<Shift><Control>space".
QString gtkAccelerator(QKeyCombination key);
// The form of the freedesktop shortcuts convention, as the portal takes a
// preferred trigger: "CTRL+SHIFT+space".
QString shortcutTrigger(QKeyCombination key);

} // namespace KeyNames
