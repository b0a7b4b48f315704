// The app-tool catalogue and the status lines of the model's tool calls.
#include "agent/FinderAgent.h"
#include "platform/HomePath.h"

#include <QCoreApplication>

namespace {

// The schema of one string argument; the description is what tells the model what to put there.
QJsonObject text(const QString &description)
{
    return {{QStringLiteral("type"), QStringLiteral("string")}, {QStringLiteral("description"), description}};
}

QJsonObject paths()
{
    return {{QStringLiteral("type"), QStringLiteral("array")},
            {QStringLiteral("items"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}},
            {QStringLiteral("description"), QStringLiteral("Absolute paths.")}};
}

// Each name in `required` must repeat a key of `properties` exactly, since nothing here compares
// the two.
QJsonObject tool(const QString &name, const QString &description, const QJsonObject &properties,
                 const QStringList &required)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("description"), description},
            {QStringLiteral("inputSchema"),
             QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                         {QStringLiteral("properties"), properties},
                         {QStringLiteral("required"), QJsonArray::fromStringList(required)}}}};
}

// describe() matches these tool names literally to word their status lines. A tool renamed only
// here would fall through to the generic line there.
QJsonArray catalogue()
{
    // One entry of the show_results list: `note` may be left out, `path` may not. The call's own
    // `title` is optional in the same way.
    const QJsonObject file{
            {QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"),
             QJsonObject{{QStringLiteral("path"), text(QStringLiteral("Absolute path."))},
                         {QStringLiteral("note"), text(QStringLiteral("A few words: why this file matches."))}}},
            {QStringLiteral("required"), QJsonArray{QStringLiteral("path")}}};
    return {
            tool(QStringLiteral("show_results"),
                 QStringLiteral(
                         "Show files in Orvane's result list, best match first. This replaces what the list shows."),
                 {{QStringLiteral("title"),
                   text(QStringLiteral("A few words over the list, such as \"PDFs from last March\"."))},
                  {QStringLiteral("files"),
                   QJsonObject{{QStringLiteral("type"), QStringLiteral("array")}, {QStringLiteral("items"), file}}}},
                 {QStringLiteral("files")}),
            tool(QStringLiteral("rename_file"),
                 QStringLiteral("Rename a file or folder in its folder. The user must approve it in the app."),
                 {{QStringLiteral("path"), text(QStringLiteral("Absolute path."))},
                  {QStringLiteral("new_name"),
                   text(QStringLiteral("The new name, with its extension. A name, not a path."))}},
                 {QStringLiteral("path"), QStringLiteral("new_name")}),
            tool(QStringLiteral("move_files"),
                 QStringLiteral("Move files or folders into a folder. The folder is made if it does not exist. "
                                "The user must approve it in the app."),
                 {{QStringLiteral("paths"), paths()},
                  {QStringLiteral("to_folder"), text(QStringLiteral("Absolute path of the folder."))}},
                 {QStringLiteral("paths"), QStringLiteral("to_folder")}),
            tool(QStringLiteral("trash_files"),
                 QStringLiteral("Move files or folders to the Trash. The user must approve it in the app."),
                 {{QStringLiteral("paths"), paths()}}, {QStringLiteral("paths")}),
    };
}

// Shortens a path to its final name for a status line: "/a/b/" loses its trailing slash and gives
// "b". An empty path gives an empty string.
QString lastComponent(QString path)
{
    // Stopping at one character keeps the root: "//" becomes "/", which is returned as it is,
    // since section() would find nothing after its slash.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path == QLatin1String("/"))
        return path;
    return path.section(QLatin1Char('/'), -1);
}

// Keeps a multi-line script to one line of status: an empty line, then "find .", then "wc" gives
// "find .". A line of spaces is not empty and would be returned.
QString firstNonEmptyLine(const QString &command)
{
    for (const QString &line : command.split(QLatin1Char('\n')))
        if (!line.isEmpty())
            return line;
    return {};
}

} // namespace

const QJsonArray &FinderAgent::tools()
{
    // Built on the first call and then kept, so callers may hold the returned reference; the
    // language guarantees a single initialisation even when threads race.
    static const QJsonArray built = catalogue();
    return built;
}

// Compares the tool name exactly, case included, and takes the first match. The app tools get
// fixed lines that use nothing from the input, while the others show one argument.
QString FinderAgent::describe(const QString &tool, const QJsonObject &input)
{
    // A missing member, or one that is not a string, reads as an empty string, so malformed input
    // leaves a gap in the line instead of failing.
    const auto member = [&input](const char *name) { return input.value(QLatin1String(name)).toString(); };
    if (tool == QLatin1String("ls"))
        return QCoreApplication::translate("FinderAgent", "Listing %1").arg(HomePath::abbreviate(member("path")));
    // The key is file_path here but path for ls; a wrong key would give an empty name without any
    // error.
    if (tool == QLatin1String("read_file"))
        return QCoreApplication::translate("FinderAgent", "Reading %1").arg(lastComponent(member("file_path")));
    if (tool == QLatin1String("glob"))
        return QCoreApplication::translate("FinderAgent", "Looking for %1").arg(member("pattern"));
    if (tool == QLatin1String("grep"))
        return QCoreApplication::translate("FinderAgent", "Searching file contents for “%1”").arg(member("pattern"));
    if (tool == QLatin1String("execute"))
        return QCoreApplication::translate("FinderAgent", "Running %1").arg(firstNonEmptyLine(member("command")));
    if (tool == QLatin1String("show_results"))
        return QCoreApplication::translate("FinderAgent", "Showing results");
    if (tool == QLatin1String("rename_file"))
        return QCoreApplication::translate("FinderAgent", "Asking to rename a file");
    if (tool == QLatin1String("move_files"))
        return QCoreApplication::translate("FinderAgent", "Asking to move files");
    if (tool == QLatin1String("trash_files"))
        return QCoreApplication::translate("FinderAgent", "Asking to move files to the Trash");
    return QString(tool).replace(QLatin1Char('_'), QLatin1Char(' '));
}
