#pragma once

#include <QByteArray>
#include <QList>

#include <sys/stat.h>

// Copying a file or folder tree to another file system, for moves that
// rename(2) cannot do. Failures throw PlatformError.
namespace TreeCopy {

// One item of a source tree as it was copied.
struct Item {
    QByteArray path;
    bool folder = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified { };
    off_t size = 0;
};

struct Copy {
    QByteArray temporary; // where the copy is
    QList<Item> copied;   // the source's items, each folder before what it holds
};

// Copies `source` (file, folder tree or symbolic link) into `folder` under a
// new hidden name, with permissions and modification times, every file
// flushed to disk. On failure nothing of the copy remains.
Copy copyToTemporary(const QByteArray &source, const QByteArray &folder);

// Removes a tree, best effort.
void remove(const QByteArray &path);

// Removes what was copied from the source of a completed move, and nothing
// else: an item that changed since it was copied stays, and so does every
// folder that is not empty then. True when the whole source is gone.
bool removeCopied(const Copy &copy);

} // namespace TreeCopy
