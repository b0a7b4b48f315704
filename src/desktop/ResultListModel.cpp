/*
 * Keeps copies of the FinderModel's results, selection and renaming, and turns each of its change
 * signals into list-model notifications for the view. The view reads through data(), which looks
 * only at these copies, so a copy has to be updated before the matching dataChanged goes out. Ages
 * are phrased against the single stored time m_now, so rows read together agree with each other.
 */
#include "desktop/ResultListModel.h"

#include "desktop/RelativeDate.h"
#include "model/FinderModel.h"
#include "platform/HomePath.h"

#include <QFileInfo>

// clock is declared before m_now in the class, so its default function is already in place when
// the initializer calls it.
ResultListModel::ResultListModel(FinderModel &model, QObject *parent)
        : QAbstractListModel(parent), m_model(model), m_rows(model.results()), m_selection(model.selection()),
          m_renaming(model.renaming()), m_now(clock())
{
    connect(&m_model, &FinderModel::resultsChanged, this, &ResultListModel::takeResults);
    connect(&m_model, &FinderModel::selectionChanged, this, [this] {
        // The exchange stores the new id and hands back the old one, so the row losing the
        // highlight is redrawn first, with SelectedRole already false for it. An empty id finds no
        // row and sends nothing.
        rowChanged(std::exchange(m_selection, m_model.selection()));
        rowChanged(m_selection);
    });
    connect(&m_model, &FinderModel::renamingChanged, this, [this] {
        rowChanged(std::exchange(m_renaming, m_model.renaming()));
        rowChanged(m_renaming);
    });
}

int ResultListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ResultListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const FileItem &item = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return QFileInfo(item.url.path()).fileName();
    case Qt::AccessibleDescriptionRole: {
        // What the row shows besides the name: its folder, note and age.
        QStringList parts{HomePath::abbreviate(QFileInfo(item.url.path()).path())};
        if (item.note && !item.note->trimmed().isEmpty())
            parts << item.note->simplified();
        if (item.modified)
            parts << RelativeDate::phrase(*item.modified, m_now);
        return parts.join(QStringLiteral(", "));
    }
    case ItemRole:
        return QVariant::fromValue(item);
    case SelectedRole:
        return m_selection == item.id();
    case RenamingRole:
        return m_renaming == item.id();
    case DateRole:
        return item.modified ? RelativeDate::phrase(*item.modified, m_now) : QString();
    default:
        return {};
    }
}

QModelIndex ResultListModel::indexOf(const std::optional<QString> &id) const
{
    if (!id)
        return {};
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id() == *id)
            return index(int(i));
    }
    return {};
}

void ResultListModel::refreshDates()
{
    m_now = clock();
    // An empty list has no last row to name: size minus one would be -1.
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1), {DateRole});
}

void ResultListModel::takeResults()
{
    const QList<FileItem> next = m_model.results();
    // The same rows, some changed in place (a rename, a move).
    if (next.size() == m_rows.size()) {
        // Equal counts are compared by position and each difference is reported alone, so the view
        // keeps its scroll position and indexes.
        for (qsizetype i = 0; i < next.size(); ++i) {
            if (m_rows.at(i) == next.at(i))
                continue;
            m_rows[i] = next.at(i);
            emit dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    // Some rows gone, the others in their order (trashed files).
    if (next.size() < m_rows.size()) {
        QList<qsizetype> gone;
        qsizetype kept = 0;
        for (qsizetype i = 0; i < m_rows.size(); ++i) {
            // Walks both lists once, advancing in the new one only on a match. From A B C D to A
            // C, A and C match, gone becomes 1 and 3, and kept reaches 2, the new size.
            if (kept < next.size() && m_rows.at(i) == next.at(kept))
                ++kept;
            else
                gone << i;
        }
        if (kept == next.size()) {
            // Back to front, so the positions still to be removed stay right: row 3 goes before
            // row 1.
            for (auto row = gone.crbegin(); row != gone.crend(); ++row) {
                beginRemoveRows({}, int(*row), int(*row));
                m_rows.removeAt(*row);
                endRemoveRows();
            }
            return;
        }
    }
    // Reached by a longer list, or a shorter one that is not the old list with rows left out.
    beginResetModel();
    m_rows = next;
    m_now = clock();
    endResetModel();
}

void ResultListModel::rowChanged(const std::optional<QString> &id)
{
    const QModelIndex row = indexOf(id);
    if (row.isValid())
        emit dataChanged(row, row);
}
