/*
 * Shows a text on one line, shortened to the label's width. The full text stays in m_text, and the
 * shortened form is worked out from it again on each resize, so widening the label brings
 * characters back.
 */
#include "desktop/ElidedLabel.h"

#include <QFontMetrics>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout make the label narrower than its text, which is what makes eliding
    // necessary.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    // With nothing on show, even the same text is elided again.
    if (text == m_text && !QLabel::text().isEmpty())
        return;
    m_text = text;
    setToolTip(QString());
    elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

QSize ElidedLabel::sizeHint() const
{
    // Measures the full text, not the shortened one, so the hint does not shrink with the label.
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // Line breaks in a file name would make a second line; show them as
    // spaces instead.
    QString oneLine = m_text;
    oneLine.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString shown = fontMetrics().elidedText(oneLine, m_mode, qMax(0, width()));
    QLabel::setText(shown);
}
