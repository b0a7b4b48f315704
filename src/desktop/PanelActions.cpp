/*
 * Creates the panel's actions and wires each to the model. Those that work on a result look up the
 * selected item when triggered, not when built, so one action serves whichever row is highlighted
 * at that moment. Key presses are matched by forKey(), which compares them with the shortcuts
 * stored on the actions and returns the action for the caller to trigger. Moving takes two steps:
 * the folder chooser answers through a callback, and the move itself is queued after it.
 */
#include "desktop/PanelActions.h"

#include "desktop/PanelStyle.h"
#include "desktop/Symbols.h"
#include "model/DesktopServices.h"
#include "model/FinderModel.h"
#include "model/ModelTexts.h"

#include <QAction>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

PanelActions::PanelActions(FinderModel &model, DesktopServices &desktop, QWidget *window)
        : QObject(window), m_model(model), m_desktop(desktop), m_window(window)
{
    open = make(tr("Open"), QString(), Qt::Key_O);
    showInFolder = make(tr("Show in Folder"), QStringLiteral("folder"), Qt::Key_R);
    rename = make(tr("Rename"), QStringLiteral("pencil"), 0);
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    rename->setShortcutContext(Qt::WidgetShortcut); // the panel's key handling triggers it
    moveTo = make(tr("Move To…"), QStringLiteral("arrow.right.doc.on.clipboard"), 0);
    trash = make(tr("Move to Trash"), QStringLiteral("trash"), Qt::Key_Backspace);
    newSearch = make(tr("New search"), QString(), Qt::Key_N);
    stop = make(tr("Stop"), QString(), Qt::Key_Period);

    connect(open, &QAction::triggered, this, [this] {
        if (const auto item = m_model.selectedItem())
            m_model.open(*item);
    });
    connect(showInFolder, &QAction::triggered, this, [this] {
        if (const auto item = m_model.selectedItem())
            m_model.reveal(*item);
    });
    connect(rename, &QAction::triggered, this, [this] {
        if (const auto item = m_model.selectedItem()) {
            // The current file name is set first, so it is already in place when the renaming
            // state begins.
            m_model.setNewName(QFileInfo(item->url.path()).fileName());
            m_model.setRenaming(item->id());
        }
    });
    connect(moveTo, &QAction::triggered, this, &PanelActions::chooseFolderAndMove);
    connect(trash, &QAction::triggered, this, [this] {
        if (const auto item = m_model.selectedItem())
            m_model.trash(*item);
    });
    connect(newSearch, &QAction::triggered, &m_model, &FinderModel::newSearch);
    connect(stop, &QAction::triggered, &m_model, &FinderModel::stop);
}

// A `key` of 0 leaves the action without a shortcut, and an empty `symbol` without an icon. The
// icon's colour and pixel ratio come from m_window, which must therefore be set before the first
// call.
QAction *PanelActions::make(const QString &text, const QString &symbol, int key)
{
    auto *action = new QAction(text, this);
    action->setToolTip(text);
    if (!symbol.isEmpty()) {
        action->setIcon(QIcon(Symbols::tinted(symbol, QSize(16, 16), PanelStyle::secondary(m_window->palette()),
                                              m_window->devicePixelRatioF())));
        action->setIconVisibleInMenu(false);
    }
    if (key) {
        action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key(key)));
        // Shown in menus and hints; the panel's key handling triggers it.
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    return action;
}

QAction *PanelActions::forKey(const QKeyEvent &event) const
{
    if (!(event.modifiers() & Qt::ControlModifier))
        return nullptr;
    // Only Ctrl is put back, so Ctrl+Shift+O also matches Ctrl+O. The result always carries Ctrl,
    // so the plain F2 of rename never matches here.
    const QKeySequence pressed(Qt::CTRL | Qt::Key(event.key()));
    for (QAction *action : {open, showInFolder, rename, moveTo, trash, newSearch, stop}) {
        if (action->shortcut().isEmpty() || action->shortcut() != pressed)
            continue;
        // Returning null leaves Ctrl+Backspace to the caller when no row is selected. The other
        // actions are returned regardless, since their handlers check the selection themselves.
        if (action == trash && !m_model.selectedItem())
            return nullptr;
        return action;
    }
    return nullptr;
}

void PanelActions::chooseFolderAndMove()
{
    const auto item = m_model.selectedItem();
    if (!item)
        return;
    DesktopServices::FolderChoice choice;
    choice.prompt = tr("Move Here");
    choice.message = tr("Move %1 to:").arg(ModelTexts::quoted(QFileInfo(item->url.path()).fileName()));
    choice.directory = QFileInfo(item->url.toLocalFile()).absolutePath();
    QPointer<FinderModel> model(&m_model);
    // The callback keeps its own copy of the item, so a selection that changes while the chooser
    // is open does not change what is moved. The model is held by a guarded pointer because it may
    // be gone by the time the user answers.
    m_desktop.chooseFolder(m_window->window(), choice, [model, item = *item](std::optional<QString> folder) {
        if (!folder || !model)
            return;
        // The chooser may still be on the call stack: move on the next turn.
        QMetaObject::invokeMethod(
                model,
                [model, item, folder] {
                    if (model)
                        model->moveToFolder(item, QUrl::fromLocalFile(*folder));
                },
                Qt::QueuedConnection);
    });
}
