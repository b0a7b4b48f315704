#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// The panel's symbols, named as the views name them ("magnifyingglass",
// "sparkles", "trash", ...): freedesktop theme icons where one fits, with
// Adwaita as the fallback theme, else small pictures of our own.
namespace Symbols {

// Registers our pictures and the fallback theme. Call once after the
// application object exists; calling again does nothing.
void setUp();

// The symbol's icon; an empty icon for a name we do not know.
QIcon icon(const QString &symbol);

// The symbol drawn in one colour at `size` logical pixels.
QPixmap tinted(const QString &symbol, QSize size, const QColor &color, qreal devicePixelRatio = 1.0);

// The icon for the file at `path`, from its MIME type through the theme.
QIcon fileIcon(const QString &path);

// The application's own icon.
QIcon appIcon();

} // namespace Symbols
