/*
 * Carries out actions on result rows and batches of file changes, then brings the model's list
 * into line with the disk. The file is changed first and the row afterwards, so a failed change
 * leaves the row as it was. The one-item trash() and moveToFolder() wrap the batch functions and
 * show the collected failures as the model's error, while a direct batch caller gets them back in
 * Changes and decides what to do. Renames and moves end in replace(), which swaps a row in place.
 */
#include "model/ResultActions.h"

#include "model/DesktopServices.h"
#include "model/FinderModel.h"
#include "model/ModelTexts.h"
#include "tools/FileActions.h"

#include <QCoreApplication>
#include <QPointer>

namespace ResultActions {

namespace {

// Call this from inside a catch block: std::current_exception() is null when no exception is being
// handled.
QString failure(const QUrl &url)
{
    return ModelTexts::name(url) + QStringLiteral(": ") + ModelTexts::describeFailure(std::current_exception());
}

// Reports a failure of the desktop against the item, if the model is still
// there when it comes.
DesktopServices::Failed reportAgainst(FinderModel &model, const QUrl &url)
{
    // The name is worked out now and held by value, because the callback may run after the
    // caller's item and URL are gone.
    return [model = QPointer<FinderModel>(&model), name = ModelTexts::name(url)](const QString &reason) {
        if (model)
            model->setError(name + QStringLiteral(": ") + reason);
    };
}

// A row may name a file that went away since the list was made.
bool isGone(FinderModel &model, const QUrl &url)
{
    if (model.desktop().exists(url.toLocalFile()))
        return false;
    model.setError(ModelTexts::name(url) + QStringLiteral(": ")
                   + QCoreApplication::translate("ResultActions", "It is no longer there."));
    return true;
}

} // namespace

void open(FinderModel &model, const FileItem &item)
{
    if (!isGone(model, item.url))
        model.desktop().open(item.url, reportAgainst(model, item.url));
}

void reveal(FinderModel &model, const FileItem &item)
{
    if (!isGone(model, item.url))
        model.desktop().showInFileManager(item.url, reportAgainst(model, item.url));
}

void moveSelection(FinderModel &model, int step)
{
    const QList<FileItem> results = model.results();
    if (results.isEmpty())
        return;
    // -1 stands both for no highlight and for a highlighted id that has left the list.
    const qsizetype position = model.selection() ? model.indexOf(*model.selection()) : -1;
    if (position < 0) {
        if (step >= 1)
            model.setSelection(results.first().id());
        return;
    }
    // With 3 rows, row 2 and step 1 give 3, which matches neither branch, so the highlight stays;
    // row 0 and step -1 give -1, which clears it.
    const qsizetype next = position + step;
    if (next < 0)
        model.setSelection(std::nullopt);
    else if (next < results.size())
        model.setSelection(results.at(next).id());
}

void trash(FinderModel &model, const FileItem &item)
{
    const Changes changes = trashFiles(model, {item.url});
    if (!changes.failed.isEmpty())
        model.setError(changes.failed.join(QLatin1Char('\n')));
}

void commitRename(FinderModel &model)
{
    if (const auto id = model.renaming()) {
        // The row may have left the list while the name was being typed; then nothing is renamed
        // and the rename just closes.
        if (const qsizetype at = model.indexOf(*id); at >= 0) {
            // A copy, because replace() sets a new result list while it still needs the old URL.
            const QUrl url = model.results().at(at).url;
            try {
                const QString renamed = FileActions::rename(url.toLocalFile(), model.newName());
                replace(model, url, QUrl::fromLocalFile(renamed));
            } catch (...) {
                model.setError(ModelTexts::describeFailure(std::current_exception()));
            }
        }
    }
    model.setRenaming(std::nullopt);
    model.requestFocus();
}

void moveToFolder(FinderModel &model, const FileItem &item, const QUrl &folder)
{
    const Changes changes = moveFiles(model, {item.url}, folder);
    if (!changes.failed.isEmpty())
        model.setError(changes.failed.join(QLatin1Char('\n')));
}

Changes moveFiles(FinderModel &model, const QList<QUrl> &urls, const QUrl &folder)
{
    Changes changes;
    for (const QUrl &url : urls) {
        try {
            const QString moved = FileActions::move(url.toLocalFile(), folder.toLocalFile());
            replace(model, url, QUrl::fromLocalFile(moved));
            changes.done << moved;
        } catch (...) {
            changes.failed << failure(url);
        }
    }
    return changes;
}

Changes trashFiles(FinderModel &model, const QList<QUrl> &urls)
{
    Changes changes;
    for (const QUrl &url : urls) {
        try {
            model.desktop().moveToTrash(url.toLocalFile());
        } catch (...) {
            changes.failed << failure(url);
            continue;
        }
        // Read afresh for each file, since the pass before has already changed the list. Every row
        // with this id goes, duplicates included.
        QList<FileItem> kept = model.results();
        kept.removeIf([id = url.path()](const FileItem &item) { return item.id() == id; });
        model.setResults(kept);
        changes.done << url.toLocalFile();
    }
    return changes;
}

void replace(FinderModel &model, const QUrl &from, const QUrl &to)
{
    const qsizetype at = model.indexOf(from.path());
    if (at < 0)
        return;
    // Taken before the list changes: a row's id is its path, so after the swap the old selection
    // would match no row.
    const bool wasSelected = model.selection() == from.path();
    QList<FileItem> results = model.results();
    // The date is that of `to`, so the file must already be at its new place when replace() is
    // called.
    results[at] = FileItem{to, results.at(at).note, FileItem::modificationDate(to)};
    model.setResults(results);
    if (wasSelected)
        model.setSelection(to.path());
}

} // namespace ResultActions
