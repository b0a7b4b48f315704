/*
 * Draws a ring of twelve ticks and advances the brightest one by a timer that runs only between
 * show and hide. Each timer event moves m_step and requests a repaint, and paintEvent() derives
 * the fading from it.
 */
#include "desktop/Spinner.h"

#include "desktop/PanelStyle.h"

#include <QPainter>
#include <QTimerEvent>

namespace {
constexpr int kTicks = 12;
}

Spinner::Spinner(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(tr("Working"));
}

QSize Spinner::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double radius = m_diameter / 2.0;
    QColor color = PanelStyle::primary(palette());
    QPen pen;
    pen.setWidthF(qMax(1.5, m_diameter / 9.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kTicks; ++i) {
        // Steps since tick i was brightest. At m_step 0, tick 0 has age 0 and full opacity, tick
        // 11 age 1 and about 0.93, tick 1 age 11 and about 0.27.
        const int age = (m_step - i + kTicks) % kTicks;
        color.setAlphaF(float(1.0 - 0.8 * age / kTicks));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kTicks);
        painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}

void Spinner::showEvent(QShowEvent *)
{
    // Zero means no timer is running. At 80 ms a step, one turn takes 960 ms.
    if (!m_timer)
        m_timer = startTimer(80);
}

void Spinner::hideEvent(QHideEvent *)
{
    if (m_timer)
        killTimer(m_timer);
    m_timer = 0;
}

void Spinner::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return;
    m_step = (m_step + 1) % kTicks;
    update();
}
