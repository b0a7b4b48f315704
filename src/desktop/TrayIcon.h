#pragma once

#include <QIcon>
#include <QPalette>
#include <QSystemTrayIcon>

// The status icon: drawn in the colours of the desktop's panel. A theme that
// has "orvane-symbolic" lets the desktop colour it; otherwise our own
// symbolic picture takes the palette's text colour (dark on a light theme,
// light on a dark one), and follows the palette when it changes.
class TrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // The icon for a panel drawn with `palette`.
    static QIcon forPalette(const QPalette &palette);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
