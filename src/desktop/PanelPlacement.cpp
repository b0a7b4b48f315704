/*
 * Computes the panel's top left corner from a screen's available area, with the arithmetic kept
 * apart from the screen lookup.
 */
#include "desktop/PanelPlacement.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace PanelPlacement {

QPoint originOn(const QRect &available, const QSize &size)
{
    // For an area at (0, 32) of 1920 x 1048 and a panel 700 wide, x is 960 - 350 = 610 and y is 32
    // + 189 = 221.
    const double centreX = available.x() + available.width() / 2.0;
    const int x = int(std::lround(centreX - size.width() / 2.0));
    const int y = available.y() + int(std::lround(kTopFraction * available.height()));
    return {x, y};
}

std::optional<QPoint> origin(const QPoint &pointer, const QSize &size)
{
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    return originOn(screen->availableGeometry(), size);
}

} // namespace PanelPlacement
