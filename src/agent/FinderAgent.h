#pragma once

#include "platform/Cancellation.h"
#include "tools/AppTool.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

// The conversation with the agent, seen from this machine: one call asks one
// question, answers the run's interrupts with local work or app tools, and
// resumes the run until it ends.
namespace FinderAgent {

// What a conversation reports while it runs, in stream order.
struct Event {
    enum class Kind { Session, Text, Status };
    Kind kind;
    QString value; // thread id, answer piece or status line

    static Event session(QString id) { return {Kind::Session, std::move(id)}; }
    static Event text(QString t) { return {Kind::Text, std::move(t)}; }
    static Event status(QString s) { return {Kind::Status, std::move(s)}; }
    friend bool operator==(const Event &, const Event &) = default;
};

// A request for work on this machine, taken from a run's stream.
struct Interrupt {
    QString id;
    QJsonObject value;
    friend bool operator==(const Interrupt &, const Interrupt &) = default;
};

// Runs on the main thread.
using Emit = std::function<void(const Event &)>;

// The app-tool catalogue, in the form of the Model Context Protocol's tool
// definitions ("name", "description", "inputSchema").
const QJsonArray &tools();

// The one-line status shown for a tool call of the model.
QString describe(const QString &tool, const QJsonObject &input);

// Asks one question on a new thread (resume empty) or an existing one,
// waiting at most `streamIdle` for each piece of a run's stream.
// Fails with FinderError, PlatformError, or Cancelled once `cancel` fires.
QCoro::Task<void> send(QString question, std::optional<QString> resume, CallTool callTool, Emit emit,
                       Cancellation cancel = {}, std::chrono::milliseconds streamIdle = std::chrono::minutes(5));

} // namespace FinderAgent
