#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

// The panel's semantic fonts and colours, derived from the application's
// palette and font so that they follow the desktop's theme.
namespace PanelStyle {

QFont caption(const QFont &base);
QFont callout(const QFont &base);
QFont headline(const QFont &base);
QFont withWeight(QFont font, QFont::Weight weight);

QColor primary(const QPalette &palette);
QColor secondary(const QPalette &palette);
QColor tertiary(const QPalette &palette);
QColor separator(const QPalette &palette);
QColor accent(const QPalette &palette);
QColor error();

// Sets the widget's text colour (WindowText and Text roles).
void setTextColor(QWidget *widget, const QColor &color);

} // namespace PanelStyle
