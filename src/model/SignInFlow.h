#pragma once

#include "agent/AgentServer.h"
#include "model/FinderModel.h"
#include "platform/Cancellation.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Signing in to a configured remote server inside the panel: the e-mail step,
// then the code step. It never asks the waiting question itself: it emits
// signedIn() and the conversation asks.
class SignInFlow : public QObject {
    Q_OBJECT
public:
    explicit SignInFlow(FinderModel &model) : m_model(model) { }

    // Enters the e-mail step with `question` waiting: waitingQuestion,
    // signIn Email, question and answer "", error none, query the last
    // signed-in address, focusRequest + 1.
    void start(const QString &question);

    // Return during sign-in: sends the trimmed query as the address (then the
    // code step, query "") or as the code (then out of sign-in with the
    // waiting question in query, and signedIn()). isWorking is true while the
    // request is in flight; a failure sets error and keeps the step and the
    // typed text. Does nothing for blank input, outside sign-in, or while
    // working.
    void continueWith();

    // Whether an address or code is on its way; Stop leaves such a request
    // alone.
    bool sending() const { return m_request.has_value(); }

    // Signing out: the request in flight, if any, is aborted and its answer,
    // even one already on its way, changes nothing and stores nothing;
    // isWorking false.
    void abandon();

    // Ends the session on the server in the background; the stored session
    // is removed whatever the server answers.
    static void endSession();

signals:
    // The code was accepted; the query holds the question that waited.
    void signedIn();

private:
    QCoro::Task<void> send(FinderModel::SignIn step, AgentServer server, QString input, Cancellation cancel);

    FinderModel &m_model;
    std::optional<Cancellation> m_request;
};
