#pragma once

#include "model/FileItem.h"

#include <QWidget>

class DesktopServices;
class ElidedLabel;
class FinderModel;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QToolButton;

// One row of the result list: the file's icon, name, folder, the agent's
// note, and on the right its age or, on the highlighted row, four action
// buttons. It carries the in-place rename field, the mouse actions and a
// context menu. Its looks follow the model's selection and renaming.
class ResultRow : public QWidget {
    Q_OBJECT
public:
    ResultRow(const FileItem &item, FinderModel &model, DesktopServices &desktop, QWidget *parent = nullptr);

    const FileItem &item() const { return m_item; }
    bool isSelected() const;
    bool isRenaming() const;

    // The rename field while this row's rename is open, else nothing.
    QLineEdit *renameField() const;
    // The action buttons, in order: show, rename, move, trash.
    QList<QToolButton *> actionButtons() const { return m_actions; }

    // Re-reads selection, renaming and newName from the model.
    void refresh();

    // The row's operations, shared by the buttons, the menu and the mouse.
    void open();
    void showInFolder();
    void startRename();
    void move();
    void moveToTrash();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    QToolButton *action(const QString &symbol, const QString &help, void (ResultRow::*operation)());

    FileItem m_item;
    FinderModel &m_model;
    DesktopServices &m_desktop;

    ElidedLabel *m_name = nullptr;
    QLineEdit *m_rename = nullptr;
    ElidedLabel *m_folder = nullptr;
    QLabel *m_note = nullptr;
    QLabel *m_date = nullptr;
    QWidget *m_actionBox = nullptr;
    QList<QToolButton *> m_actions;
};
