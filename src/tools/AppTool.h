#pragma once

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// The app tools: work the agent asks of the application itself (showing
// results, proposing file changes), answered on the main thread.

// An app tool's answer: a text for the agent and whether it is an error.
struct ToolReply {
    QString text;
    bool isError = false;
    friend bool operator==(const ToolReply &, const ToolReply &) = default;
};

// Answers one app-tool call by its name; runs on the main thread.
using CallTool = std::function<QCoro::Task<ToolReply>(QString name, QJsonObject arguments)>;
