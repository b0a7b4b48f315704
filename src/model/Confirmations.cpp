/*
 * Ties each approval card to a suspended coroutine: confirm() queues a card whose callback wakes
 * it, and the answering functions take cards out and call that callback.
 */
#include "model/Confirmations.h"

#include "model/FinderModel.h"
#include "platform/Awaiters.h"

QCoro::Task<bool> Confirmations::confirm(FinderModel &model, QString title, QString detail)
{
    Awaiters::OneShot<bool> answer;
    Confirmation card;
    card.id = QUuid::createUuid();
    card.title = std::move(title);
    card.detail = std::move(detail);
    card.resolve = [answer](bool allowed) { answer.wake(allowed); };
    // Queued only once resolve is set, since answering calls it unchecked.
    model.addConfirmation(card);
    const bool allowed = co_await answer;
    co_return allowed;
}

void Confirmations::answer(FinderModel &model, bool allow)
{
    if (const auto card = model.takeConfirmation())
        card->resolve(allow);
}

void Confirmations::refuseAll(FinderModel &model)
{
    while (const auto card = model.takeConfirmation())
        card->resolve(false);
}
