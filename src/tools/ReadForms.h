#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The programs and argument vectors behind the agent's read-only file
// operations. The agents server parses what they print, so the vectors are a
// contract: stat lines (size, modification seconds, permission string, path,
// tab-separated), "file:line:text" matches, and numbered reads closed by a
// metadata line.
namespace ReadForms {

struct Invocation {
    QString program;
    QStringList arguments;
    friend bool operator==(const Invocation &, const Invocation &) = default;
};

// The "ls", "find" and "grep" requests ("mac", "path", "pattern", "glob").
Invocation search(const QJsonObject &request);

// The awk program that numbers lines start..end and closes with the total.
QString lineWindow(qint64 start, qint64 end);

// The request's path as a starting point for find or an operand of grep.
// find reads a first word beginning with "-", "(", ")", "," or "!" as the
// start of its expression (so "-delete" would delete), and grep reads "-..."
// as an option: such a path goes in as "./" + path, the same place relative
// to the working folder. Every other path goes in unchanged.
QString startingPoint(const QString &path);

// The path with a leading "~", "~/" or "~user" expanded, made absolute
// against `home` when relative; the empty path is `home` itself.
QString resolved(const QString &path, const QString &home);

} // namespace ReadForms
