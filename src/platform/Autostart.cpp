/*
 * Switches start at login on or off by writing or deleting one desktop entry, and tells the
 * current state by reading that entry back. Every call works out the path anew through file() and
 * nothing is cached, so a change made outside the program shows at the next enabled(). The
 * program's path passes through execArgument() before it enters the Exec line.
 */
#include "platform/Autostart.h"

#include "platform/FinderError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// An Exec argument quoted as desktop entries want it.
QString execArgument(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // An empty argument is not plain: it has to appear as "" or it would vanish from the command
    // line.
    bool plain = !argument.isEmpty();
    for (const QChar c : argument)
        plain = plain && !reserved.contains(c) && c != u'%';
    QString escaped = argument;
    // A single percent sign starts a field code in Exec, so it is doubled: 50% ends up as "50%%",
    // quotes included.
    escaped.replace(u'%', QStringLiteral("%%"));
    if (plain)
        return escaped;
    QString inner;
    // Two layers of escaping: a$b becomes a\$b here, then "a\\$b" once the backslashes are doubled
    // below.
    for (const QChar c : escaped) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            inner += u'\\';
        inner += c;
    }
    // The file format's own escape doubles every backslash again.
    inner.replace(u'\\', QStringLiteral("\\\\"));
    return u'"' + inner + u'"';
}

} // namespace

QString Autostart::file()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the base directory convention demands.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/autostart/orvane.desktop");
}

bool Autostart::enabled()
{
    QFile f(file());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed() == "Hidden=true")
            return false;
    }
    return true;
}

void Autostart::setEnabled(bool on, const QString &program)
{
    const QString path = file();
    if (!on) {
        QFile f(path);
        // An entry that is already gone counts as removed, so switching off twice does not throw.
        if (f.exists() && !f.remove())
            throw FinderError(QStringLiteral("Could not remove %1: %2").arg(path, f.errorString()));
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile replaces the entry only at commit(), so a failed write leaves the former one
    // whole.
    QSaveFile f(path);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Orvane\n"
                                        "Comment=Find files with the keyboard\n"
                                        "Exec=%1\n"
                                        "Icon=orvane\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                                 .arg(execArgument(program));
    if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0 || !f.commit())
        throw FinderError(QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
}
