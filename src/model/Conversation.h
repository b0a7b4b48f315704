#pragma once

#include "agent/FinderAgent.h"
#include "platform/Cancellation.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class FinderModel;
class NameSearchTask;
class SignInFlow;

// The conversation with the agent: questions, follow-ups in the same
// thread, Stop and New Search. A run's events and app-tool calls reach the
// model only while the run is current: every new run and every stop changes
// the turn, and whatever arrives for an older turn is dropped.
class Conversation : public QObject {
    Q_OBJECT
public:
    Conversation(FinderModel &model, NameSearchTask &nameSearch, SignInFlow &signIn);
    ~Conversation() override;

    // Return in the search field: opens the highlighted row in its default
    // application; else, outside sign-in, ask(); else the sign-in step.
    void submit();

    // Asks the agent the trimmed query. Does nothing when it is blank or a
    // run is going. With a configured remote server the stored session is
    // read from the keyring first, so what follows happens a moment later
    // (not within this call); without a session it starts sign-in instead.
    // Otherwise, in this order: isWorking true, question, answer "", error
    // none, status "Starting the search", query "" (which clears selection);
    // then the run streams into answer / status / session and the tools'
    // fields, and ends with isWorking false, then status none (plus error on
    // a failure, or session none and the e-mail step when the server asked
    // for sign-in).
    void ask();

    // Stops the running turn: isWorking false, status none, then every
    // pending card is taken out and refused, oldest first. The run's late
    // events, tool calls and failure change nothing; its network request is
    // aborted and any program its local tools run is stopped. Keeps question,
    // answer, error, session and the results. A question still waiting for
    // the stored session is dropped; otherwise, when not working, it does
    // nothing.
    void stop();

    // Back to an empty name search from any mode: stop(), then signIn,
    // waitingQuestion and session none, question and answer "", error none,
    // results empty, resultsTitle "", renaming none, query "", selection
    // none, and focusRequest + 1. A sign-in request in flight is not
    // cancelled.
    void newSearch();

private:
    QCoro::Task<void> askWhenSignedIn(QString question, Cancellation cancel);
    void startRun(const QString &question);
    QCoro::Task<void> run(QString question, std::optional<QString> resume, QUuid turn, Cancellation cancel);
    void handle(const FinderAgent::Event &event);

    FinderModel &m_model;
    NameSearchTask &m_nameSearch;
    SignInFlow &m_signIn;

    std::optional<Cancellation> m_run;
    // The stored-session check that ask() awaits before a run can start.
    std::optional<Cancellation> m_pendingAsk;
    QUuid m_turn = QUuid::createUuid();
};
