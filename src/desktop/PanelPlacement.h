#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where the panel goes when it comes up: centred on the screen under the
// pointer, its top edge 18 % of the visible height below the top of the
// visible area (below panels and docks).
namespace PanelPlacement {

constexpr double kTopFraction = 0.18;

// The origin for a window of `size` on a screen whose visible area is
// `available`.
QPoint originOn(const QRect &available, const QSize &size);

// The origin on the screen that holds `pointer`, else the primary screen;
// none when there is no screen at all.
std::optional<QPoint> origin(const QPoint &pointer, const QSize &size);

} // namespace PanelPlacement
