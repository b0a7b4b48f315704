/*
 * Sets the tray picture at construction and again whenever the application's palette changes,
 * which it learns of through an event filter on the application object. Both paths go through
 * forPalette, which takes the theme's icon or paints the built-in one.
 */
#include "desktop/TrayIcon.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPixmap>

namespace {

const QString kThemeName = QStringLiteral("orvane-symbolic");
const QString kOwnFile = QStringLiteral(":/orvane/orvane-symbolic.svg");

} // namespace

TrayIcon::TrayIcon(QObject *parent) : QSystemTrayIcon(parent)
{
    setIcon(forPalette(QApplication::palette()));
    qApp->installEventFilter(this);
}

TrayIcon::~TrayIcon()
{
    qApp->removeEventFilter(this);
}

QIcon TrayIcon::forPalette(const QPalette &palette)
{
    // By name, so that the tray host draws it as its other symbolic icons.
    if (QIcon::hasThemeIcon(kThemeName))
        return QIcon::fromTheme(kThemeName);
    const QIcon own(kOwnFile);
    const QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
    QIcon tinted;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap picture = own.pixmap(QSize(side, side));
        QPainter painter(&picture);
        // SourceIn keeps the alpha of what is already drawn and replaces its colour, so the fill
        // below recolours the symbol's shape instead of covering the whole square.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(picture.rect(), colour);
        painter.end();
        tinted.addPixmap(picture);
    }
    return tinted;
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        setIcon(forPalette(QApplication::palette()));
    return QSystemTrayIcon::eventFilter(watched, event);
}
