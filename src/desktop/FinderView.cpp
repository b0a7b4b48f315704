/*
 * Builds the search window's content and keeps it equal to the model's state. What the user types
 * or clicks goes into the model or an action, and the model's fieldChanged signal brings the
 * result back: a switch does the work special to one field, then refresh() sets the remaining
 * texts and visibilities. The row buttons and the rename field are widgets laid over the list, so
 * placeRowWidgets() must run again after whatever moves, adds or removes rows. Approval cards are
 * shown one at a time, and refreshCard() swaps them as the model's queue advances.
 */
#include "desktop/FinderView.h"

#include "desktop/Accessibility.h"
#include "desktop/AnswerMarkdown.h"
#include "desktop/ConfirmationCard.h"
#include "desktop/ElidedLabel.h"
#include "desktop/PanelActions.h"
#include "desktop/PanelStyle.h"
#include "desktop/ResultDelegate.h"
#include "desktop/ResultListModel.h"
#include "desktop/RowControls.h"
#include "desktop/Spinner.h"
#include "desktop/Symbols.h"
#include "model/FinderModel.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kAnswerMaxHeight = 96;
constexpr auto kDateRefresh = std::chrono::minutes(1);

// The streamed answer: selectable rich text in a box that is as high as its
// content, at most kAnswerMaxHeight, and scrolls beyond that.
class AnswerView : public QTextBrowser {
public:
    explicit AnswerView(QWidget *parent) : QTextBrowser(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
        document()->setDocumentMargin(0);
        // With this off the browser does not navigate by itself but still emits anchorClicked,
        // which leaves the decision to the handler below.
        setOpenLinks(false);
        // Links in the answer come from the agent: only web and plain mail
        // links are opened, never local files or other schemes.
        connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
            if (AnswerMarkdown::opensLink(url))
                QDesktopServices::openUrl(url);
        });
    }

    void setAnswer(const QString &answer)
    {
        AnswerMarkdown::render(*document(), answer);
        fitHeight();
    }

    // Images and other resources named by the answer are never loaded.
    QVariant loadResource(int, const QUrl &) override { return {}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextBrowser::resizeEvent(event);
        fitHeight();
    }

private:
    // Wraps the text at the current width and takes the height that results. A document 40 pixels
    // high gives a box of 40, as there is no frame; one of 300 gives 96 and a scroll bar. The
    // minimum width of 50 covers the time before the first layout, when the viewport can be almost
    // without width.
    void fitHeight()
    {
        const int width = qMax(50, viewport()->width());
        document()->setTextWidth(width);
        const int wanted = int(std::ceil(document()->size().height())) + 2 * frameWidth();
        const int height = qMin(wanted, kAnswerMaxHeight);
        // Setting the height causes another resizeEvent(), which calls this again; the test ends
        // that loop once the height fits. The minimumHeight() part catches a box that has the
        // right height by chance but was not fixed to it yet.
        if (height != this->height() || minimumHeight() != height)
            setFixedHeight(height);
    }
};

} // namespace

FinderView::FinderView(FinderModel &model, DesktopServices &desktop, QWidget *parent)
        : QWidget(parent), m_model(model), m_actions(new PanelActions(model, desktop, this))
{
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The make functions rely on m_actions, which the initialiser list has already created: the
    // results take their row buttons from it and the footer its shortcuts.
    stack->addWidget(makeSearchBar());
    stack->addWidget(divider());
    m_chat = makeChat();
    stack->addWidget(m_chat);
    m_chatDivider = divider();
    stack->addWidget(m_chatDivider);
    stack->addWidget(makeResults(), 1);
    stack->addWidget(divider());
    m_footer = makeFooter();
    stack->addWidget(m_footer);

    connect(&m_model, &FinderModel::fieldChanged, this, [this](FinderModel::Field field) {
        using F = FinderModel::Field;
        switch (field) {
        case F::Results:
            // Lays the rows out now instead of later, because placeRowWidgets() reads their
            // rectangles straight away.
            m_list->doItemsLayout();
            placeRowWidgets();
            // Comes after placeRowWidgets(), since focus() falls back to the search field as long
            // as the rename field is hidden.
            if (m_model.renaming())
                focus(Field::Rename);
            break;
        case F::Selection:
            // The current row is the one assistive technologies announce.
            m_list->setCurrentIndex(m_results->indexOf(m_model.selection()));
            // The layout has to be current before the list scrolls, and the scrolling done before
            // the overlays are placed, as each step uses the row positions left by the one before.
            m_list->doItemsLayout();
            scrollToSelection();
            placeRowWidgets();
            break;
        case F::NewName:
            // The user's own typing comes back through this signal. Setting an equal text again
            // would throw the cursor to the end in the middle of an edit.
            if (m_rename->text() != m_model.newName())
                m_rename->setText(m_model.newName());
            break;
        case F::Renaming:
            // Filled in before focus(), which works out from this text how much of the name to
            // select.
            if (m_model.renaming())
                m_rename->setText(m_model.newName());
            placeRowWidgets();
            focus(m_model.renaming() ? Field::Rename : Field::Search);
            break;
        case F::FocusRequest:
            focus(Field::Search);
            break;
        case F::Answer:
            refreshAnswer();
            break;
        case F::Confirmations:
            refreshCard();
            break;
        default:
            break;
        }
        // Runs for the fields without a case of their own as well, so a new field that only
        // changes a text or a visibility needs just a line in refresh().
        refresh();
    });
    connect(&m_model, &FinderModel::inChatChanged, this, &FinderView::refresh);

    // The model may already hold results, an answer or a card when the view is made, and no signal
    // will announce those.
    placeRowWidgets();
    refreshAnswer();
    refreshCard();
    refresh();
}

QWidget *FinderView::divider()
{
    // A plain widget draws nothing by itself; the automatic fill paints it in the Window colour,
    // which is replaced with the separator's.
    auto *line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, PanelStyle::separator(this->palette()));
    line->setPalette(palette);
    return line;
}

QWidget *FinderView::makeSearchBar()
{
    auto *bar = new QWidget(this);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(12);

    m_symbol = new QLabel(bar);
    m_symbol->setFixedWidth(24);
    m_symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);

    m_search = new QLineEdit(bar);
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QFont big = font();
    big.setPixelSize(22);
    m_search->setFont(big);
    m_search->setText(m_model.query());
    m_search->setAccessibleName(tr("Search"));
    // textEdited reports only the user's changes, unlike textChanged. So when refresh() sets the
    // text from the model, the query is not sent back to it.
    connect(m_search, &QLineEdit::textEdited, &m_model, &FinderModel::setQuery);
    row->addWidget(m_search, 1);

    m_working = new Spinner(16, bar);
    row->addWidget(m_working, 0, Qt::AlignVCenter);
    return bar;
}

QWidget *FinderView::makeChat()
{
    auto *chat = new QWidget(this);
    auto *stack = new QVBoxLayout(chat);
    stack->setContentsMargins(18, 12, 18, 12);
    stack->setSpacing(8);
    const QFont callout = PanelStyle::callout(font());
    const QColor secondary = PanelStyle::secondary(palette());

    m_signInLine = new QLabel(chat);
    m_signInLine->setTextFormat(Qt::PlainText);
    m_signInLine->setWordWrap(true);
    PanelStyle::setTextColor(m_signInLine, secondary);
    stack->addWidget(m_signInLine);

    m_question = new QLabel(chat);
    m_question->setTextFormat(Qt::PlainText);
    m_question->setWordWrap(true);
    m_question->setFont(PanelStyle::withWeight(callout, QFont::DemiBold));
    // Room for two lines of text; a longer question is cut off below them, leaving space for the
    // answer and the results.
    m_question->setMaximumHeight(2 * QFontMetrics(m_question->font()).lineSpacing());
    PanelStyle::setTextColor(m_question, secondary);
    stack->addWidget(m_question);

    m_answer = new AnswerView(chat);
    m_answer->setAccessibleName(tr("Answer"));
    stack->addWidget(m_answer);

    m_statusRow = new QWidget(chat);
    auto *status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(8);
    status->addWidget(new Spinner(12, m_statusRow), 0, Qt::AlignVCenter);
    m_statusText = new ElidedLabel(Qt::ElideMiddle, m_statusRow);
    m_statusText->setFont(callout);
    PanelStyle::setTextColor(m_statusText, secondary);
    status->addWidget(m_statusText, 1);
    m_stop = new QPushButton(tr("Stop"), m_statusRow);
    m_stop->setFont(PanelStyle::caption(font()));
    // The controls below the search field are reached with Tab; a click
    // leaves the keyboard focus in the field.
    m_stop->setFocusPolicy(Qt::TabFocus);
    connect(m_stop, &QPushButton::clicked, &m_model, &FinderModel::stop);
    status->addWidget(m_stop);
    stack->addWidget(m_statusRow);

    m_errorRow = new QWidget(chat);
    auto *error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(6);
    auto *errorSymbol = new QLabel(m_errorRow);
    errorSymbol->setPixmap(Symbols::tinted(QStringLiteral("exclamationmark.triangle.fill"), QSize(16, 16),
                                           PanelStyle::error(), devicePixelRatioF()));
    error->addWidget(errorSymbol, 0, Qt::AlignTop);
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setWordWrap(true);
    m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    PanelStyle::setTextColor(m_errorText, PanelStyle::error());
    error->addWidget(m_errorText, 1);
    m_errorSetup = new QPushButton(tr("Open Preferences…"), m_errorRow);
    m_errorSetup->setObjectName(QStringLiteral("errorSetup"));
    m_errorSetup->setFocusPolicy(Qt::NoFocus);
    connect(m_errorSetup, &QPushButton::clicked, this, [this] { m_model.openSetup(); });
    error->addWidget(m_errorSetup, 0, Qt::AlignTop);
    stack->addWidget(m_errorRow);

    // Stays empty until refreshCard() puts a card in. The layout is made without a parent, and
    // addLayout() hands it over to the chat's stack.
    m_cardBox = new QVBoxLayout;
    m_cardBox->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(m_cardBox);
    return chat;
}

QWidget *FinderView::makeResults()
{
    auto *area = new QWidget(this);
    auto *grid = new QGridLayout(area);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);

    m_heading = new QLabel(area);
    m_heading->setTextFormat(Qt::PlainText);
    m_heading->setFont(PanelStyle::withWeight(PanelStyle::caption(font()), QFont::DemiBold));
    m_heading->setContentsMargins(18, 10, 18, 4);
    PanelStyle::setTextColor(m_heading, PanelStyle::secondary(palette()));
    grid->addWidget(m_heading, 0, 0);

    m_results = new ResultListModel(m_model, this);
    m_list = new QListView(area);
    m_list->setModel(m_results);
    m_list->setItemDelegate(new ResultDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    // The highlight is kept in the model, so the list holds no selection of its own that could
    // disagree with it. Its current index is still set, when the model's selection changes.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::TabFocus);
    Accessibility::exposeRowControls(m_list);
    m_list->setAccessibleName(tr("Results"));
    m_list->setMouseTracking(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Mouse and context menu events of a list arrive at its viewport, not at the list itself, so
    // the filter has to sit there.
    m_list->viewport()->installEventFilter(this);
    connect(m_list, &QListView::pressed, this, [this](const QModelIndex &index) {
        // Happens on the press, not the release: by the time a double click triggers the open
        // action, its first press has already highlighted that row.
        m_model.setSelection(index.data(ResultListModel::ItemRole).value<FileItem>().id());
    });
    connect(m_list, &QListView::doubleClicked, m_actions->open, &QAction::trigger);
    // The overlays have a geometry of their own that does not follow from the list's layout.
    // Scrolling, a model reset and removed rows all shift the rows beneath them, so all three
    // place the overlays anew.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &FinderView::placeRowWidgets);
    connect(m_results, &QAbstractItemModel::modelReset, this, &FinderView::placeRowWidgets);
    connect(m_results, &QAbstractItemModel::rowsRemoved, this, &FinderView::placeRowWidgets);
    grid->addWidget(m_list, 1, 0);
    grid->setRowStretch(1, 1);

    // The highlighted row's buttons and the rename field sit over the row.
    m_rowButtons = new RowControls(m_list->viewport());
    auto *buttons = new QHBoxLayout(m_rowButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(2);
    for (QAction *action : m_actions->rowButtons()) {
        auto *button = new QToolButton(m_rowButtons);
        // The button takes its icon, tooltip and enabled state from the action and triggers it
        // when clicked, so it needs no connection of its own.
        button->setDefaultAction(action);
        button->setAutoRaise(true);
        button->setFixedSize(26, 22);
        button->setIconSize(QSize(16, 16));
        button->setAccessibleName(action->text());
        button->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(button);
        m_rowButtonList << button;
    }
    m_rowButtons->adjustSize();
    m_rowButtons->hide();
    m_renameControls = new RowControls(m_list->viewport());
    auto *renameBox = new QHBoxLayout(m_renameControls);
    renameBox->setContentsMargins(0, 0, 0, 0);
    m_rename = new QLineEdit(m_renameControls);
    renameBox->addWidget(m_rename);
    m_rename->setPlaceholderText(tr("Name"));
    m_rename->setFrame(false);
    m_rename->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; padding: 0 2px; }")
                                    .arg(PanelStyle::accent(palette()).name()));
    m_rename->setAccessibleName(tr("New name"));
    m_renameControls->hide();
    connect(m_rename, &QLineEdit::textEdited, &m_model, &FinderModel::setNewName);
    // Return gets as far as this field because the panel's key handling lets all keys but Escape
    // through during a rename.
    connect(m_rename, &QLineEdit::returnPressed, &m_model, &FinderModel::commitRename);

    // Only set up here: showEvent() starts it and hideEvent() stops it, so a hidden panel does not
    // wake up every minute.
    m_dateTimer = new QTimer(this);
    m_dateTimer->setInterval(kDateRefresh);
    connect(m_dateTimer, &QTimer::timeout, m_results, &ResultListModel::refreshDates);

    m_hint = new QLabel(tr("Type a file name for instant matches.\n"
                           "Describe what you want and press Return to ask AI."),
                        area);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setAlignment(Qt::AlignCenter);
    // The hint lies over the same grid cells as the heading and the list. Without this it would
    // take the clicks meant for what is under it.
    m_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    PanelStyle::setTextColor(m_hint, PanelStyle::tertiary(palette()));
    grid->addWidget(m_hint, 0, 0, 2, 1, Qt::AlignCenter);
    return area;
}

QWidget *FinderView::makeFooter()
{
    auto *footer = new QWidget(this);
    auto *row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 9, 18, 9);
    row->setSpacing(16);
    const QFont caption = PanelStyle::caption(font());
    const QColor secondary = PanelStyle::secondary(palette());

    // Adds one pair of key and label to the footer and remembers it in m_footerHints. The result
    // lets the caller hide the pair as a whole; labelOut gives access to the text for a pair whose
    // wording changes, as the Return one does.
    auto hint = [&](const QString &key, const QString &label, QLabel **labelOut = nullptr) {
        auto *item = new QWidget(footer);
        auto *pair = new QHBoxLayout(item);
        pair->setContentsMargins(0, 0, 0, 0);
        pair->setSpacing(4);
        // The key label must be created before the text: footerHints() tells the two apart by
        // their order among the item's children.
        auto *keyLabel = new QLabel(key, item);
        keyLabel->setFont(PanelStyle::withWeight(caption, QFont::DemiBold));
        auto *text = new QLabel(label, item);
        text->setFont(caption);
        for (QLabel *l : {keyLabel, text}) {
            l->setTextFormat(Qt::PlainText);
            PanelStyle::setTextColor(l, secondary);
            pair->addWidget(l);
        }
        if (labelOut)
            *labelOut = text;
        m_footerHints << item;
        row->addWidget(item);
        return item;
    };
    hint(QStringLiteral("↩"), tr("Ask AI"), &m_returnLabel);
    hint(QStringLiteral("↑↓"), tr("Choose"));
    auto actionHint = [&](QAction *action) {
        // Key and wording come from the action, so the footer follows a changed shortcut or name
        // at the next start without an edit here.
        return hint(action->shortcut().toString(QKeySequence::NativeText), action->text());
    };
    m_revealHint = actionHint(m_actions->showInFolder);
    m_trashHint = actionHint(m_actions->trash);
    row->addStretch(1);
    m_newSearchHint = actionHint(m_actions->newSearch);
    //: The Escape key as printed on the keyboard.
    hint(tr("esc"), tr("Close"));
    return footer;
}

QLineEdit *FinderView::renameField() const
{
    // isVisibleTo() asks whether the controls are hidden relative to the list, not whether they
    // are on screen. The field is therefore found even while the whole window is still hidden.
    return m_renameControls->isVisibleTo(m_list) ? m_rename : nullptr;
}

QRect FinderView::rowRect(const QString &id) const
{
    // The rectangle is in the coordinates of the list's viewport, so it shifts as the list
    // scrolls.
    return m_list->visualRect(m_results->indexOf(id));
}

QStringList FinderView::rowTexts(const QString &id) const
{
    const QModelIndex index = m_results->indexOf(id);
    return index.isValid() ? ResultDelegate::texts(index) : QStringList();
}

QMenu *FinderView::rowMenu()
{
    // Built at the first request and kept for later ones. A null entry in the action list stands
    // for a separator.
    if (!m_rowMenu) {
        m_rowMenu = new QMenu(this);
        for (QAction *action : m_actions->rowMenu()) {
            if (action)
                m_rowMenu->addAction(action);
            else
                m_rowMenu->addSeparator();
        }
    }
    return m_rowMenu;
}

QString FinderView::placeholder() const
{
    if (const auto step = m_model.signIn()) {
        return step->step == FinderModel::SignIn::Step::Email ? tr("Your email address") : tr("The 6-digit code");
    }
    return m_model.inChat() ? tr("Ask a follow-up") : tr("Find a file, or describe it and press Return");
}

QString FinderView::symbol() const
{
    if (m_model.signIn())
        return QStringLiteral("person.crop.circle");
    return m_model.inChat() ? QStringLiteral("sparkles") : QStringLiteral("magnifyingglass");
}

QStringList FinderView::footerHints() const
{
    // Returns the visible pairs in footer order, each as key, space and label, for example "↩
    // Open" while a row is highlighted.
    QStringList shown;
    for (QWidget *item : m_footerHints) {
        if (item->isVisibleTo(m_footer)) {
            const auto labels = item->findChildren<QLabel *>();
            shown << labels.value(0)->text() + QLatin1Char(' ') + labels.value(1)->text();
        }
    }
    return shown;
}

bool FinderView::chatShown() const
{
    return m_chat->isVisibleTo(this);
}

QString FinderView::centredHint() const
{
    return m_hint->isVisibleTo(this) ? m_hint->text() : QString();
}

QString FinderView::heading() const
{
    return m_heading->isVisibleTo(this) ? m_heading->text() : QString();
}

qsizetype FinderView::baseNameLength(const QString &name)
{
    // For "photo.jpg" the last dot is at 5, so 5 characters count as the name; "report.tar.gz"
    // gives 10, which leaves only "gz" and its dot out. For ".profile" the dot is at 0 and the
    // full 8 are returned.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // ".profile" is all name; so is "notes." or "archive".
    return dot > 0 ? dot : name.size();
}

void FinderView::focus(Field field)
{
    // When the row being renamed is not in the list, its field is hidden and the keyboard goes to
    // the search field instead.
    if (field == Field::Rename) {
        if (QLineEdit *rename = renameField()) {
            rename->setFocus(Qt::OtherFocusReason);
            // The name without its extension, as file managers select it.
            rename->setSelection(0, int(baseNameLength(rename->text())));
            return;
        }
    }
    m_search->setFocus(Qt::OtherFocusReason);
    // Drops a selection left from earlier, so the next key adds to the query instead of replacing
    // it.
    m_search->deselect();
}

void FinderView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The timer stood still while the panel was hidden, so the dates may be long out of date and
    // cannot wait for its first tick.
    m_results->refreshDates();
    m_dateTimer->start();
    placeRowWidgets();
    focus(m_model.renaming() ? Field::Rename : Field::Search);
}

void FinderView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_dateTimer->stop();
}

bool FinderView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list->viewport()) {
        // A filter sees the event before the list has dealt with it, when the rows still have
        // their old rectangles. The zero timer puts the placing off until the event loop runs
        // again.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            QTimer::singleShot(0, this, &FinderView::placeRowWidgets);
        if (event->type() == QEvent::ContextMenu) {
            const auto *menuEvent = static_cast<QContextMenuEvent *>(event);
            const QModelIndex index = m_list->indexAt(menuEvent->pos());
            if (index.isValid()) {
                // Highlights the row under the pointer first, so the menu opens for that row and
                // not for one chosen earlier. A click below the last row finds no index and opens
                // nothing.
                m_model.setSelection(index.data(ResultListModel::ItemRole).value<FileItem>().id());
                rowMenu()->popup(menuEvent->globalPos());
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Derives everything from the model and keeps no state of its own apart from the symbol last
// drawn, so it can be called at any time and as often as needed.
void FinderView::refresh()
{
    const auto signIn = m_model.signIn();
    const bool inChat = m_model.inChat();

    // Redrawn only when it changes: refresh() runs for every streamed piece.
    if (m_symbol->property("symbol").toString() != symbol()) {
        m_symbol->setProperty("symbol", symbol());
        m_symbol->setPixmap(
                Symbols::tinted(symbol(), QSize(20, 20), PanelStyle::secondary(palette()), devicePixelRatioF()));
    }
    m_search->setPlaceholderText(placeholder());
    // Differs only when the model changed the query itself. Setting the text while the user types
    // would move the cursor to the end.
    if (m_search->text() != m_model.query())
        m_search->setText(m_model.query());
    m_working->setVisible(m_model.isWorking());

    // An error or a waiting card opens this area even outside a chat; otherwise neither could be
    // seen, as both are inside it.
    const bool showChat = inChat || m_model.error() || !m_model.confirmations().isEmpty();
    m_chat->setVisible(showChat);
    m_chatDivider->setVisible(showChat);
    if (signIn) {
        m_signInLine->setText(signIn->step == FinderModel::SignIn::Step::Email
                                      ? tr("Sign in to search with AI. Type your email address and press Return. "
                                           "Orvane uses your Brevant account.")
                                      : tr("We sent a code to %1. Type it and press Return.").arg(signIn->email));
    }
    m_signInLine->setVisible(bool(signIn));
    m_question->setText(m_model.question());
    m_question->setVisible(!m_model.question().isEmpty());
    m_answer->setVisible(!m_model.answer().isEmpty());
    m_statusText->setFullText(m_model.status().value_or(QString()));
    m_statusRow->setVisible(bool(m_model.status()));
    m_errorText->setText(m_model.error().value_or(QString()));
    m_errorRow->setVisible(bool(m_model.error()));
    m_errorSetup->setVisible(m_model.errorOffersSetup());

    m_heading->setText(m_model.resultsTitle());
    m_heading->setVisible(!m_model.resultsTitle().isEmpty());
    // Shown only on a blank panel. A search that found nothing but has a title keeps its heading
    // and gets no hint.
    m_hint->setVisible(m_model.results().isEmpty() && m_model.resultsTitle().isEmpty() && !inChat);

    refreshFooter();
}

void FinderView::refreshFooter()
{
    // A highlight that names no row any more (its file went to the Trash)
    // offers nothing.
    const bool selected = m_model.selectedItem().has_value();
    const bool inChat = m_model.inChat();
    // A highlighted row outranks the chat: with both, the label says "Open", and "Send" returns
    // once the highlight is gone.
    m_returnLabel->setText(selected ? tr("Open") : inChat ? tr("Send") : tr("Ask AI"));
    m_revealHint->setVisible(selected);
    m_trashHint->setVisible(selected);
    m_newSearchHint->setVisible(inChat);
}

// Moves, shows or hides both overlays from the model's state and the current row rectangles, so
// the list must be laid out before the call. The rename field and the row buttons are placed
// separately and may sit on different rows.
void FinderView::placeRowWidgets()
{
    const QModelIndex renaming = m_results->indexOf(m_model.renaming());
    if (renaming.isValid()) {
        // The frame needs a little more room than the text: a line at (40, 10) of 200 by 16 gives
        // a field at (37, 8) of 203 by 20, whose text starts close to where the name was drawn.
        const QRect line = ResultDelegate::nameLine(m_list->visualRect(renaming), m_list->font());
        // Over the name's own line, hardly taller: the row keeps its look.
        m_renameControls->setGeometry(line.adjusted(-3, -2, 0, 2));
        m_renameControls->setRow(renaming);
        m_renameControls->show();
    } else {
        m_renameControls->hide();
        m_renameControls->setRow({});
    }
    const QModelIndex selected = m_results->indexOf(m_model.selection());
    // The row being renamed gets no buttons, even when it is the highlighted one.
    if (selected.isValid() && selected != renaming) {
        m_rowButtons->setGeometry(ResultDelegate::buttons(m_list->visualRect(selected), m_rowButtons->sizeHint()));
        m_rowButtons->setRow(selected);
        m_rowButtons->show();
    } else {
        m_rowButtons->hide();
        m_rowButtons->setRow({});
    }
}

void FinderView::refreshAnswer()
{
    // Holds because makeChat() stores an AnswerView in this member and nothing else here assigns
    // it.
    auto *answer = static_cast<AnswerView *>(m_answer);
    // An unchanged answer is left alone; going on would scroll to the end again under someone
    // reading further up.
    if (m_renderedAnswer == m_model.answer())
        return;
    m_renderedAnswer = m_model.answer();
    answer->setAnswer(m_renderedAnswer);
    // While it streams, the newest text stays in view.
    answer->verticalScrollBar()->setValue(answer->verticalScrollBar()->maximum());
}

// Shows the first waiting confirmation only. With A and B waiting, A's card is up; once A leaves
// the queue, its card goes and B's is made. Another one added behind A changes nothing on screen,
// and the focus on A's buttons is kept.
void FinderView::refreshCard()
{
    const QList<Confirmation> cards = m_model.confirmations();
    // An empty queue gives a null id, which differs from that of the card on show, so the old card
    // is taken down below.
    const QUuid first = cards.isEmpty() ? QUuid() : cards.first().id;
    if (m_card && m_card->id() == first)
        return;
    if (m_card) {
        // The keyboard goes back to the search field, not to nowhere.
        const bool hadFocus = m_card->isAncestorOf(QApplication::focusWidget());
        // Must come before hide(): hiding a widget that has the focus makes Qt choose the next
        // holder itself.
        if (hadFocus)
            focus(Field::Search);
        m_card->hide();
        m_cardBox->removeWidget(m_card);
        m_card->deleteLater(); // its own button may be what answered it
        m_card = nullptr;
    }
    if (!cards.isEmpty()) {
        m_card = new ConfirmationCard(cards.first(), m_model, m_chat);
        m_cardBox->addWidget(m_card);
        // A new card joins the Tab order where it shows: after Stop, before
        // the results.
        setTabOrder(m_stop, m_card->denyButton());
        setTabOrder(m_card->allowButton(), m_list);
    }
}

void FinderView::scrollToSelection()
{
    const QModelIndex selected = m_results->indexOf(m_model.selection());
    // scrollTo() moves the list only as far as needed, so stepping through rows already in full
    // view does not make it jump.
    if (selected.isValid())
        m_list->scrollTo(selected);
}
