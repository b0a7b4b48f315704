/*
 * Checks, cleans and thins out a list of folders, then hands the finished text to
 * PrivateFile::write(). The checks come first, so one bad path throws before anything is written.
 */
#include "platform/ExcludedFolders.h"

#include "platform/FinderError.h"
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>

QString ExcludedFolders::file()
{
    return PrivateFile::configFolder() + QStringLiteral("/excluded-folders");
}

namespace {

// The added slash keeps /data from covering /data2. The root needs its own case, since "/" plus a
// slash would match no cleaned path.
bool covers(const QStringList &folders, const QString &path)
{
    for (const QString &folder : folders) {
        if (path == folder || folder == u'/' || path.startsWith(folder + u'/'))
            return true;
    }
    return false;
}

} // namespace

void ExcludedFolders::write(const QStringList &folders, const QString &path)
{
    QStringList cleaned;
    for (const QString &folder : folders) {
        if (!QDir::isAbsolutePath(folder) || folder.contains(u'\n') || folder.contains(u'\r'))
            throw FinderError(QStringLiteral("Cannot leave out \"%1\": give the whole path of a folder.").arg(folder));
        cleaned << QDir::cleanPath(folder);
    }
    // Shortest first, so that a folder inside one already listed is dropped.
    std::sort(cleaned.begin(), cleaned.end(),
              [](const QString &a, const QString &b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    QStringList kept;
    for (const QString &folder : std::as_const(cleaned)) {
        // Given /a/b, /a and /a, the first /a is kept and the other two are dropped, the duplicate
        // by the equality test.
        if (!covers(kept, folder))
            kept << folder;
    }
    // Back from length order to alphabetical order for the file.
    kept.sort();
    QByteArray text = "# Folders left out of Orvane's indexes, one absolute path a line.\n";
    for (const QString &folder : std::as_const(kept))
        text += folder.toUtf8() + '\n';
    PrivateFile::write(path, text);
}
