#pragma once

#include "tools/AppTool.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <exception>

// The texts the model shows the user and sends back to the agent.
namespace ModelTexts {

// What an app tool answers when the run it belongs to was stopped, and when
// the user refused its card.
inline const QString stoppedReply = QStringLiteral("The user stopped the search.");
inline const QString refusedReply = QStringLiteral("The user said no. Don't do it another way.");

// The text between curly quotes: “text”.
QString quoted(const QString &text);

// The one line a failure shows: a FinderError's sentence, a platform error's
// own text.
QString describeFailure(std::exception_ptr failure);

// "“name”" for one item, else "N items".
QString describe(const QList<QUrl> &urls);
// The first 8 names, one per line, then "and N more" for the rest.
QString list(const QList<QUrl> &urls);
// "Verb: done, done." and "Failed: a; b." joined by a space; an error when
// nothing was done.
ToolReply report(const QStringList &done, const QStringList &failed, const QString &verb);

// The last path component of a file URL.
QString name(const QUrl &url);

} // namespace ModelTexts
