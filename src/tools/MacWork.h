#pragma once

#include "platform/Cancellation.h"
#include "tools/AppTool.h"
#include "tools/Runner.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

// The agent's local tools: what it may do on this machine without asking.
// Every request is untrusted input; no outcome is a failure towards the agent.
// The asynchronous operations throw only Cancelled, once `cancel` fires.
namespace MacWork {

// The file data one download request answers, in all: files past it are
// not sent.
inline constexpr qint64 downloadLimit = 64 * 1024 * 1024;

// The shell pipeline of allow-listed programs. `limit` exists for tests.
QCoro::Task<QJsonObject> execute(QString command, QString home, Cancellation cancel = {},
                                 std::chrono::milliseconds limit = Runner::timeLimit);
// "ls", "find", "grep" and "read".
QCoro::Task<QJsonObject> read(QJsonObject request, QString home, Cancellation cancel = {});
// One file as Base64, or an error code. `budget` is what the request may
// still send; the file's size is taken from it.
QJsonObject download(const QString &path, const QString &home, qint64 &budget);
inline QJsonObject download(const QString &path, const QString &home)
{
    qint64 budget = downloadLimit;
    return download(path, home, budget);
}

// The single entry point: dispatches one interrupt value by its "mac" member.
// Called on the main thread, where `callTool` runs.
QCoro::Task<QJsonValue> answer(QJsonObject request, QString home, CallTool callTool, Cancellation cancel = {});

} // namespace MacWork
