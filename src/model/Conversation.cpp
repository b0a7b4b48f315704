#include "model/Conversation.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "model/AppTools.h"
#include "model/Confirmations.h"
#include "model/DesktopServices.h"
#include "model/FinderModel.h"
#include "model/ModelTexts.h"
#include "model/NameSearchTask.h"
#include "model/ResultActions.h"
#include "model/SignInFlow.h"
#include "platform/FinderError.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>

namespace {

// Hands an app-tool call to the model while its run is current; a stale
// call is answered without touching anything.
QCoro::Task<ToolReply> bridgeTool(QPointer<Conversation> conversation, FinderModel *model, QUuid turn,
                                  std::function<QUuid()> currentTurn, QString name, QJsonObject arguments)
{
    if (!conversation || currentTurn() != turn)
        co_return ToolReply{ModelTexts::stoppedReply, true};
    // Awaited into a named value: g++ 12 mishandles temporaries inside a
    // co_return co_await expression.
    ToolReply reply = co_await AppTools::call(*model, std::move(name), std::move(arguments));
    co_return reply;
}

} // namespace

Conversation::Conversation(FinderModel &model, NameSearchTask &nameSearch, SignInFlow &signIn)
        : m_model(model), m_nameSearch(nameSearch), m_signIn(signIn)
{
    connect(&m_signIn, &SignInFlow::signedIn, this, &Conversation::ask);
}

Conversation::~Conversation()
{
    // Work still under way notices it through its weak reference and stops.
    if (m_run)
        m_run->cancel();
    if (m_pendingAsk)
        m_pendingAsk->cancel();
}

void Conversation::submit()
{
    if (const auto item = m_model.selectedItem()) {
        ResultActions::open(m_model, *item);
        return;
    }
    if (!m_model.signIn())
        ask();
    else
        m_signIn.continueWith();
}

void Conversation::ask()
{
    const QString question = m_model.query().trimmed();
    if (question.isEmpty() || m_model.isWorking() || m_pendingAsk)
        return;
    m_nameSearch.cancel();
    if (!AgentServer::fromConfig().server) {
        startRun(question); // the local server needs no sign-in
        return;
    }
    // The session lives in the keyring, which answers asynchronously. The
    // question is under way from Return on: the panel shows it working with
    // Stop, a second Return is refused, and typing meanwhile searches no names.
    Cancellation cancel;
    m_pendingAsk = cancel;
    m_model.setWorking(true);
    m_model.setStatus(tr("Starting the search"));
    askWhenSignedIn(question, cancel);
}

QCoro::Task<void> Conversation::askWhenSignedIn(QString question, Cancellation cancel)
{
    QPointer<Conversation> self(this);
    std::optional<QString> token;
    try {
        token = co_await Account::token();
    } catch (...) {
        token.reset(); // an unreadable keyring is the same as no session
    }
    if (!self || cancel.isCancelled())
        co_return;
    m_pendingAsk.reset();
    if (!token) {
        m_model.setWorking(false);
        m_model.setStatus(std::nullopt);
        m_signIn.start(question);
    } else {
        startRun(question);
    }
}

void Conversation::startRun(const QString &question)
{
    m_turn = QUuid::createUuid();
    m_model.setWorking(true);
    m_model.setQuestion(question);
    m_model.setAnswer(QString());
    m_model.setError(std::nullopt);
    m_model.setStatus(tr("Starting the search"));
    // Text typed while the stored session was being read is a new entry of
    // the user's, not the question: it stays.
    if (m_model.query().trimmed() == question)
        m_model.setQuery(QString());
    Cancellation cancel;
    m_run = cancel;
    run(question, m_model.session(), m_turn, cancel);
}

QCoro::Task<void> Conversation::run(QString question, std::optional<QString> resume, QUuid turn, Cancellation cancel)
{
    QPointer<Conversation> self(this);
    const auto current = [self, turn] { return self && self->m_turn == turn; };

    // The bridges hold the conversation weakly and drop whatever arrives for
    // a run that is no longer current.
    CallTool callTool = [self, model = &m_model, turn](QString name, QJsonObject arguments) {
        return bridgeTool(
                self, model, turn, [self] { return self ? self->m_turn : QUuid(); }, std::move(name),
                std::move(arguments));
    };
    FinderAgent::Emit emitEvent = [self, turn](const FinderAgent::Event &event) {
        if (self && self->m_turn == turn)
            self->handle(event);
    };

    std::exception_ptr failure;
    try {
        co_await FinderAgent::send(question, resume, std::move(callTool), std::move(emitEvent), cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    m_run.reset();
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled &) {
        } catch (const SignInRequired &) {
            m_model.setSession(std::nullopt);
            m_signIn.start(question);
        } catch (const ModelSetupRequired &e) {
            m_model.setError(e.message, true);
        } catch (...) {
            m_model.setError(ModelTexts::describeFailure(failure));
        }
    }
    m_model.setWorking(false);
    m_model.setStatus(std::nullopt);
}

void Conversation::handle(const FinderAgent::Event &event)
{
    switch (event.kind) {
    case FinderAgent::Event::Kind::Session:
        m_model.setSession(event.value);
        break;
    case FinderAgent::Event::Kind::Text:
        m_model.appendAnswer(event.value);
        m_model.setStatus(std::nullopt);
        break;
    case FinderAgent::Event::Kind::Status:
        m_model.setStatus(event.value);
        break;
    }
}

void Conversation::stop()
{
    // A question still waiting for the stored session is part of the turn.
    if (m_pendingAsk) {
        m_pendingAsk->cancel();
        m_pendingAsk.reset();
    }
    // A sign-in request is no run: it keeps its state until it answers, and
    // a second Return meanwhile stays refused.
    if (!m_model.isWorking() || m_signIn.sending())
        return;
    m_turn = QUuid::createUuid();
    if (m_run) {
        m_run->cancel();
        m_run.reset();
    }
    m_model.setWorking(false);
    m_model.setStatus(std::nullopt);
    Confirmations::refuseAll(m_model);
}

void Conversation::newSearch()
{
    stop();
    m_model.setSignIn(std::nullopt);
    m_model.setWaitingQuestion(std::nullopt);
    m_model.setSession(std::nullopt);
    m_model.setQuestion(QString());
    m_model.setAnswer(QString());
    m_model.setError(std::nullopt);
    m_model.setResults({});
    m_model.setResultsTitle(QString());
    m_model.setRenaming(std::nullopt);
    m_model.setQuery(QString());
    m_model.setSelection(std::nullopt);
    m_model.requestFocus();
}
