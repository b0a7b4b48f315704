#pragma once

#include <QHash>
#include <QIcon>
#include <QStyledItemDelegate>

// Draws one row of the result list: the file's icon, name, folder, the
// agent's note, and on the right its age. The highlighted row is drawn on a
// rounded accent background and leaves the right side to the row's buttons;
// the row being renamed leaves its name line to the rename field. Both are
// widgets of the view placed with the rectangles below.
class ResultDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Where the parts of a row go, for a row occupying `row`.
    static QRect nameLine(const QRect &row, const QFont &font);
    static QRect buttons(const QRect &row, QSize size);

    // The texts the row shows, in reading order (the name while not renamed,
    // the folder, the note, the date while shown).
    static QStringList texts(const QModelIndex &index);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    QIcon icon(const QString &path) const;

    mutable QHash<QString, QIcon> m_icons;
};
