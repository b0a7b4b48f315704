/*
 * Builds the accessibility tree of a list view as three levels: list, rows, and the strips of
 * controls laid over the viewport. The list creates row items on demand and caches them by row
 * number; a row holds no widget and works out its children, text, rectangle and state from the
 * view on each call. Going up, a strip finds its row through the same cache, so both directions
 * arrive at the same row object. Keyboard focus is traced from the focused widget up to its strip.
 */
#include "desktop/ListAccessible.h"

#include "desktop/RowControls.h"

#include <QApplication>
#include <QListView>

namespace {

// The strip of controls that holds `widget`, or null.
RowControls *stripOf(QWidget *widget)
{
    // Starts at the widget itself, so focus on the strip or on a button nested inside it gives the
    // same answer.
    for (QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *strip = qobject_cast<RowControls *>(w))
            return strip;
    }
    return nullptr;
}

} // namespace

ListAccessible::ListAccessible(QListView *list) : QAccessibleWidget(list, QAccessible::List) { }

// Row items have no QObject whose destruction would remove them from Qt's accessibility cache, so
// the ids registered in row() are deleted here.
ListAccessible::~ListAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_rows))
        QAccessible::deleteAccessibleInterface(id);
}

QListView *ListAccessible::list() const
{
    return static_cast<QListView *>(widget());
}

// Counts under the view's root index; row() takes its indexes from the same root, so the count and
// the valid row numbers agree.
int ListAccessible::childCount() const
{
    return list()->model() ? list()->model()->rowCount(list()->rootIndex()) : 0;
}

QAccessibleInterface *ListAccessible::row(int row) const
{
    QAbstractItemModel *model = list()->model();
    if (!model || row < 0 || row >= childCount())
        return nullptr;
    // A cached item follows its model row, not its number. If one row is inserted above row 2, the
    // item stored under 2 now reports row 3, fails the comparison and is replaced by a new one for
    // the row that is now 2.
    if (const auto known = m_rows.constFind(row); known != m_rows.cend()) {
        auto *iface = static_cast<RowAccessible *>(QAccessible::accessibleInterface(*known));
        if (iface && iface->isValid() && iface->index().row() == row)
            return iface;
        // Its row went or moved: a stale item is not reused for another.
        QAccessible::deleteAccessibleInterface(*known);
        m_rows.erase(known);
    }
    auto *iface = new RowAccessible(list(), model->index(row, list()->modelColumn(), list()->rootIndex()));
    m_rows.insert(row, QAccessible::registerAccessibleInterface(iface));
    return iface;
}

QAccessibleInterface *ListAccessible::child(int index) const
{
    return row(index);
}

int ListAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // Rejects interfaces that are not rows, rows of another list and rows whose index has lapsed;
    // for the others the number comes from the live index, so it is right even after the row
    // moved.
    const auto *row = dynamic_cast<const RowAccessible *>(child);
    return row && row->list() == list() && row->isValid() ? row->index().row() : -1;
}

QAccessibleInterface *ListAccessible::childAt(int x, int y) const
{
    // The point arrives in screen coordinates, while indexAt() expects the viewport's. Empty space
    // below the last row gives an invalid index and so null.
    const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? row(index.row()) : nullptr;
}

QAccessibleInterface *ListAccessible::focusChild() const
{
    // The row that holds the keyboard: the current one while the list has
    // it, or the one whose control has it.
    QModelIndex index;
    if (list()->hasFocus())
        index = list()->currentIndex();
    else if (RowControls *strip = stripOf(QApplication::focusWidget());
             strip && strip->parentWidget() == list()->viewport())
        index = strip->row();
    return index.isValid() ? row(index.row()) : nullptr;
}

RowAccessible::RowAccessible(QListView *list, const QModelIndex &index) : m_list(list), m_index(index) { }

// The list pointer clears itself when the view is destroyed, and the persistent index turns
// invalid when its row is removed or the model is reset. Methods that read the index check this
// first.
bool RowAccessible::isValid() const
{
    return m_list && m_index.isValid();
}

QList<RowControls *> RowAccessible::controls() const
{
    QList<RowControls *> shown;
    if (!isValid())
        return shown;
    for (RowControls *strip : m_list->viewport()->findChildren<RowControls *>(Qt::FindDirectChildrenOnly)) {
        // isVisibleTo() asks whether the strip would show if the list did, so the children stay
        // the same while the whole window is hidden.
        if (strip->isVisibleTo(m_list) && strip->row() == m_index)
            shown << strip;
    }
    return shown;
}

QWindow *RowAccessible::window() const
{
    QAccessibleInterface *list = parent();
    return list ? list->window() : nullptr;
}

QAccessibleInterface *RowAccessible::parent() const
{
    return m_list ? QAccessible::queryAccessibleInterface(m_list) : nullptr;
}

QAccessibleInterface *RowAccessible::child(int index) const
{
    const QList<RowControls *> strips = controls();
    return index >= 0 && index < strips.size() ? QAccessible::queryAccessibleInterface(strips.at(index)) : nullptr;
}

int RowAccessible::childCount() const
{
    return int(controls().size());
}

int RowAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    // An interface without an object, or whose object is another kind of widget, casts to null,
    // which is not in the list and gives -1.
    return child ? int(controls().indexOf(qobject_cast<RowControls *>(child->object()))) : -1;
}

QAccessibleInterface *RowAccessible::childAt(int x, int y) const
{
    for (RowControls *strip : controls()) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(strip);
        if (iface && iface->rect().contains(x, y))
            return iface;
    }
    return nullptr;
}

QAccessibleInterface *RowAccessible::focusChild() const
{
    RowControls *strip = stripOf(QApplication::focusWidget());
    return strip && controls().contains(strip) ? QAccessible::queryAccessibleInterface(strip) : nullptr;
}

QString RowAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return {};
    switch (t) {
    case QAccessible::Name: {
        // The accessible text wins; a model that supplies none for this role is read by its
        // display text.
        const QString name = m_index.data(Qt::AccessibleTextRole).toString();
        return name.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : name;
    }
    case QAccessible::Description:
        return m_index.data(Qt::AccessibleDescriptionRole).toString();
    default:
        return {};
    }
}

QRect RowAccessible::rect() const
{
    if (!isValid())
        return {};
    // visualRect() is relative to the viewport, so only the corner needs mapping to the screen;
    // the size carries over.
    const QRect row = m_list->visualRect(m_index);
    return QRect(m_list->viewport()->mapToGlobal(row.topLeft()), row.size());
}

QAccessible::State RowAccessible::state() const
{
    QAccessible::State state;
    if (!isValid()) {
        state.invalid = true;
        return state;
    }
    state.focusable = true;
    state.selectable = true;
    // The highlighted row is the list's current one.
    const bool current = m_list->currentIndex() == m_index;
    state.selected = current;
    state.focused = current && m_list->hasFocus();
    // A hidden list makes its rows invisible; offscreen is kept for rows of a shown list that are
    // scrolled entirely out of the viewport.
    if (!m_list->isVisible())
        state.invisible = true;
    else if (!m_list->viewport()->rect().intersects(m_list->visualRect(m_index)))
        state.offscreen = true;
    return state;
}

RowControlsAccessible::RowControlsAccessible(RowControls *controls) : QAccessibleWidget(controls, QAccessible::Grouping)
{ }

QAccessibleInterface *RowControlsAccessible::parent() const
{
    auto *strip = static_cast<RowControls *>(widget());
    QWidget *viewport = strip->parentWidget();
    auto *list = viewport ? qobject_cast<QListView *>(viewport->parentWidget()) : nullptr;
    if (!list)
        return QAccessibleWidget::parent();
    QAccessibleInterface *listIface = QAccessible::queryAccessibleInterface(list);
    // Asking the list for the row, creating it if need be, keeps this parent in step with
    // RowAccessible::child(). A strip with no valid row hangs directly under the list.
    if (auto *rows = dynamic_cast<ListAccessible *>(listIface); rows && strip->row().isValid()) {
        if (QAccessibleInterface *row = rows->row(strip->row().row()))
            return row;
    }
    return listIface;
}
