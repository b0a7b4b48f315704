#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class FinderModel;

// The approval cards: a change the agent asked for waits in the model's
// `confirmations` until the user allows or denies it.
namespace Confirmations {

// Brings the panel forward (showRequested), appends a card and waits,
// without a time limit, for its answer (true = allowed). Only answer() or
// refuseAll() end the wait; the waiting coroutine resumes from the event
// loop, after the call that answered has returned.
QCoro::Task<bool> confirm(FinderModel &model, QString title, QString detail);

// The card's Allow / Deny: takes the oldest card out and hands it the answer.
// Does nothing without a card.
void answer(FinderModel &model, bool allow);

// Takes every card out, oldest first, refusing each as it leaves.
void refuseAll(FinderModel &model);

} // namespace Confirmations
