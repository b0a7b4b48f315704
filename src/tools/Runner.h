#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Starts one external program for the agent's local tools and guarantees the
// run ends: time limit, output cap, or the caller's cancellation.
namespace Runner {

struct Result {
    QByteArray data;             // at most `outputCap` bytes
    std::optional<int> exitCode; // absent when ended by a signal; 127 when it could not start
    bool timedOut = false;
    bool cut = false;
};

inline constexpr qsizetype outputCap = 200'000;
inline constexpr std::chrono::seconds timeLimit{30};

// Never fails and never blocks the calling thread. `environment`, when given,
// replaces the child's whole environment; `errors` merges standard error into
// the output (else it goes to the null device). `limit` exists for tests.
QCoro::Task<Result> run(QString executable, QStringList arguments, QString workingFolder,
                        std::optional<QMap<QString, QString>> environment, bool errors, Cancellation cancel = {},
                        std::chrono::milliseconds limit = timeLimit);

} // namespace Runner
