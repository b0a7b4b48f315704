/*
 * Moves the model through sign-in: start() opens the e-mail step, and continueWith() launches
 * send(), whose success leads to the code step or out of sign-in. m_request marks the request in
 * flight and shares its cancellation with send(), which is how abandon() reaches it.
 */
#include "model/SignInFlow.h"

#include "agent/Account.h"
#include "model/ModelTexts.h"

#include <QPointer>

#include <exception>

void SignInFlow::start(const QString &question)
{
    m_model.setWaitingQuestion(question);
    m_model.setSignIn(FinderModel::SignIn::enterEmail());
    m_model.setQuestion(QString());
    m_model.setAnswer(QString());
    m_model.setError(std::nullopt);
    m_model.setQuery(Account::email().value_or(QString()));
    m_model.requestFocus();
}

void SignInFlow::continueWith()
{
    const QString input = m_model.query().trimmed();
    const auto step = m_model.signIn();
    if (!step || input.isEmpty() || m_model.isWorking())
        return;
    // Built before any state changes, so an exception here would not leave isWorking set.
    AgentServer server = AgentServer::fromConfig();
    m_model.setWorking(true);
    m_model.setError(std::nullopt);
    Cancellation cancel;
    m_request = cancel;
    send(*step, std::move(server), input, cancel);
}

void SignInFlow::abandon()
{
    if (!m_request)
        return;
    m_request->cancel();
    m_request.reset();
    m_model.setWorking(false);
}

QCoro::Task<void> SignInFlow::send(FinderModel::SignIn step, AgentServer server, QString input, Cancellation cancel)
{
    QPointer<SignInFlow> self(this);
    std::exception_ptr failure;
    try {
        if (step.step == FinderModel::SignIn::Step::Email)
            co_await server.sendCode(input, cancel);
        else
            co_await server.signIn(step.email, input, cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    // The flow may have been destroyed during the wait, so `self` is tested before any member is
    // touched. After abandon(), m_request may already belong to a newer request and must not be
    // reset here.
    if (!self || cancel.isCancelled())
        co_return;
    m_request.reset();
    FinderModel &model = m_model;
    const bool signedInNow = !failure && step.step == FinderModel::SignIn::Step::Code;
    if (failure) {
        model.setError(ModelTexts::describeFailure(failure));
    } else if (step.step == FinderModel::SignIn::Step::Email) {
        model.setSignIn(FinderModel::SignIn::enterCode(input));
        model.setQuery(QString());
    } else {
        model.setSignIn(std::nullopt);
        model.setQuery(model.waitingQuestion().value_or(QString()));
        model.setWaitingQuestion(std::nullopt);
    }
    model.setWorking(false);
    model.requestFocus();
    // Emitted last, so that listeners find the waiting question in the query and isWorking false.
    if (signedInNow)
        emit signedIn();
}

void SignInFlow::endSession()
{
    // The server is a parameter and not a capture: parameters live in the coroutine's frame, while
    // captures would go with the temporary lambda at the first suspension.
    [](AgentServer server) -> QCoro::Task<void> {
        try {
            co_await server.signOut();
        } catch (...) {
            // Nothing to show: the session is removed locally in any case.
        }
    }(AgentServer::fromConfig());
}
