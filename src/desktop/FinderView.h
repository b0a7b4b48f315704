#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class ConfirmationCard;
class DesktopServices;
class ElidedLabel;
class FinderModel;
class PanelActions;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QTextBrowser;
class QTimer;
class QToolButton;
class QVBoxLayout;
class ResultListModel;
class RowControls;
class Spinner;

// The content of the search panel, top to bottom: the search bar, the chat
// area (sign-in prompts, question, streamed answer, status, error, approval
// card), the result list and a footer of key hints. Everything it shows is
// read from the model and redrawn when a model field changes; it writes only
// the query (the search field) and, through the rows, selection and rename.
//
// The result list is a list view over ResultListModel, drawn by
// ResultDelegate. The highlighted row carries the row buttons, the row being
// renamed the rename field: widgets of the list placed over the row. The
// dates are brought up to date when the view is shown and every minute while
// it is visible.
class FinderView : public QWidget {
    Q_OBJECT
public:
    // Which text field has the keyboard focus.
    enum class Field { Search, Rename };

    FinderView(FinderModel &model, DesktopServices &desktop, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    // The rename field while a row's rename is open, else nothing.
    QLineEdit *renameField() const;
    QListView *resultList() const { return m_list; }
    ResultListModel *resultModel() const { return m_results; }
    PanelActions *actions() const { return m_actions; }
    // The buttons on the highlighted row: show, rename, move, trash.
    QList<QToolButton *> rowButtons() const { return m_rowButtonList; }
    // The row's context menu, made for the highlighted row.
    QMenu *rowMenu();
    // The row showing this id, in the list's viewport; empty when none does.
    QRect rowRect(const QString &id) const;
    // The texts the row of this id shows; empty when no row has it.
    QStringList rowTexts(const QString &id) const;
    // Redraws every row's age now, and every minute while the view shows.
    QTimer *dateTimer() const { return m_dateTimer; }
    ConfirmationCard *card() const { return m_card; }

    // What is showing, for the panel and for checks of the view's state.
    QString placeholder() const;
    QString symbol() const;
    QStringList footerHints() const; // "key label" per shown hint, in order
    bool chatShown() const;
    QString centredHint() const; // empty when not shown
    QString heading() const;     // empty when not shown

    // Gives the keyboard focus to the search field (nothing selected) or the
    // open rename field (its base name selected).
    void focus(Field field);
    // How much of a file name a rename selects: up to its last dot.
    static qsizetype baseNameLength(const QString &name);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeSearchBar();
    QWidget *makeChat();
    QWidget *makeResults();
    QWidget *makeFooter();
    QWidget *divider();

    void refresh();
    void placeRowWidgets();
    void refreshAnswer();
    void refreshCard();
    void refreshFooter();
    void scrollToSelection();

    FinderModel &m_model;
    PanelActions *m_actions = nullptr;

    QLabel *m_symbol = nullptr;
    QLineEdit *m_search = nullptr;
    Spinner *m_working = nullptr;

    QWidget *m_chat = nullptr;
    QWidget *m_chatDivider = nullptr;
    QLabel *m_signInLine = nullptr;
    QLabel *m_question = nullptr;
    QTextBrowser *m_answer = nullptr;
    QString m_renderedAnswer;
    QWidget *m_statusRow = nullptr;
    ElidedLabel *m_statusText = nullptr;
    QPushButton *m_stop = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorText = nullptr;
    QPushButton *m_errorSetup = nullptr;
    QVBoxLayout *m_cardBox = nullptr;
    ConfirmationCard *m_card = nullptr;

    QLabel *m_heading = nullptr;
    QListView *m_list = nullptr;
    ResultListModel *m_results = nullptr;
    RowControls *m_rowButtons = nullptr;
    QList<QToolButton *> m_rowButtonList;
    RowControls *m_renameControls = nullptr;
    QLineEdit *m_rename = nullptr;
    QMenu *m_rowMenu = nullptr;
    QTimer *m_dateTimer = nullptr;
    QLabel *m_hint = nullptr;

    QWidget *m_footer = nullptr;
    QList<QWidget *> m_footerHints;
    QLabel *m_returnLabel = nullptr;
    QWidget *m_revealHint = nullptr;
    QWidget *m_trashHint = nullptr;
    QWidget *m_newSearchHint = nullptr;
};
