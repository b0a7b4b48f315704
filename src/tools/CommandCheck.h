#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Decides whether a shell line is a plain read-only pipeline of allowed
// programs. Stricter than the shell on purpose.
namespace CommandCheck {

const QSet<QString> &programs();

// None when the line may run, else the sentence that tells the agent why not.
std::optional<QString> refusal(const QString &line);

// The option or operand of `program` that writes or runs something, if any.
std::optional<QString> writingFlag(const QString &program, const QStringList &words);

} // namespace CommandCheck
