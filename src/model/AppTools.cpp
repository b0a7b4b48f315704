/*
 * Turns the agent's JSON tool calls into changes of the model or of files, and words the outcome
 * as a reply. A call is dispatched by name to a handler, which picks its arguments out of the JSON
 * and makes paths clean file URLs. Filling the result list happens at once; renaming, moving and
 * trashing suspend on an approval card and go on only when it is allowed. The flag in a reply is
 * true for unusable arguments and caught failures, but false for a refusal, which is an ordinary
 * answer.
 */
#include "model/AppTools.h"

#include "model/Confirmations.h"
#include "model/DesktopServices.h"
#include "model/FinderModel.h"
#include "model/ModelTexts.h"
#include "model/ResultActions.h"
#include "platform/HomePath.h"
#include "tools/FileActions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>

namespace {

using ModelTexts::quoted;

// A list argument of texts; a wrong type anywhere makes the whole list absent.
std::optional<QStringList> texts(const QJsonValue &value)
{
    // An empty array passes and gives an empty list, so callers that need at least one path must
    // check for that themselves.
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list << element.toString();
    }
    return list;
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A path from the agent as an absolute, clean file URL; "~" is the home folder.
QUrl normalize(const QString &path)
{
    // The home folder is expanded first, because absoluteFilePath would otherwise take "~" for a
    // name below the working folder. With /home/u as working folder, "docs/../a.txt" becomes
    // /home/u/a.txt, while a path that is already absolute is only cleaned.
    const QString expanded = HomePath::expand(path);
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(expanded)));
}

ToolReply showResults(FinderModel &model, const QJsonObject &arguments)
{
    QJsonArray files;
    if (const QJsonValue value = arguments.value(QLatin1String("files")); value.isArray()) {
        files = value.toArray();
        // One entry that is not an object discards the whole list, as in texts(). The call still
        // goes on and leaves the model with an empty result list.
        for (const QJsonValue &entry : std::as_const(files)) {
            if (!entry.isObject()) {
                files = {};
                break;
            }
        }
    }
    QList<FileItem> items;
    QSet<QString> seen;
    QStringList missing;
    for (const QJsonValue &entry : std::as_const(files)) {
        const QJsonObject file = entry.toObject();
        const std::optional<QString> path = text(file.value(QLatin1String("path")));
        // An object without a text path is skipped silently; it is not counted among the missing
        // paths.
        if (!path)
            continue;
        const QUrl url = normalize(*path);
        if (!model.desktop().exists(url.toLocalFile())) {
            missing << *path;
            continue;
        }
        // Compared after normalize(), so "~/a" and its absolute spelling count as one file. The
        // first entry wins, together with its note.
        if (seen.contains(url.path()))
            continue;
        seen.insert(url.path());
        items << FileItem{url, text(file.value(QLatin1String("note"))), FileItem::modificationDate(url)};
    }
    model.setResults(items);
    model.setResultsTitle(text(arguments.value(QLatin1String("title")))
                                  .value_or(QCoreApplication::translate("AppTools", "Found by AI")));
    model.setSelection(std::nullopt);

    // Counts the rows really shown: three paths of which one is a repeat and one doesn't exist
    // give 1. Missing paths are repeated as the agent spelled them, so that it can recognize them.
    QString reply = QStringLiteral("The list shows ") + QString::number(items.size()) + QStringLiteral(" files.");
    if (!missing.isEmpty())
        reply += QStringLiteral(" These paths don't exist, so the list leaves them out: ")
                + missing.join(QStringLiteral(", "));
    return {reply, false};
}

QCoro::Task<ToolReply> renameFile(FinderModel &model, QJsonObject arguments)
{
    const std::optional<QString> path = text(arguments.value(QLatin1String("path")));
    const std::optional<QString> newName = text(arguments.value(QLatin1String("new_name")));
    if (!path || !newName)
        co_return ToolReply{QStringLiteral("Give path and new_name."), true};
    // The card and the rename both use this URL, so the user approves the same path that is
    // changed.
    const QUrl url = normalize(*path);
    if (!model.desktop().exists(url.toLocalFile()))
        co_return ToolReply{*path + QStringLiteral(" doesn't exist."), true};

    const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
    const QString title = QCoreApplication::translate("AppTools", "Rename %1 to %2?")
                                  .arg(quoted(ModelTexts::name(url)), quoted(*newName));
    const bool allowed = co_await Confirmations::confirm(model, title, HomePath::abbreviate(folder));
    if (!allowed)
        co_return ToolReply{ModelTexts::refusedReply, false};
    // The card may have waited for any length of time, so the earlier existence check can be out
    // of date. Whatever is thrown here becomes an error reply instead of leaving the coroutine.
    try {
        const QString renamed = FileActions::rename(url.toLocalFile(), *newName);
        ResultActions::replace(model, url, QUrl::fromLocalFile(renamed));
        co_return ToolReply{QStringLiteral("Renamed. The new path is ") + renamed + QLatin1Char('.'), false};
    } catch (...) {
        co_return ToolReply{ModelTexts::describeFailure(std::current_exception()), true};
    }
}

QCoro::Task<ToolReply> moveFiles(FinderModel &model, QJsonObject arguments)
{
    // A missing list, a list with one element that is not a text and an empty list all end up
    // empty here and get the same reply.
    const QStringList paths = texts(arguments.value(QLatin1String("paths"))).value_or(QStringList());
    const std::optional<QString> toFolder = text(arguments.value(QLatin1String("to_folder")));
    if (paths.isEmpty() || !toFolder)
        co_return ToolReply{QStringLiteral("Give paths and to_folder."), true};
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << normalize(path);
    const QUrl folder = normalize(*toFolder);
    // Affects only the wording of the card, which tells the user when the target is a new folder;
    // the move is requested the same way in both cases.
    const bool folderExists = model.desktop().exists(folder.toLocalFile());

    const QString title = (folderExists ? QCoreApplication::translate("AppTools", "Move %1 to %2?")
                                        : QCoreApplication::translate("AppTools", "Move %1 to %2, a new folder?"))
                                  .arg(ModelTexts::describe(urls), quoted(ModelTexts::name(folder)));
    const QString detail =
            ModelTexts::list(urls) + QStringLiteral("\n\u2192 ") + HomePath::abbreviate(folder.toLocalFile());
    const bool allowed = co_await Confirmations::confirm(model, title, detail);
    if (!allowed)
        co_return ToolReply{ModelTexts::refusedReply, false};
    // Files can succeed and fail separately, so both lists go into the report.
    const ResultActions::Changes changes = ResultActions::moveFiles(model, urls, folder);
    co_return ModelTexts::report(changes.done, changes.failed, QStringLiteral("Moved"));
}

QCoro::Task<ToolReply> trashFiles(FinderModel &model, QJsonObject arguments)
{
    const QStringList paths = texts(arguments.value(QLatin1String("paths"))).value_or(QStringList());
    if (paths.isEmpty())
        co_return ToolReply{QStringLiteral("Give paths."), true};
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << normalize(path);
    const QString title =
            QCoreApplication::translate("AppTools", "Move %1 to the Trash?").arg(ModelTexts::describe(urls));
    const bool allowed = co_await Confirmations::confirm(model, title, ModelTexts::list(urls));
    if (!allowed)
        co_return ToolReply{ModelTexts::refusedReply, false};
    const ResultActions::Changes changes = ResultActions::trashFiles(model, urls);
    co_return ModelTexts::report(changes.done, changes.failed, QStringLiteral("Moved to the Trash"));
}

} // namespace

QCoro::Task<ToolReply> AppTools::call(FinderModel &model, QString name, QJsonObject arguments)
{
    if (name == QLatin1String("show_results"))
        co_return showResults(model, arguments);
    // Stays empty when no name matches, which leads to the unknown-tool reply below. At most one
    // branch runs, so the arguments are moved from only once.
    std::optional<ToolReply> reply;
    if (name == QLatin1String("rename_file"))
        reply = co_await renameFile(model, std::move(arguments));
    else if (name == QLatin1String("move_files"))
        reply = co_await moveFiles(model, std::move(arguments));
    else if (name == QLatin1String("trash_files"))
        reply = co_await trashFiles(model, std::move(arguments));
    if (reply)
        co_return *reply;
    co_return ToolReply{QStringLiteral("Orvane has no tool named ") + name + QLatin1Char('.'), true};
}
