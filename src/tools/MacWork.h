#pragma once

#include "agent/FinderAgent.h"
#include "platform/Cancellation.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <qcoro/qcorotask.h>

// The agent's local tools: what it may do on this machine without asking.
// Every request is untrusted input; no outcome is a failure towards the agent.
namespace MacWork {

// The shell pipeline of allow-listed programs.
QCoro::Task<QJsonObject> execute(QString command, QString home, Cancellation cancel = {});
// "ls", "find", "grep" and "read".
QCoro::Task<QJsonObject> read(QJsonObject request, QString home, Cancellation cancel = {});
// One file as Base64, or an error code.
QJsonObject download(const QString &path, const QString &home);

// The single entry point: dispatches one interrupt value by its "mac" member.
QCoro::Task<QJsonValue> answer(QJsonObject request, QString home,
                               FinderAgent::CallTool callTool, Cancellation cancel = {});

} // namespace MacWork
