#pragma once

#include "agent/FinderAgent.h"
#include "model/Confirmation.h"
#include "model/FileItem.h"
#include "platform/Cancellation.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

struct AgentServer;
class DesktopServices;

// The one state object behind the search panel.
//
// The panel, the views and the snapshot mode read its fields and call its
// operations; they keep no search state of their own. It is confined to the
// main thread: every call, every field access and every task it starts runs
// there, so it needs no lock.
//
// Observation: every observed field has a getter, a setter and a
// `<field>Changed()` signal, and each change also emits
// `fieldChanged(Field)` right after the field's own signal, so a single
// connection (or QSignalSpy) sees every change in order. Setting a field to
// the value it holds stores it and emits nothing. `confirmations` is changed
// only by the model and signals on every change. Operations change fields in
// a fixed order that views may rely on (documented with each operation);
// `inChatChanged()` follows whichever change flipped `inChat`.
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

    // What a batch of file changes did: the paths changed (new paths for a
    // move, old ones for the Trash) and one "name: reason" line per failure.
    struct Changes {
        QStringList done;
        QStringList failed;
    };

    // `desktop` must outlive the model.
    explicit FinderModel(DesktopServices &desktop, QObject *parent = nullptr);
    ~FinderModel() override;

    // ---- Observed fields ------------------------------------------------
    // Views write only `query` (the search field), `selection`, `renaming`
    // and `newName` (the rows), and `focusRequest` / `selection` / `renaming`
    // from the panel's keys; the other setters exist for the model itself,
    // the snapshot mode and tests.

    // The search field's text; during sign-in the address or code being
    // typed. Setting a different value runs the instant name search at once:
    // it clears `selection`; outside a chat, after a 120 ms pause that the
    // next keystroke cancels, it replaces `results` and `resultsTitle` with
    // up to 50 name matches, newest first ("File names", or
    // "No file names match. Press Return to ask AI."). A blank query empties
    // both at once.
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
    // Each streamed piece notifies `answer`, even an empty one.
    QString question() const { return m_question; }
    void setQuestion(const QString &question);
    QString answer() const { return m_answer; }
    void setAnswer(const QString &answer);
    // What the running agent is doing, in one line.
    std::optional<QString> status() const { return m_status; }
    void setStatus(const std::optional<QString> &status);
    // True while an agent run or a sign-in request is in flight.
    bool isWorking() const { return m_isWorking; }
    void setWorking(bool working);
    // One user-facing error line.
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString> &error);
    // The agents-server thread of the conversation; a question continues it.
    std::optional<QString> session() const { return m_session; }
    void setSession(const std::optional<QString> &session);
    // Approval cards waiting for the user, oldest first. Views show the first
    // and answer it with answerConfirmation().
    QList<Confirmation> confirmations() const { return m_confirmations; }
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
    // The current sign-in step; none when not signing in.
    std::optional<SignIn> signIn() const { return m_signIn; }
    void setSignIn(const std::optional<SignIn> &step);

    // True when a thread is open, a run or request is in flight, or a
    // sign-in step is showing. While it is, typing runs no name search.
    bool inChat() const;

    // ---- Plain fields (not observed) ------------------------------------

    // The question to ask once sign-in has succeeded.
    std::optional<QString> waitingQuestion() const { return m_waitingQuestion; }

    // ---- Asking the agent -----------------------------------------------

    // Return in the search field: opens the highlighted row in its default
    // application; else, outside sign-in, ask(); else continueSignIn().
    void submit();
    // Asks the agent the trimmed query. Does nothing when it is blank or a
    // run is going. With a configured remote server the stored session is
    // read from the keyring first, so what follows happens a moment later
    // (not within this call); without a session it starts sign-in instead
    // (startSignIn(question)). Otherwise, in this
    // order: isWorking true, question, answer "", error none, status
    // "Starting the search", query "" (which clears selection); then the run
    // streams into answer / status / session and the tools' fields, and ends
    // with isWorking false, then status none (plus error on a failure, or
    // session none and the e-mail step when the server rejected the session).
    void ask();
    // Stops the running turn: isWorking false, status none, then every
    // pending card is taken out and refused, oldest first. The run's late
    // events, tool calls and failure change nothing; its network request is
    // aborted and any program its local tools run is stopped. Keeps question,
    // answer, error, session and the results. A question still waiting for
    // the stored session (see ask()) is dropped; otherwise, when not working,
    // it does nothing.
    void stop();
    // Back to an empty name search from any mode: stop(), then signIn,
    // waitingQuestion and session none, question and answer "", error none,
    // results empty, resultsTitle "", renaming none, query "", selection none,
    // and focusRequest + 1. A sign-in request in flight is not cancelled.
    void newSearch();

    // ---- The agent's app tools and the approval cards --------------------

    // Answers one app-tool call of the current run: show_results,
    // rename_file, move_files, trash_files, or an unknown name. Never
    // fails; refusals and bad arguments are answers. Files change only after
    // the user allowed the card.
    QCoro::Task<ToolReply> callTool(QString name, QJsonObject arguments);
    // Emits showRequested(), appends a card and waits, without a time limit,
    // for its answer (true = allowed). Only answerConfirmation() or stop()
    // end it.
    QCoro::Task<bool> confirm(QString title, QString detail);
    // The card's Allow / Deny: takes the oldest card out and hands it the
    // answer. Does nothing without a card.
    void answerConfirmation(bool allow);

    // The file changes behind the tools and the user's own actions. Each
    // file is tried in order, a failure does not stop the rest, and the
    // result list follows: a moved file's row gets its new URL (replace()),
    // a trashed file's rows are removed.
    Changes moveFiles(const QList<QUrl> &urls, const QUrl &folder);
    Changes trashFiles(const QList<QUrl> &urls);
    // The row of `from` (the first with that id) now shows `to`, at the same
    // place, with its note and a fresh modification date; the highlight
    // follows it. Nothing when no row has that id.
    void replace(const QUrl &from, const QUrl &to);

    // ---- Actions on results ---------------------------------------------

    // Moves the highlight by `step` (1 down, -1 up) without wrapping: above
    // the first row it clears, past the last row it stays. With no highlight
    // (or a stale one), down highlights the first row and up does nothing.
    void moveSelection(int step);
    // Moves the item to the Trash; its row goes away. A failure sets error
    // to "name: reason".
    void trash(const FileItem &item);
    // Applies the open rename (renaming / newName) to the disk and the row;
    // a refusal or failure goes to error. The rename closes in every case:
    // renaming none, then focusRequest + 1.
    void commitRename();
    // Moves the item into `folder` (the one the user chose in the view's
    // folder chooser); the row follows the file. Failures go to error.
    void moveToFolder(const FileItem &item, const QUrl &folder);

    // ---- Sign-in --------------------------------------------------------

    // Enters the e-mail step with `question` waiting: waitingQuestion,
    // signIn Email, question and answer "", error none, query the last
    // signed-in address, focusRequest + 1.
    void startSignIn(const QString &question);
    // Return during sign-in: sends the trimmed query as the address (then the
    // code step, query "") or as the code (then out of sign-in, the waiting
    // question in query and asked at once). isWorking is true while the
    // request is in flight; a failure sets error and keeps the step and the
    // typed text. Does nothing for blank input, outside sign-in, or while
    // working.
    void continueSignIn();
    // newSearch(), then ends the session on the server in the background;
    // the stored session is removed whatever the server answers.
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

private:
    void notify(Field field);
    template <typename T>
    void assign(T &slot, const T &value, Field field);
    void searchNames();
    QCoro::Task<void> runNameSearch(QString text, Cancellation cancel);
    QCoro::Task<void> askWhenSignedIn(QString question, Cancellation cancel);
    void startRun(const QString &question);
    QCoro::Task<void> run(QString question, std::optional<QString> resume, QUuid turn, Cancellation cancel);
    void handle(const FinderAgent::Event &event);
    QCoro::Task<void> signInStep(SignIn step, AgentServer server, QString input);
    QUrl normalize(const QString &path) const;
    ToolReply showResults(const QJsonObject &arguments);
    QCoro::Task<ToolReply> renameFile(const QJsonObject &arguments);
    QCoro::Task<ToolReply> moveFilesTool(const QJsonObject &arguments);
    QCoro::Task<ToolReply> trashFilesTool(const QJsonObject &arguments);
    void bumpFocus();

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
    std::optional<QString> m_session;
    QList<Confirmation> m_confirmations;
    std::optional<QString> m_renaming;
    QString m_newName;
    qint64 m_focusRequest = 0;
    std::optional<SignIn> m_signIn;

    std::optional<QString> m_waitingQuestion;
    std::optional<Cancellation> m_spotlightTask;
    std::optional<Cancellation> m_chatTask;
    // The stored-session check that ask() awaits before a run can start.
    std::optional<Cancellation> m_pendingAsk;
    QUuid m_turn = QUuid::createUuid();
};
