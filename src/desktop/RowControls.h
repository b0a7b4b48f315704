#pragma once

#include <QPersistentModelIndex>
#include <QWidget>

// Controls placed over one row of a list view: the highlighted row's buttons,
// the rename field. A list view offers assistive technologies its rows only;
// the row a strip is placed over is where they find its controls.
class RowControls : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // The row the strip is placed over; invalid while it is over none.
    QModelIndex row() const { return m_row; }
    void setRow(const QModelIndex &row) { m_row = row; }

private:
    QPersistentModelIndex m_row;
};
