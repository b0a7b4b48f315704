#pragma once

#include "model/Confirmation.h"
#include "model/FileItem.h"
#include "tools/AppTool.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class Conversation;
class DesktopServices;
class NameSearchTask;
class SignInFlow;

// The one state object behind the search panel.
//
// The panel, the views and the snapshot mode read its fields and call its
// operations; they keep no search state of their own. It is confined to the
// main thread: every call, every field access and every task it starts runs
// there, so it needs no lock.
//
// The work behind the operations lives in units of its own (see
// CONTRIBUTING.md): NameSearchTask, Conversation, SignInFlow, and the
// stateless AppTools, Confirmations and ResultActions. The model owns them;
// its operations only hand over to them, and they change the state through
// the setters below. A unit never calls one of these operations back.
//
// Observation: every observed field has a getter, a setter and a
// `<field>Changed()` signal, and each change also emits
// `fieldChanged(Field)` right after the field's own signal, so a single
// connection (or QSignalSpy) sees every change in order. Setting a field to
// the value it holds stores it and emits nothing. `confirmations` changes
// only through addConfirmation() and takeConfirmation() and signals on every
// change. Operations change fields in a fixed order that views may rely on
// (documented with each unit); `inChatChanged()` follows whichever change
// flipped `inChat`.
//
// Modes, as they follow from the fields:
//   name search   inChat() false          typing searches names; Return opens
//                                          the highlighted row, else asks
//   running       isWorking, no signIn    typing only clears the highlight;
//                                          Return opens the highlighted row
//   conversation  session, no signIn      Return opens the highlighted row,
//                                          else asks a follow-up
//   sign-in       signIn set              Return sends the address or code
class FinderModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QList<FileItem> results READ results WRITE setResults NOTIFY resultsChanged)
    Q_PROPERTY(QString resultsTitle READ resultsTitle WRITE setResultsTitle NOTIFY resultsTitleChanged)
    Q_PROPERTY(std::optional<QString> selection READ selection WRITE setSelection NOTIFY selectionChanged)
    Q_PROPERTY(QString question READ question WRITE setQuestion NOTIFY questionChanged)
    Q_PROPERTY(QString answer READ answer WRITE setAnswer NOTIFY answerChanged)
    Q_PROPERTY(std::optional<QString> status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(bool isWorking READ isWorking WRITE setWorking NOTIFY isWorkingChanged)
    Q_PROPERTY(std::optional<QString> error READ error WRITE setError NOTIFY errorChanged)
    Q_PROPERTY(std::optional<QString> session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(QList<Confirmation> confirmations READ confirmations NOTIFY confirmationsChanged)
    Q_PROPERTY(std::optional<QString> renaming READ renaming WRITE setRenaming NOTIFY renamingChanged)
    Q_PROPERTY(QString newName READ newName WRITE setNewName NOTIFY newNameChanged)
    Q_PROPERTY(qint64 focusRequest READ focusRequest WRITE setFocusRequest NOTIFY focusRequestChanged)
    Q_PROPERTY(bool inChat READ inChat NOTIFY inChatChanged)

public:
    // A sign-in step: the user types an e-mail address, then the code that
    // was mailed to it. Compared by step and address.
    struct SignIn {
        enum class Step { Email, Code };
        Step step = Step::Email;
        QString email; // Code: the address the code went to; empty for Email

        static SignIn enterEmail() { return {Step::Email, {}}; }
        static SignIn enterCode(QString address) { return {Step::Code, std::move(address)}; }
        friend bool operator==(const SignIn &, const SignIn &) = default;
    };

    // The observed fields, in declaration order.
    enum class Field {
        Query,
        Results,
        ResultsTitle,
        Selection,
        Question,
        Answer,
        Status,
        IsWorking,
        Error,
        Session,
        Confirmations,
        Renaming,
        NewName,
        FocusRequest,
        SignIn,
    };
    Q_ENUM(Field)

    // `desktop` must outlive the model.
    explicit FinderModel(DesktopServices &desktop, QObject *parent = nullptr);
    ~FinderModel() override;

    DesktopServices &desktop() const { return m_desktop; }

    // ---- Observed fields ------------------------------------------------
    // Views write only `query` (the search field), `selection`, `renaming`
    // and `newName` (the rows), and `focusRequest` / `selection` / `renaming`
    // from the panel's keys; the other setters exist for the units, the
    // snapshot mode and tests.

    // The search field's text; during sign-in the address or code being
    // typed. Setting a different value runs the instant name search
    // (NameSearchTask::restart) right after the change is announced.
    QString query() const { return m_query; }
    void setQuery(const QString &query);

    QList<FileItem> results() const { return m_results; }
    void setResults(const QList<FileItem> &results);
    QString resultsTitle() const { return m_resultsTitle; }
    void setResultsTitle(const QString &title);
    // The id (path) of the highlighted row; may name no row after the list
    // changed (a stale highlight), which every reader treats as none.
    std::optional<QString> selection() const { return m_selection; }
    void setSelection(const std::optional<QString> &id);
    // The question of the current or last agent run and its streamed answer.
    QString question() const { return m_question; }
    void setQuestion(const QString &question);
    QString answer() const { return m_answer; }
    void setAnswer(const QString &answer);
    // Adds a streamed piece to the answer; notifies even for an empty piece,
    // since views scroll on it.
    void appendAnswer(const QString &piece);
    // What the running agent is doing, in one line.
    std::optional<QString> status() const { return m_status; }
    void setStatus(const std::optional<QString> &status);
    // True while an agent run or a sign-in request is in flight.
    bool isWorking() const { return m_isWorking; }
    void setWorking(bool working);
    // One user-facing error line; `offersSetup` when Preferences can mend it
    // (the model of the agents server is not set up).
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString> &error, bool offersSetup = false);
    bool errorOffersSetup() const { return m_errorOffersSetup; }
    // The user asked to mend the error in Preferences.
    void openSetup() { emit setupRequested(); }
    // The agents-server thread of the conversation; a question continues it.
    std::optional<QString> session() const { return m_session; }
    void setSession(const std::optional<QString> &session);
    // Approval cards waiting for the user, oldest first. Views show the first
    // and answer it with answerConfirmation().
    QList<Confirmation> confirmations() const { return m_confirmations; }
    // Emits showRequested(), then appends the card.
    void addConfirmation(const Confirmation &card);
    // Takes the oldest card out; none when there is none.
    std::optional<Confirmation> takeConfirmation();
    // The id (path) of the row whose name is being edited, and the edited
    // text. A row opens a rename by setting selection, newName (the current
    // name) and renaming, in that order.
    std::optional<QString> renaming() const { return m_renaming; }
    void setRenaming(const std::optional<QString> &id);
    QString newName() const { return m_newName; }
    void setNewName(const QString &name);
    // Each increase asks the search view to focus the search field.
    qint64 focusRequest() const { return m_focusRequest; }
    void setFocusRequest(qint64 value);
    void requestFocus() { setFocusRequest(m_focusRequest + 1); }
    // The current sign-in step; none when not signing in.
    std::optional<SignIn> signIn() const { return m_signIn; }
    void setSignIn(const std::optional<SignIn> &step);

    // True when a thread is open, a run or request is in flight, or a
    // sign-in step is showing. While it is, typing runs no name search.
    bool inChat() const;

    // ---- Plain fields and lookups (not observed) -------------------------

    // The question to ask once sign-in has succeeded.
    std::optional<QString> waitingQuestion() const { return m_waitingQuestion; }
    void setWaitingQuestion(const std::optional<QString> &question) { m_waitingQuestion = question; }

    // The position of the first row with this id; -1 when none has it.
    qsizetype indexOf(const QString &id) const;
    // The highlighted row; none when nothing is highlighted or the highlight
    // is stale.
    std::optional<FileItem> selectedItem() const;

    // ---- Operations: entries into the units -----------------------------

    // Conversation: Return, a question, Stop, New Search.
    void submit();
    void ask();
    void stop();
    void newSearch();

    // AppTools and Confirmations: the agent's app tools and their cards.
    QCoro::Task<ToolReply> callTool(QString name, QJsonObject arguments);
    QCoro::Task<bool> confirm(QString title, QString detail);
    void answerConfirmation(bool allow);

    // ResultActions: what the user does to the rows.
    void moveSelection(int step);
    void open(const FileItem &item);
    void reveal(const FileItem &item);
    void trash(const FileItem &item);
    void commitRename();
    void moveToFolder(const FileItem &item, const QUrl &folder);

    // SignInFlow: the e-mail and code steps, and signing out (after a new
    // search).
    void startSignIn(const QString &question);
    void continueSignIn();
    void signOut();

signals:
    void queryChanged();
    void resultsChanged();
    void resultsTitleChanged();
    void selectionChanged();
    void questionChanged();
    void answerChanged();
    void statusChanged();
    void isWorkingChanged();
    void errorChanged();
    void sessionChanged();
    void confirmationsChanged();
    void renamingChanged();
    void newNameChanged();
    void focusRequestChanged();
    void signInChanged();
    // After every field's own signal, in the same order.
    void fieldChanged(FinderModel::Field field);
    void inChatChanged();
    // Asks the application to bring the panel to the front: an approval card
    // is about to be added.
    void showRequested();
    void setupRequested();

private:
    void notify(Field field);
    template <typename T>
    void assign(T &slot, const T &value, Field field);

    DesktopServices &m_desktop;

    QString m_query;
    QList<FileItem> m_results;
    QString m_resultsTitle;
    std::optional<QString> m_selection;
    QString m_question;
    QString m_answer;
    std::optional<QString> m_status;
    bool m_isWorking = false;
    std::optional<QString> m_error;
    bool m_errorOffersSetup = false;
    std::optional<QString> m_session;
    QList<Confirmation> m_confirmations;
    std::optional<QString> m_renaming;
    QString m_newName;
    qint64 m_focusRequest = 0;
    std::optional<SignIn> m_signIn;

    std::optional<QString> m_waitingQuestion;

    // Declared last: they go first, while the fields they change still exist.
    std::unique_ptr<NameSearchTask> m_nameSearch;
    std::unique_ptr<SignInFlow> m_signInFlow;
    std::unique_ptr<Conversation> m_conversation;
};
