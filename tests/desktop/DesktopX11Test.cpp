#include <QTest>

// Filled in next: the real program under Xvfb.
class DesktopX11Test : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(DesktopX11Test)
#include "DesktopX11Test.moc"
