#pragma once

#include "model/FileItem.h"

#include <QAbstractListModel>
#include <QDateTime>

#include <functional>
#include <optional>

class FinderModel;

// The model's results as a list model for the result view. A change that
// touches a few rows (a rename, a move, a trashed file, the highlight moving)
// updates those rows only; a new list resets the view.
class ResultListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // the FileItem
        SelectedRole,                // bool: the highlighted row
        RenamingRole,                // bool: the row whose name is being edited
        DateRole,                    // the age as a phrase ("yesterday"), empty without a date
    };

    explicit ResultListModel(FinderModel &model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The row of the first item with this id; invalid when none has it.
    QModelIndex indexOf(const std::optional<QString> &id) const;

    // Reads the clock again and redraws every date.
    void refreshDates();
    // What "now" is for the dates; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

private:
    void takeResults();
    void rowChanged(const std::optional<QString> &id);

    FinderModel &m_model;
    QList<FileItem> m_rows;
    std::optional<QString> m_selection;
    std::optional<QString> m_renaming;
    QDateTime m_now;
};
