#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <functional>

// One approval card: a change the agent asked for that waits for Allow or
// Deny. Cards cannot be compared; `id` tells them apart.
struct Confirmation {
    QUuid id;       // fresh per card
    QString title;  // the question on the card
    QString detail; // one or more lines under it
    // Hands the answer (true = Allow) to the waiting tool call. FinderModel
    // calls it exactly once, after the card has left `confirmations`; views
    // never call it themselves but go through FinderModel::answerConfirmation.
    std::function<void(bool)> resolve;
};

Q_DECLARE_METATYPE(Confirmation)
