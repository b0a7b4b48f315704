#pragma once

#include "model/FileItem.h"

#include <QList>
#include <QStringList>
#include <QUrl>

class FinderModel;

// What happens to the rows and their files: the user's own actions on a
// result, and the file changes behind the agent's approved tools. The result
// list follows every change: a moved or renamed file's row shows its new
// path at the same place, a trashed file's rows go.
namespace ResultActions {

// Moves the highlight by `step` (1 down, -1 up) without wrapping: above the
// first row it clears, past the last row it stays. With no highlight (or a
// stale one), down highlights the first row and up does nothing.
void moveSelection(FinderModel &model, int step);

// Opens the item in its default application, or shows it in the file
// manager. A file that is gone, or a desktop that reports it could not, sets
// error to "name: reason".
void open(FinderModel &model, const FileItem &item);
void reveal(FinderModel &model, const FileItem &item);

// Moves the item to the Trash; its row goes away. A failure sets error to
// "name: reason".
void trash(FinderModel &model, const FileItem &item);

// Applies the open rename (renaming / newName) to the disk and the row; a
// refusal or failure goes to error. The rename closes in every case:
// renaming none, then focusRequest + 1.
void commitRename(FinderModel &model);

// Moves the item into `folder` (the one the user chose); failures go to
// error.
void moveToFolder(FinderModel &model, const FileItem &item, const QUrl &folder);

// What a batch of file changes did: the paths changed (new paths for a
// move, old ones for the Trash) and one "name: reason" line per failure.
struct Changes {
    QStringList done;
    QStringList failed;
};

// Each file is tried in order and a failure does not stop the rest.
Changes moveFiles(FinderModel &model, const QList<QUrl> &urls, const QUrl &folder);
Changes trashFiles(FinderModel &model, const QList<QUrl> &urls);

// The row of `from` (the first with that id) now shows `to`, at the same
// place, with its note and a fresh modification date; the highlight follows
// it. Nothing when no row has that id.
void replace(FinderModel &model, const QUrl &from, const QUrl &to);

} // namespace ResultActions
