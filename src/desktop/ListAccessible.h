#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>

class QListView;
class RowControls;

// A list view with controls over its rows, as assistive technologies see it.
// Qt's own interface of a list offers its rows and nothing else, so the
// buttons of the highlighted row and the rename field were out of the tree,
// met only when they took the focus. Here each row is a list item, and the
// RowControls placed over it are its children: the list, its rows and their
// controls read the same from the top down as from a control up.
class ListAccessible : public QAccessibleWidget {
public:
    explicit ListAccessible(QListView *list);
    ~ListAccessible() override;

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    // The interface of row `row`, made when first asked for; null when the
    // list has no such row.
    QAccessibleInterface *row(int row) const;

private:
    QListView *list() const;

    // Each row's interface, kept until its row goes or moves.
    mutable QHash<int, QAccessible::Id> m_rows;
};

// One row: a list item with the row's accessible text and description, the
// highlighted (current) row selected and, while the list has the keyboard,
// focused. Its children are the visible RowControls placed over it.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(QListView *list, const QModelIndex &index);

    QModelIndex index() const { return m_index; }
    const QListView *list() const { return m_list; }
    QList<RowControls *> controls() const;

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override { }
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;

private:
    QPointer<QListView> m_list;
    QPersistentModelIndex m_index;
};

// The strip of controls over a row: a group inside that row.
class RowControlsAccessible : public QAccessibleWidget {
public:
    explicit RowControlsAccessible(RowControls *controls);

    QAccessibleInterface *parent() const override;
};
