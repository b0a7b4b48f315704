#pragma once

#include "platform/Cancellation.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>

#include <optional>
#include <sys/resource.h>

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
// The data segment (heap and private mappings) of every started program.
inline constexpr rlim_t memoryLimit = rlim_t(1) << 30;

// Never fails and never blocks the calling thread. The program runs in a
// session of its own, with the memory limit and TMPDIR set to a private
// folder that is removed when the run ends. `environment`, when given,
// replaces the rest of the child's environment; `errors` merges standard error into
// the output (else it goes to the null device). `limit` exists for tests.
QCoro::Task<Result> run(QString executable, QStringList arguments, QString workingFolder,
                        std::optional<QMap<QString, QString>> environment, bool errors, Cancellation cancel = {},
                        std::chrono::milliseconds limit = timeLimit);

} // namespace Runner
