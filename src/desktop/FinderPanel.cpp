/*
 * Turns key presses and stray clicks in the window into calls on the model. The constructor builds
 * the view first and installs an event filter on the whole application last, because the key
 * handling reaches through the view for its actions and its card. A key press for a widget of this
 * window goes to handle(), which consumes it or lets it travel on to that widget. A mouse press is
 * only looked at, to see whether it ends a rename. The view follows the model by signals, so
 * little here touches the view directly.
 */
#include "desktop/FinderPanel.h"

#include "desktop/Accessibility.h"
#include "desktop/ConfirmationCard.h"
#include "desktop/FinderView.h"
#include "desktop/PanelActions.h"
#include "desktop/PanelStyle.h"
#include "desktop/Symbols.h"
#include "model/DesktopServices.h"
#include "model/FinderModel.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

FinderPanel::FinderPanel(FinderModel &model, DesktopServices &desktop, QWidget *parent)
        : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_model(model)
{
    // Comes before the view is built, since the view's constructor already asks Symbols for tinted
    // pictures.
    Symbols::setUp();
    Accessibility::setUp();
    setWindowTitle(QStringLiteral("Orvane"));
    setObjectName(QStringLiteral("OrvanePanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The content fits itself into the panel; the panel never grows.
    setFixedSize(kWidth, kHeight);
    // Bare sessions default to a 9-point font, too small for a search panel.
    QFont base = font();
    // A font sized in pixels reports -1 here and is left alone. A 9-point font is raised to 10.5,
    // an 11-point one stays as it is.
    if (base.pointSizeF() > 0 && base.pointSizeF() < 10.5) {
        base.setPointSizeF(10.5);
        setFont(base);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new FinderView(model, desktop, this);
    layout->addWidget(m_view);

    // Ctrl+Q quits from the panel, like the tray menu's item.
    auto *quit = new QAction(tr("Quit Orvane"), this);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    // Being the action's parent is not enough: its shortcut works only once the action is added to
    // a widget.
    addAction(quit);
    auto *preferences = new QAction(tr("Preferences…"), this);
    preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(preferences, &QAction::triggered, this, [this] { onPreferences(); });
    addAction(preferences);

    // Every key and click of the panel's widgets passes here first.
    qApp->installEventFilter(this);
}

FinderPanel::~FinderPanel()
{
    // Done before the base destructor deletes the child widgets, so that events sent during that
    // teardown no longer pass through this object.
    qApp->removeEventFilter(this);
}

// Looks for an application-modal or window-modal widget first, then for visible windows that are
// direct children of the panel, which also finds dialogs that are not modal. The row menu does not
// count, as its parent is the view.
bool FinderPanel::sheetOpen() const
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal != this;
    const auto children = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        if (child->isWindow() && child->isVisible())
            return true;
    }
    return false;
}

// Key events reach the native window object before the focused widget. That object is no widget
// and is turned down here, so one press is not handled twice. A dialog is its own window() even
// with the panel as parent.
bool FinderPanel::isOurs(QObject *watched) const
{
    if (!watched->isWidgetType())
        return false;
    return static_cast<QWidget *>(watched)->window() == this;
}

// Returning true keeps the event from its widget. Mouse presses are not consumed: the click that
// ends a rename still does its usual work.
bool FinderPanel::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (isOurs(watched))
            return handle(*static_cast<QKeyEvent *>(event));
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (isOurs(watched)) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)
                endRenameOnClickOutside(mouse->globalPosition());
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool FinderPanel::handle(const QKeyEvent &event)
{
    if (sheetOpen())
        return false;
    const int key = event.key();
    if (m_model.renaming()) {
        // Other keys belong to the rename field while it is open, including Return, which the
        // field itself turns into a commit.
        if (key != Qt::Key_Escape)
            return false;
        m_model.setRenaming(std::nullopt);
        m_model.requestFocus();
        return true;
    }
    // Only Ctrl matters; Shift, Alt and Meta are ignored.
    if (!(event.modifiers() & Qt::ControlModifier)) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A button reached with Tab takes Return as a press.
            if (auto *button = qobject_cast<QAbstractButton *>(QApplication::focusWidget()); button && isOurs(button))
                button->click();
            else
                m_model.submit();
            return true;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return moveFocusOnCard(key == Qt::Key_Backtab || (event.modifiers() & Qt::ShiftModifier));
        case Qt::Key_F2:
            if (!m_model.selectedItem())
                return false;
            m_view->actions()->rename->trigger();
            return true;
        case Qt::Key_Escape:
            // One press undoes one layer: first the card, then the highlight, and only then the
            // panel.
            if (!m_model.confirmations().isEmpty())
                m_model.answerConfirmation(false);
            else if (m_model.selection())
                m_model.setSelection(std::nullopt);
            else
                onClose();
            return true;
        case Qt::Key_Down:
            m_model.moveSelection(1);
            return true;
        case Qt::Key_Up:
            m_model.moveSelection(-1);
            return true;
        default:
            return false;
        }
    }
    // Ctrl+Return allows the card on show, as Escape refuses it.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !m_model.confirmations().isEmpty()) {
        m_model.answerConfirmation(true);
        return true;
    }
    // Ctrl+Return without a card ends up here too.
    QAction *action = m_view->actions()->forKey(event);
    if (!action)
        return false;
    action->trigger();
    return true;
}

bool FinderPanel::moveFocusOnCard(bool backwards)
{
    ConfirmationCard *card = m_view->card();
    if (!card)
        return false;
    const QList<QWidget *> ring{m_view->searchField(), card->denyButton(), card->allowButton()};
    // Focus outside the ring counts as the search field, index 0. Backwards adds 2 instead of
    // subtracting 1, which keeps the remainder from going negative: from 0 it gives 2 % 3 = 2, the
    // allow button, and forwards from 2 gives 3 % 3 = 0.
    const qsizetype at = qMax<qsizetype>(0, ring.indexOf(QApplication::focusWidget()));
    const qsizetype next = (at + (backwards ? ring.size() - 1 : 1)) % ring.size();
    ring.at(next)->setFocus(backwards ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

void FinderPanel::endRenameOnClickOutside(const QPointF &globalPosition)
{
    if (!m_model.renaming())
        return;
    if (QLineEdit *field = m_view->renameField()) {
        // Compared in global coordinates, because the pressed widget may be any in the window.
        const QRect area(field->mapToGlobal(QPoint(0, 0)), field->size());
        if (area.contains(globalPosition.toPoint()))
            return;
    }
    m_model.commitRename();
}

void FinderPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    // The half-pixel inset puts the 1-pixel outline on whole pixels and keeps it inside the
    // window.
    surface.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96f);
    painter.fillPath(surface, fill);
    painter.setPen(QPen(PanelStyle::separator(palette()), 1));
    painter.drawPath(surface);
}

void FinderPanel::mousePressEvent(QMouseEvent *event)
{
    // A press that no control took lands on the background, which moves the
    // window: it has no title bar to drag.
    if (event->button() == Qt::LeftButton && windowHandle() && windowHandle()->startSystemMove())
        return;
    QWidget::mousePressEvent(event);
}
