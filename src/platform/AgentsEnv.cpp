/*
 * Reads and rewrites a file of NAME=value lines. read() and update() recognise a setting by the
 * same pattern, so they agree on which lines are settings, and update() carries the other lines
 * over as they stand. New values are quoted, and thereby checked, before the file is opened, so a
 * refused value changes nothing on disk.
 */
#include "platform/AgentsEnv.h"

#include "platform/FinderError.h"
#include "platform/PrivateFile.h"

#include <QFile>
#include <QRegularExpression>

namespace {

// Captures the name and the raw rest of the line. `export A = b` gives "A" and " b"; a line
// starting with # does not match, since a name begins with a letter or underscore.
const QRegularExpression &assignment()
{
    static const QRegularExpression line(QStringLiteral(R"(^\s*(?:export\s+)?([A-Za-z_][A-Za-z0-9_]*)\s*=(.*)$)"));
    return line;
}

QString unquoted(QString value)
{
    value = value.trimmed();
    // The length check keeps a lone quotation mark from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        return value.mid(1, value.size() - 2);
    // An unquoted value ends at a comment.
    if (const qsizetype hash = value.indexOf(QStringLiteral(" #")); hash >= 0)
        value.truncate(hash);
    return value.trimmed();
}

// A value as the server's reader takes it back unchanged.
QString quoted(const QString &name, const QString &value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            throw FinderError(QStringLiteral("%1 cannot hold a line break or a control character.").arg(name));
    }
    // Runs after the control character check, because `$` would also match before a final line
    // break. Values outside this set are quoted: a b becomes 'a b', and it's becomes "it's".
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_.:/@+,=%-]*$)"));
    if (plain.match(value).hasMatch())
        return value;
    if (!value.contains(u'\''))
        return u'\'' + value + u'\'';
    if (!value.contains(u'"') && !value.contains(u'\\'))
        return u'"' + value + u'"';
    throw FinderError(QStringLiteral("%1 cannot hold both kinds of quotation mark.").arg(name));
}

} // namespace

QString AgentsEnv::file()
{
    return PrivateFile::configFolder() + QStringLiteral("/agents.env");
}

QHash<QString, QString> AgentsEnv::read(const QString &path)
{
    QHash<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return values;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    for (const QString &line : lines) {
        const auto match = assignment().match(line);
        // A repeated name overwrites the earlier value, so the last line wins.
        if (match.hasMatch())
            values.insert(match.captured(1), unquoted(match.captured(2)));
    }
    return values;
}

void AgentsEnv::update(const QHash<QString, QString> &values, const QString &path)
{
    QHash<QString, QString> lines;
    // An empty entry marks a name whose line is to be removed.
    for (auto it = values.begin(); it != values.end(); ++it)
        lines.insert(it.key(), it.value().isEmpty() ? QString() : it.key() + u'=' + quoted(it.key(), it.value()));

    QStringList text;
    QFile f(path);
    // A missing file counts as empty, but one that exists and can't be read must stop here, or the
    // write below would replace its lines.
    if (f.exists() && !f.open(QIODevice::ReadOnly))
        throw FinderError(QStringLiteral("Could not read %1: %2").arg(path, f.errorString()));
    if (f.isOpen())
        text = QString::fromUtf8(f.readAll()).split(u'\n');
    // The final line break leaves an empty last element; kept, it would add a blank line on every
    // update.
    if (!text.isEmpty() && text.back().isEmpty())
        text.removeLast();

    QStringList written;
    for (const QString &line : std::as_const(text)) {
        const auto match = assignment().match(line);
        if (!match.hasMatch() || !values.contains(match.captured(1))) {
            written << line;
            continue;
        }
        // The first line of a name takes the new value; later ones would
        // override it in the server's reading, so they go.
        if (const QString replacement = lines.take(match.captured(1)); !replacement.isEmpty())
            written << replacement;
    }
    // What is left had no line in the file. Removal marks are dropped, and the sort gives a stable
    // order, which QHash does not.
    QStringList added = lines.values();
    added.removeAll(QString());
    added.sort();
    written << added;
    PrivateFile::write(path, (written.join(u'\n') + u'\n').toUtf8());
}
