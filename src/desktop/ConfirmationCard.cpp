#include "desktop/ConfirmationCard.h"

#include "desktop/PanelStyle.h"
#include "model/FinderModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kDetailLines = 10;

QString firstLines(const QString &text, int count)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() <= count)
        return text;
    lines = lines.mid(0, count);
    lines.last() += QStringLiteral("…");
    return lines.join(QLatin1Char('\n'));
}

} // namespace

ConfirmationCard::ConfirmationCard(const Confirmation &confirmation, FinderModel &model, QWidget *parent)
        : QWidget(parent), m_id(confirmation.id)
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);

    auto *title = new QLabel(confirmation.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(PanelStyle::headline(font()));
    stack->addWidget(title);

    auto *detail = new QLabel(firstLines(confirmation.detail, kDetailLines), this);
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    const QFont callout = PanelStyle::callout(font());
    detail->setFont(callout);
    detail->setMaximumHeight(kDetailLines * QFontMetrics(callout).lineSpacing());
    PanelStyle::setTextColor(detail, PanelStyle::secondary(palette()));
    stack->addWidget(detail);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_deny = new QPushButton(QStringLiteral("Deny"), this);
    m_allow = new QPushButton(QStringLiteral("Allow"), this);
    // The prominent button: filled with the accent colour.
    QPalette prominent = m_allow->palette();
    prominent.setColor(QPalette::Button, PanelStyle::accent(palette()));
    prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    m_allow->setPalette(prominent);
    m_allow->setDefault(true);
    for (QPushButton *button : {m_deny, m_allow})
        button->setFocusPolicy(Qt::NoFocus);
    buttons->addWidget(m_deny);
    buttons->addWidget(m_allow);
    stack->addLayout(buttons);

    FinderModel *target = &model;
    connect(m_deny, &QPushButton::clicked, target, [target] { target->answerConfirmation(false); });
    connect(m_allow, &QPushButton::clicked, target, [target] { target->answerConfirmation(true); });
}

void ConfirmationCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.6f);
    painter.fillPath(path, fill);
    painter.setPen(QPen(PanelStyle::separator(palette()), 1));
    painter.drawPath(path);
}
