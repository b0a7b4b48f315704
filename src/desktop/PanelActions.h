#pragma once

#include <QList>
#include <QObject>

class DesktopServices;
class FinderModel;
class QAction;
class QKeyEvent;
class QWidget;

// What the user can do to the highlighted result and to the conversation,
// each defined once with its text, symbol and shortcut. The panel's keys, the
// row buttons, the context menu and the footer hints all use these.
//
// The shortcuts are shown, not registered with Qt: the panel's key handling
// asks forKey(), so that the search field never sees these keys first.
class PanelActions : public QObject {
    Q_OBJECT
public:
    // `window` is the panel: the parent of the folder chooser and the source
    // of the symbols' colours.
    PanelActions(FinderModel &model, DesktopServices &desktop, QWidget *window);

    // On the highlighted row; each does nothing without one.
    QAction *open = nullptr;
    QAction *showInFolder = nullptr;
    QAction *rename = nullptr;
    QAction *moveTo = nullptr;
    QAction *trash = nullptr;
    // On the conversation.
    QAction *newSearch = nullptr;
    QAction *stop = nullptr;

    // The row's buttons, in order.
    QList<QAction *> rowButtons() const { return {showInFolder, rename, moveTo, trash}; }
    // The row's context menu, in order; nullptr marks a separator.
    QList<QAction *> rowMenu() const { return {open, showInFolder, nullptr, rename, moveTo, trash}; }

    // The action a key press asks for, or nullptr. Only Ctrl matters; Shift,
    // Alt and Meta are ignored. Ctrl+Backspace is the search field's "delete
    // the word before" unless a row is highlighted.
    QAction *forKey(const QKeyEvent &event) const;

private:
    QAction *make(const QString &text, const QString &symbol, int key);
    void chooseFolderAndMove();

    FinderModel &m_model;
    DesktopServices &m_desktop;
    QWidget *m_window;
};
