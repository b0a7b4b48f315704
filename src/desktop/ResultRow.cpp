/*
 * Builds one result row from child widgets and keeps its changing parts in step with the
 * FinderModel. The file's data is copied in at construction and stays fixed; selection, renaming
 * and the name being typed are read from the model each time refresh() runs. Clicks, buttons and
 * menu entries don't alter the widgets directly: they call the model or the desktop services, and
 * the row shows the outcome at its next refresh().
 */
#include "desktop/ResultRow.h"

#include "desktop/ElidedLabel.h"
#include "desktop/PanelStyle.h"
#include "desktop/RelativeDate.h"
#include "desktop/Symbols.h"
#include "model/DesktopServices.h"
#include "model/FinderModel.h"
#include "platform/HomePath.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The layout margins add the two horizontal values, so content starts 18 pixels from the widget's
// edge and 12 inside the highlight painted in paintEvent().
constexpr int kOuter = 6;   // outside the highlight
constexpr int kInnerX = 12; // inside it, left and right
constexpr int kInnerY = 6;

QString fileName(const FileItem &item)
{
    return QFileInfo(item.url.path()).fileName();
}

QString folderOf(const FileItem &item)
{
    return HomePath::abbreviate(QFileInfo(item.url.path()).path());
}

} // namespace

ResultRow::ResultRow(const FileItem &item, FinderModel &model, DesktopServices &desktop, QWidget *parent)
        : QWidget(parent), m_item(item), m_model(model), m_desktop(desktop)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kOuter + kInnerX, kInnerY, kOuter + kInnerX, kInnerY);
    row->setSpacing(12);

    auto *icon = new QLabel(this);
    icon->setFixedSize(32, 32);
    // The pixmap is asked for at the screen's ratio: at 2.0 the 32-pixel label gets up to 64 by 64
    // device pixels. Scaled contents stretch a smaller icon to fill the label.
    icon->setPixmap(Symbols::fileIcon(item.url.path()).pixmap(QSize(32, 32), devicePixelRatioF()));
    icon->setScaledContents(true);
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = new ElidedLabel(Qt::ElideMiddle, this);
    m_name->setFullText(fileName(item));
    text->addWidget(m_name);
    m_rename = new QLineEdit(this);
    m_rename->setPlaceholderText(QStringLiteral("Name"));
    m_rename->hide();
    // textEdited fires for the user's typing but not for setText(), so refresh() can fill the
    // field without sending the text back to the model.
    connect(m_rename, &QLineEdit::textEdited, &m_model, &FinderModel::setNewName);
    connect(m_rename, &QLineEdit::returnPressed, &m_model, &FinderModel::commitRename);
    text->addWidget(m_rename);

    const QFont caption = PanelStyle::caption(font());
    m_folder = new ElidedLabel(Qt::ElideLeft, this);
    m_folder->setFont(caption);
    PanelStyle::setTextColor(m_folder, PanelStyle::secondary(palette()));
    m_folder->setFullText(folderOf(item));
    text->addWidget(m_folder);

    // Without a note no label is made and m_note stays null.
    if (item.note && !item.note->isEmpty()) {
        m_note = new QLabel(*item.note, this);
        // The note is shown literally; automatic detection could otherwise render markup in it.
        m_note->setTextFormat(Qt::PlainText);
        m_note->setFont(caption);
        m_note->setWordWrap(true);
        // Room for two lines of the caption font: with a line spacing of 15 the limit is 30
        // pixels, and further lines are cut off.
        m_note->setMaximumHeight(2 * QFontMetrics(caption).lineSpacing());
        PanelStyle::setTextColor(m_note, PanelStyle::accent(palette()));
        text->addWidget(m_note);
    }
    row->addLayout(text, 1);
    row->addSpacing(8);

    m_date = new QLabel(this);
    m_date->setFont(caption);
    PanelStyle::setTextColor(m_date, PanelStyle::secondary(palette()));
    if (item.modified)
        m_date->setText(RelativeDate::phrase(*item.modified));
    row->addWidget(m_date, 0, Qt::AlignVCenter);

    // Has to exist before the action() calls below, which make their buttons its children. Hiding
    // this one box hides all four buttons.
    m_actionBox = new QWidget(this);
    auto *actions = new QHBoxLayout(m_actionBox);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(2);
    actions->addWidget(action(QStringLiteral("folder"), QStringLiteral("Show in Folder"), &ResultRow::showInFolder));
    actions->addWidget(action(QStringLiteral("pencil"), QStringLiteral("Rename"), &ResultRow::startRename));
    actions->addWidget(
            action(QStringLiteral("arrow.right.doc.on.clipboard"), QStringLiteral("Move To…"), &ResultRow::move));
    actions->addWidget(action(QStringLiteral("trash"), QStringLiteral("Move to Trash"), &ResultRow::moveToTrash));
    row->addWidget(m_actionBox, 0, Qt::AlignVCenter);

    // Sets the first visibility of the name, field, date and buttons from the model's present
    // state.
    refresh();
}

// Makes one button, wires its click to the given member function and appends it to m_actions, so
// the order of the calls is the order actionButtons() returns.
QToolButton *ResultRow::action(const QString &symbol, const QString &help, void (ResultRow::*operation)())
{
    auto *button = new QToolButton(m_actionBox);
    button->setAutoRaise(true);
    button->setFixedSize(26, 22);
    button->setIconSize(QSize(16, 16));
    button->setIcon(
            QIcon(Symbols::tinted(symbol, QSize(16, 16), PanelStyle::secondary(palette()), devicePixelRatioF())));
    button->setToolTip(help);
    button->setAccessibleName(help);
    // A click leaves the keyboard focus where it was, for instance in a text field.
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QToolButton::clicked, this, operation);
    m_actions << button;
    return button;
}

bool ResultRow::isSelected() const
{
    // With nothing selected the optional is empty and equals no id, so the result is false.
    return m_model.selection() == m_item.id();
}

bool ResultRow::isRenaming() const
{
    return m_model.renaming() == m_item.id();
}

QLineEdit *ResultRow::renameField() const
{
    return isRenaming() ? m_rename : nullptr;
}

// Name and rename field swap places, and so do date and buttons. A selected row that is being
// renamed hides its buttons, which brings the date back if the file has one.
void ResultRow::refresh()
{
    const bool selected = isSelected();
    const bool renaming = isRenaming();
    m_name->setVisible(!renaming);
    m_rename->setVisible(renaming);
    // setText() moves the cursor to the end, so text that already matches is left alone; otherwise
    // typing in the middle of a name would lose its place.
    if (renaming && m_rename->text() != m_model.newName())
        m_rename->setText(m_model.newName());
    const bool showActions = selected && !renaming;
    m_actionBox->setVisible(showActions);
    m_date->setVisible(!showActions && m_item.modified);
    update();
}

void ResultRow::open()
{
    m_desktop.open(m_item.url);
}

void ResultRow::showInFolder()
{
    m_desktop.showInFileManager(m_item.url);
}

void ResultRow::startRename()
{
    m_model.setSelection(m_item.id());
    // The present name is stored before renaming is switched on, so the field has its text as soon
    // as it opens.
    m_model.setNewName(fileName(m_item));
    m_model.setRenaming(m_item.id());
}

void ResultRow::move()
{
    DesktopServices::FolderChoice choice;
    choice.prompt = QStringLiteral("Move Here");
    choice.message = QStringLiteral("Move \u201C") + fileName(m_item) + QStringLiteral("\u201D to:");
    choice.directory = QFileInfo(m_item.url.toLocalFile()).absolutePath();
    // The callback holds a guarded model pointer and a copy of the item, not this row, because the
    // row may be deleted while the chooser is open.
    QPointer<FinderModel> model(&m_model);
    const FileItem item = m_item;
    m_desktop.chooseFolder(window(), choice, [model, item](std::optional<QString> folder) {
        // No folder means the choice was not made, and the file stays where it is.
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

void ResultRow::moveToTrash()
{
    m_model.trash(m_item);
}

void ResultRow::paintEvent(QPaintEvent *)
{
    if (!isSelected())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = PanelStyle::accent(palette());
    fill.setAlphaF(0.2f);
    QPainterPath path;
    // The fill spans the full height but stops 6 pixels short of each side: a row 400 wide gets a
    // highlight 388 wide.
    path.addRoundedRect(QRectF(rect()).adjusted(kOuter, 0, -kOuter, 0), 8, 8);
    painter.fillPath(path, fill);
}

void ResultRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_model.setSelection(m_item.id());
    // The base class ignores the event, which lets it travel on to the parent widget.
    QWidget::mousePressEvent(event);
}

void ResultRow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        open();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// Opening the menu does not select the row; the entries act on m_item whether or not it is
// highlighted. exec() returns only after the menu closes, so the menu can live on the stack.
void ResultRow::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Open"), this, &ResultRow::open);
    menu.addAction(QStringLiteral("Show in Folder"), this, &ResultRow::showInFolder);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Rename"), this, &ResultRow::startRename);
    menu.addAction(QStringLiteral("Move To…"), this, &ResultRow::move);
    menu.addAction(QStringLiteral("Move to Trash"), this, &ResultRow::moveToTrash);
    menu.exec(event->globalPos());
}
