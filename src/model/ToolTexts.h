#pragma once

#include "agent/FinderAgent.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

// The texts the app tools show on approval cards and send back to the agent.
namespace ToolTexts {

// "“name”" for one item, else "N items".
QString describe(const QList<QUrl> &urls);
// The first 8 names, one per line, then "and N more" for the rest.
QString list(const QList<QUrl> &urls);
// "Verb: done, done." and "Failed: a; b." joined by a space; an error when
// nothing was done.
ToolReply report(const QStringList &done, const QStringList &failed, const QString &verb);

// The last path component of a file URL.
QString name(const QUrl &url);

} // namespace ToolTexts
