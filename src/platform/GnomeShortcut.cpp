/*
 * Reads and changes one custom shortcut by running the gsettings program and parsing what it
 * prints. An entry has two parts: its own keys under path(), and its path in the shared
 * custom-keybindings list, which makes it count. Hence write() fills the keys before listing the
 * path, and remove() unlists the path before clearing the keys.
 */
#include "platform/GnomeShortcut.h"

#include "platform/FinderError.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

namespace {

const QString kSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kEntrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");

struct Result {
    bool ok = false;
    QString output;
    QString error;
};

// Runs gsettings and blocks the calling thread until it ends, 10 seconds at most before it is
// killed. Failures come back in the Result; callers that want an exception pass it to check().
Result gsettings(const QStringList &arguments)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("gsettings"), arguments);
    Result result;
    // gsettings only talks to the local settings store: it answers at once.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        result.error = process.errorString();
        return result;
    }
    result.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    result.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    result.error = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return result;
}

// A GVariant string as gsettings prints and takes it.
QString quoted(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; the other way round, the ones added before the quotes would be doubled
    // as well. So it's becomes 'it\'s'.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

// The paths of a printed array of strings ("@as []", "['/a/', '/b/']");
// the paths are object paths and hold no quotes.
QStringList paths(const QString &printed)
{
    QStringList found;
    static const QRegularExpression item(QStringLiteral("'([^']*)'"));
    for (auto it = item.globalMatch(printed); it.hasNext();)
        found << it.next().captured(1);
    return found;
}

QString printed(const QStringList &list)
{
    // An empty array does not show its element type, so the type is written out.
    if (list.isEmpty())
        return QStringLiteral("@as []");
    QStringList items;
    for (const QString &path : list)
        items << quoted(path);
    return u'[' + items.join(QStringLiteral(", ")) + u']';
}

void check(const Result &result)
{
    if (!result.ok)
        throw FinderError(QObject::tr("GNOME's keyboard settings could not be changed: %1")
                                  .arg(result.error.isEmpty() ? QObject::tr("gsettings failed") : result.error));
}

} // namespace

QString GnomeShortcut::path()
{
    return QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/orvane/");
}

bool GnomeShortcut::available()
{
    // The entries' schema is relocatable: it is listed apart.
    const Result schemas = gsettings({QStringLiteral("list-relocatable-schemas")});
    return schemas.ok && schemas.output.split(u'\n').contains(kEntrySchema);
}

QString GnomeShortcut::binding()
{
    const Result list = gsettings({QStringLiteral("get"), kSchema, QStringLiteral("custom-keybindings")});
    // Keys left under a path that is not listed do not count as a shortcut.
    if (!list.ok || !paths(list.output).contains(path()))
        return {};
    const Result key = gsettings({QStringLiteral("get"), kEntrySchema + u':' + path(), QStringLiteral("binding")});
    // paths() serves here to take the quotes off a single string: '<Super>space' gives
    // <Super>space.
    const QStringList value = paths(key.output);
    return key.ok && !value.isEmpty() ? value.first() : QString();
}

void GnomeShortcut::write(const QString &accelerator, const QString &command)
{
    // The entry's schema has no fixed path, so gsettings needs it as schema:path.
    const QString entry = kEntrySchema + u':' + path();
    check(gsettings({QStringLiteral("set"), entry, QStringLiteral("name"), quoted(QStringLiteral("Orvane"))}));
    check(gsettings({QStringLiteral("set"), entry, QStringLiteral("command"), quoted(command)}));
    check(gsettings({QStringLiteral("set"), entry, QStringLiteral("binding"), quoted(accelerator)}));
    const Result list = gsettings({QStringLiteral("get"), kSchema, QStringLiteral("custom-keybindings")});
    check(list);
    QStringList entries = paths(list.output);
    // The list is read again and only appended to, which keeps the user's other shortcuts; writing
    // a second time changes the keys alone.
    if (!entries.contains(path())) {
        entries << path();
        check(gsettings({QStringLiteral("set"), kSchema, QStringLiteral("custom-keybindings"), printed(entries)}));
    }
}

void GnomeShortcut::remove()
{
    const Result list = gsettings({QStringLiteral("get"), kSchema, QStringLiteral("custom-keybindings")});
    // Without a readable list there is nothing to remove, so this returns quietly instead of
    // throwing.
    if (!list.ok)
        return;
    QStringList entries = paths(list.output);
    if (entries.removeAll(path()) > 0)
        check(gsettings({QStringLiteral("set"), kSchema, QStringLiteral("custom-keybindings"), printed(entries)}));
    const QString entry = kEntrySchema + u':' + path();
    // The results are ignored: the entry is already unlisted, and the reset only tidies up its
    // keys.
    for (const QString &key : {QStringLiteral("name"), QStringLiteral("command"), QStringLiteral("binding")})
        gsettings({QStringLiteral("reset"), entry, key});
}
