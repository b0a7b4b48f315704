/*
 * Builds and paints one approval card. The constructor lays out the title, the scrolling detail
 * lines, the detail's last line and the two buttons, and passes each click on to the model as a
 * yes or no. The card does not remove itself after an answer. Focus changes anywhere in the
 * application are watched so that paintEvent can draw the ring around a focused button, and that
 * watch has to end before the buttons are destroyed.
 */
#include "desktop/ConfirmationCard.h"

#include "desktop/PanelStyle.h"
#include "model/FinderModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Plain text keeps characters such as < or & in a file name from being read as markup.
QLabel *detailLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    PanelStyle::setTextColor(label, colour);
    return label;
}

} // namespace

ConfirmationCard::ConfirmationCard(const Confirmation &confirmation, FinderModel &model, QWidget *parent)
        : QWidget(parent), m_id(confirmation.id)
{
    setAccessibleName(confirmation.title);
    setAccessibleDescription(confirmation.detail);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(6);

    auto *title = new QLabel(confirmation.title, this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setFont(PanelStyle::headline(font()));
    // A long title wraps, but takes no more than two lines of the card's height.
    title->setMaximumHeight(2 * QFontMetrics(title->font()).lineSpacing());
    stack->addWidget(title);

    const QFont callout = PanelStyle::callout(font());
    const QColor secondary = PanelStyle::secondary(palette());
    QStringList lines = confirmation.detail.split(QLatin1Char('\n'));
    // The last line is split off only when there are several: "a\nb\nc" puts a and b in the box
    // and c below it, while a single line stays in the box and leaves the label under it hidden.
    const QString last = lines.size() > 1 ? lines.takeLast() : QString();

    // Every line can be read before Allow, however many files there are.
    m_detailBox = new QScrollArea(this);
    m_detailBox->setFrameShape(QFrame::NoFrame);
    // The label takes the viewport's width, so long lines wrap instead of needing the horizontal
    // bar that is switched off here.
    m_detailBox->setWidgetResizable(true);
    m_detailBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_detailBox->setFocusPolicy(Qt::NoFocus);
    m_detailBox->viewport()->setAutoFillBackground(false);
    auto *lineList = detailLabel(lines.join(QLatin1Char('\n')), callout, secondary, m_detailBox);
    lineList->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lineList->setAutoFillBackground(false);
    m_detailBox->setWidget(lineList);
    const int lineHeight = QFontMetrics(callout).lineSpacing();
    // Five detail lines leave four for the box, of which three show and the fourth is scrolled to.
    // An empty detail still counts as one line, since split returns one empty string. Wrapped
    // lines are not counted, so they scroll too.
    const int shown = int(qMin<qsizetype>(lines.size(), kVisibleLines));
    m_detailBox->setFixedHeight(shown * lineHeight + 2);
    stack->addWidget(m_detailBox);

    m_lastLine = detailLabel(last, callout, secondary, this);
    m_lastLine->setMaximumHeight(2 * lineHeight);
    m_lastLine->setVisible(!last.isEmpty());
    stack->addWidget(m_lastLine);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    m_deny = new QPushButton(tr("Deny"), this);
    m_allow = new QPushButton(tr("Allow"), this);
    // The prominent button: filled with the accent colour.
    QPalette prominent = m_allow->palette();
    prominent.setColor(QPalette::Button, PanelStyle::accent(palette()));
    prominent.setColor(QPalette::ButtonText, palette().color(QPalette::HighlightedText));
    m_allow->setPalette(prominent);
    m_allow->setDefault(true);
    m_allow->setToolTip(tr("Allow (Ctrl+Return)"));
    m_deny->setToolTip(tr("Deny (Escape)"));
    for (QPushButton *button : {m_deny, m_allow}) {
        // Tab reaches them; a click leaves the keyboard in the search field.
        button->setFocusPolicy(Qt::TabFocus);
        button->setAccessibleDescription(confirmation.title);
        buttons->addWidget(button);
    }
    m_deny->setAccessibleName(tr("Deny"));
    m_allow->setAccessibleName(tr("Allow"));
    setTabOrder(m_deny, m_allow);
    stack->addLayout(buttons);

    FinderModel *target = &model;
    // The model is the context object, so the connection ends with whichever goes first, the
    // button or the model.
    connect(m_deny, &QPushButton::clicked, target, [target] { target->answerConfirmation(false); });
    connect(m_allow, &QPushButton::clicked, target, [target] { target->answerConfirmation(true); });
    // The ring is drawn on the card, around the button: the filled Allow
    // button would hide a ring of the style's own.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget *from, QWidget *to) {
        // A button losing or gaining focus repaints only itself, and the ring lies outside it, so
        // the whole card is redrawn.
        if (from == m_deny || from == m_allow || to == m_deny || to == m_allow)
            update();
    });
}

ConfirmationCard::~ConfirmationCard()
{
    // QWidget's destructor deletes the buttons, which can move the focus, before QObject's would
    // drop this connection. Without the disconnect the lambda could run on a card already half
    // destroyed.
    disconnect(m_focusWatch);
}

void ConfirmationCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Half a pixel inwards, the one-pixel outline falls on whole pixels and stays inside the card.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.6f);
    painter.fillPath(path, fill);
    painter.setPen(QPen(PanelStyle::separator(palette()), 1));
    painter.drawPath(path);
    for (QPushButton *button : {m_deny, m_allow}) {
        if (!button->hasFocus())
            continue;
        painter.setPen(QPen(PanelStyle::accent(palette()), 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is two pixels wide and centred 2.5 outside the button, so the ring covers 1.5 to
        // 3.5 pixels from its edge.
        painter.drawRoundedRect(QRectF(button->geometry()).adjusted(-2.5, -2.5, 2.5, 2.5), 6, 6);
    }
}
