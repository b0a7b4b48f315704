/*
 * Converts between full paths and their "~" form by comparing text only, without looking at the
 * disk.
 */
#include "platform/HomePath.h"

#include <QDir>

namespace HomePath {

QString expand(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

QString abbreviate(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // For a home of /home/ann, /home/ann/x keeps its slash and becomes ~/x.
    if (path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

} // namespace HomePath
