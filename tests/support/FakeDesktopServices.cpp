/*
 * Keeps what the model asks of the desktop in plain lists that a test reads afterwards, and
 * answers from failures the test has scripted by path. The folder chooser is the one request that
 * stays open, until answerChooser ends it.
 */
#include "FakeDesktopServices.h"

#include "platform/PlatformError.h"

#include <QFile>
#include <QFileInfo>

void FakeDesktopServices::open(const QUrl &url, Failed failed)
{
    opened << url;
    // The callback runs before open returns, and the request is recorded even when it fails.
    if (const auto failure = openFailures.constFind(url.toLocalFile()); failure != openFailures.cend())
        failed(*failure);
}

void FakeDesktopServices::showInFileManager(const QUrl &url, Failed failed)
{
    revealed << url;
    if (const auto failure = openFailures.constFind(url.toLocalFile()); failure != openFailures.cend())
        failed(*failure);
}

bool FakeDesktopServices::exists(const QString &path) const
{
    return QFileInfo::exists(path);
}

void FakeDesktopServices::moveToTrash(const QString &path)
{
    // A scripted failure is thrown before the disk is touched, and the path is not added to
    // trashed.
    if (const auto failure = trashFailures.constFind(path); failure != trashFailures.cend())
        throw PlatformError(PlatformError::Domain::File, 0, *failure);
    if (trasher) {
        trasher(path);
    } else {
        QFile file(path);
        if (!file.remove())
            throw PlatformError(PlatformError::Domain::File, file.error(), file.errorString());
    }
    trashed << path;
}

void FakeDesktopServices::chooseFolder(QObject *window, const FolderChoice &choice,
                                       std::function<void(std::optional<QString>)> done)
{
    ++choosersShown;
    chooser = Chooser{window, choice, std::move(done)};
}

bool FakeDesktopServices::answerChooser(std::optional<QString> folder)
{
    if (!chooser)
        return false;
    // The callback is taken out and the chooser cleared first, so a callback that opens another
    // chooser does not have it wiped.
    auto done = std::move(chooser->done);
    chooser.reset();
    done(std::move(folder));
    return true;
}
