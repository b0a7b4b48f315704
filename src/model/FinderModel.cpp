/*
 * Stores the panel's state and turns each change into signals. The setters go through assign(),
 * which compares, stores and then has notify() emit the field's signal; appended answer text and
 * the confirmation cards call notify() directly. Whether the panel is in a chat is not stored but
 * worked out from session, isWorking and signIn, so assign() compares it around each store. A
 * changed query also restarts the name search. The operations at the end forward to the units,
 * which write their outcome back through the same setters.
 */
#include "model/FinderModel.h"

#include "model/AppTools.h"
#include "model/Confirmations.h"
#include "model/Conversation.h"
#include "model/NameSearchTask.h"
#include "model/ResultActions.h"
#include "model/SignInFlow.h"

// Members are initialised in the order the header declares them, not in the order written here.
// Conversation must stay declared after the other two units, because its constructor is handed
// references to both.
FinderModel::FinderModel(DesktopServices &desktop, QObject *parent)
        : QObject(parent), m_desktop(desktop), m_nameSearch(std::make_unique<NameSearchTask>(*this)),
          m_signInFlow(std::make_unique<SignInFlow>(*this)),
          m_conversation(std::make_unique<Conversation>(*this, *m_nameSearch, *m_signInFlow))
{ }

FinderModel::~FinderModel()
{
    // The units go while every field they may still touch exists.
    m_conversation.reset();
    // Conversation is already gone here; it holds references to these two units, so neither may be
    // destroyed before it.
    m_signInFlow.reset();
    m_nameSearch.reset();
}

// ---- Observation ----------------------------------------------------------

void FinderModel::notify(Field field)
{
    // There is no default case, so a compiler that checks enum switches can point out a newly
    // added Field that has no signal here.
    switch (field) {
    case Field::Query:
        emit queryChanged();
        break;
    case Field::Results:
        emit resultsChanged();
        break;
    case Field::ResultsTitle:
        emit resultsTitleChanged();
        break;
    case Field::Selection:
        emit selectionChanged();
        break;
    case Field::Question:
        emit questionChanged();
        break;
    case Field::Answer:
        emit answerChanged();
        break;
    case Field::Status:
        emit statusChanged();
        break;
    case Field::IsWorking:
        emit isWorkingChanged();
        break;
    case Field::Error:
        emit errorChanged();
        break;
    case Field::Session:
        emit sessionChanged();
        break;
    case Field::Confirmations:
        emit confirmationsChanged();
        break;
    case Field::Renaming:
        emit renamingChanged();
        break;
    case Field::NewName:
        emit newNameChanged();
        break;
    case Field::FocusRequest:
        emit focusRequestChanged();
        break;
    case Field::SignIn:
        emit signInChanged();
        break;
    }
    emit fieldChanged(field);
}

// The new value is stored before anything is emitted, so listeners read the new state. Example:
// with no session and no sign-in step, setWorking(true) emits isWorkingChanged, fieldChanged and
// then inChatChanged; with a session open, inChat() is true before and after, and the last signal
// is left out.
template <typename T>
void FinderModel::assign(T &slot, const T &value, Field field)
{
    if (slot == value)
        return;
    const bool wasInChat = inChat();
    slot = value;
    notify(field);
    if (inChat() != wasInChat)
        emit inChatChanged();
}

void FinderModel::setQuery(const QString &query)
{
    // assign() makes the same comparison but cannot tell its caller the outcome. Without this
    // check, writing the same text again would clear the selection and restart the search.
    if (m_query == query)
        return;
    assign(m_query, query, Field::Query);
    // restart() reads the text back through query(), so the new value has to be stored first.
    m_nameSearch->restart();
}

void FinderModel::setResults(const QList<FileItem> &results)
{
    assign(m_results, results, Field::Results);
}
void FinderModel::setResultsTitle(const QString &title)
{
    assign(m_resultsTitle, title, Field::ResultsTitle);
}
void FinderModel::setSelection(const std::optional<QString> &id)
{
    assign(m_selection, id, Field::Selection);
}
void FinderModel::setQuestion(const QString &question)
{
    assign(m_question, question, Field::Question);
}
void FinderModel::setAnswer(const QString &answer)
{
    assign(m_answer, answer, Field::Answer);
}
void FinderModel::setStatus(const std::optional<QString> &status)
{
    assign(m_status, status, Field::Status);
}
void FinderModel::setWorking(bool working)
{
    assign(m_isWorking, working, Field::IsWorking);
}
void FinderModel::setError(const std::optional<QString> &error, bool offersSetup)
{
    // Set first: the views read it when the error changes.
    m_errorOffersSetup = error && offersSetup;
    assign(m_error, error, Field::Error);
}
void FinderModel::setSession(const std::optional<QString> &session)
{
    assign(m_session, session, Field::Session);
}
void FinderModel::setRenaming(const std::optional<QString> &id)
{
    assign(m_renaming, id, Field::Renaming);
}
void FinderModel::setNewName(const QString &name)
{
    assign(m_newName, name, Field::NewName);
}
void FinderModel::setFocusRequest(qint64 value)
{
    assign(m_focusRequest, value, Field::FocusRequest);
}
void FinderModel::setSignIn(const std::optional<SignIn> &step)
{
    assign(m_signIn, step, Field::SignIn);
}

// Skips assign() because an empty piece must still notify, and because the answer plays no part in
// inChat(), which therefore cannot flip here.
void FinderModel::appendAnswer(const QString &piece)
{
    m_answer += piece;
    notify(Field::Answer);
}

void FinderModel::addConfirmation(const Confirmation &card)
{
    emit showRequested();
    m_confirmations.append(card);
    notify(Field::Confirmations);
}

// The card leaves the list before the signal, so listeners already see the next card, or an empty
// list. An empty list emits nothing, which lets a caller drain the cards in a loop until it gets
// none.
std::optional<Confirmation> FinderModel::takeConfirmation()
{
    if (m_confirmations.isEmpty())
        return std::nullopt;
    Confirmation card = m_confirmations.takeFirst();
    notify(Field::Confirmations);
    return card;
}

bool FinderModel::inChat() const
{
    // One of the three is enough. A first question has no session yet, so isWorking alone holds
    // the chat open until the session is set.
    return m_session.has_value() || m_isWorking || m_signIn.has_value();
}

qsizetype FinderModel::indexOf(const QString &id) const
{
    for (qsizetype i = 0; i < m_results.size(); ++i) {
        if (m_results.at(i).id() == id)
            return i;
    }
    return -1;
}

std::optional<FileItem> FinderModel::selectedItem() const
{
    if (!m_selection)
        return std::nullopt;
    // The selection is only a path and is not cleared when the results are replaced, so it is
    // looked up again on each call.
    const qsizetype at = indexOf(*m_selection);
    if (at < 0)
        return std::nullopt;
    return m_results.at(at);
}

// ---- Operations -------------------------------------------------------------

void FinderModel::submit()
{
    m_conversation->submit();
}
void FinderModel::ask()
{
    m_conversation->ask();
}
void FinderModel::stop()
{
    m_conversation->stop();
}
void FinderModel::newSearch()
{
    m_conversation->newSearch();
}

// Not a coroutine itself: it passes on the task that AppTools returns, with both arguments moved
// into that call.
QCoro::Task<ToolReply> FinderModel::callTool(QString name, QJsonObject arguments)
{
    return AppTools::call(*this, std::move(name), std::move(arguments));
}
QCoro::Task<bool> FinderModel::confirm(QString title, QString detail)
{
    return Confirmations::confirm(*this, std::move(title), std::move(detail));
}
void FinderModel::answerConfirmation(bool allow)
{
    Confirmations::answer(*this, allow);
}

void FinderModel::moveSelection(int step)
{
    ResultActions::moveSelection(*this, step);
}
void FinderModel::open(const FileItem &item)
{
    ResultActions::open(*this, item);
}

void FinderModel::reveal(const FileItem &item)
{
    ResultActions::reveal(*this, item);
}

void FinderModel::trash(const FileItem &item)
{
    ResultActions::trash(*this, item);
}
void FinderModel::commitRename()
{
    ResultActions::commitRename(*this);
}
void FinderModel::moveToFolder(const FileItem &item, const QUrl &folder)
{
    ResultActions::moveToFolder(*this, item, folder);
}

void FinderModel::startSignIn(const QString &question)
{
    m_signInFlow->start(question);
}
void FinderModel::continueSignIn()
{
    m_signInFlow->continueWith();
}
// The order matters: newSearch() stops a run and resets the state but leaves a sign-in request in
// flight alone, so the flow is told separately before the session is ended.
void FinderModel::signOut()
{
    newSearch();
    m_signInFlow->abandon();
    SignInFlow::endSession();
}
