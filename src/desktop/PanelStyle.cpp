/*
 * Derives the panel's fonts and colours from a base font and a palette. The text and separator
 * shades come from one colour at different opacities, so they stay in step when the palette
 * changes.
 */
#include "desktop/PanelStyle.h"

#include <QWidget>

namespace {

QFont scaled(const QFont &base, double factor)
{
    QFont font = base;
    // A font carries its size either in points or in pixels, and the unused one reads as -1, so
    // scaling must follow the one in use. A 13-pixel font at 0.85 gives 11.05, cut to 11; qMax
    // keeps tiny sizes valid.
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, int(base.pixelSize() * factor)));
    return font;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

} // namespace

namespace PanelStyle {

QFont caption(const QFont &base)
{
    return scaled(base, 0.85);
}
QFont callout(const QFont &base)
{
    return scaled(base, 0.95);
}
QFont headline(const QFont &base)
{
    return withWeight(base, QFont::DemiBold);
}

QFont withWeight(QFont font, QFont::Weight weight)
{
    font.setWeight(weight);
    return font;
}

QColor primary(const QPalette &palette)
{
    return palette.color(QPalette::WindowText);
}
QColor secondary(const QPalette &palette)
{
    return withAlpha(primary(palette), 0.62);
}
QColor tertiary(const QPalette &palette)
{
    return withAlpha(primary(palette), 0.42);
}
QColor separator(const QPalette &palette)
{
    return withAlpha(primary(palette), 0.14);
}
QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}
QColor error()
{
    return QColor(0xd0, 0x2a, 0x2a);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace PanelStyle
