#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class ConfirmationCard;
class DesktopServices;
class ElidedLabel;
class FinderModel;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTextBrowser;
class QVBoxLayout;
class ResultRow;
class Spinner;

// The content of the search panel, top to bottom: the search bar, the chat
// area (sign-in prompts, question, streamed answer, status, error, approval
// card), the result list and a footer of key hints. Everything it shows is
// read from the model and redrawn when a model field changes; it writes only
// the query (the search field) and, through the rows, selection and rename.
class FinderView : public QWidget {
    Q_OBJECT
public:
    // Which text field has the keyboard focus.
    enum class Field { Search, Rename };

    FinderView(FinderModel &model, DesktopServices &desktop, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    // The open rename field, if any row has one.
    QLineEdit *renameField() const;
    QList<ResultRow *> rows() const { return m_rows; }
    ResultRow *row(const QString &id) const;
    ConfirmationCard *card() const { return m_card; }

    // What is showing, for the panel and for checks of the view's state.
    QString placeholder() const;
    QString symbol() const;
    QStringList footerHints() const; // "key label" per shown hint, in order
    bool chatShown() const;
    QString centredHint() const; // empty when not shown
    QString heading() const;     // empty when not shown

    // Gives the keyboard focus to the search field or the open rename field.
    void focus(Field field);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makeSearchBar();
    QWidget *makeChat();
    QWidget *makeResults();
    QWidget *makeFooter();
    QWidget *divider();

    void refresh();
    void rebuildRows();
    void refreshRows();
    void refreshAnswer();
    void refreshCard();
    void refreshFooter();
    void scrollToSelection();

    FinderModel &m_model;
    DesktopServices &m_desktop;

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
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorText = nullptr;
    QVBoxLayout *m_cardBox = nullptr;
    ConfirmationCard *m_card = nullptr;

    QScrollArea *m_scroll = nullptr;
    QVBoxLayout *m_list = nullptr;
    QLabel *m_heading = nullptr;
    QLabel *m_hint = nullptr;
    QList<ResultRow *> m_rows;

    QWidget *m_footer = nullptr;
    QList<QWidget *> m_footerHints;
    QLabel *m_returnLabel = nullptr;
    QWidget *m_revealHint = nullptr;
    QWidget *m_trashHint = nullptr;
    QWidget *m_newSearchHint = nullptr;
};
