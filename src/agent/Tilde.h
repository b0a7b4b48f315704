#pragma once

#include <QDir>
#include <QString>

// A path with the user's home folder at its start shortened to "~".
inline QString tildeAbbreviated(const QString &path)
{
    const QString home = QDir::homePath();
    if (path == home)
        return QStringLiteral("~");
    if (home != QLatin1String("/") && path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}
