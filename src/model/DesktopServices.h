#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QObject;

// The desktop services the model and the views call, all on the main thread.
//
// The model's port to the desktop, so that the model can be driven without
// one: desktop/LinuxDesktopServices is the real one, tests/support/
// FakeDesktopServices a scripted one. The model opens, reveals, checks and
// trashes through it; only the views show the folder chooser. The instance is
// owned by whoever made the model (the application) and must outlive it.
class DesktopServices {
public:
    virtual ~DesktopServices() = default;

    // Why the desktop could not do what was asked, in one sentence.
    using Failed = std::function<void(const QString &reason)>;

    // Opens the item in its default application and returns at once. When
    // the desktop reports that it could not (no application for the item, no
    // opener at all), `failed` gets the reason later, on the main thread; a
    // success is not reported.
    virtual void open(const QUrl &url, Failed failed) = 0;

    // Shows the item selected in the file manager, or at least opens the
    // folder that holds it; `failed` as for open().
    virtual void showInFileManager(const QUrl &url, Failed failed) = 0;

    // Whether a file or folder (or a link to one) exists at `path`.
    virtual bool exists(const QString &path) const = 0;

    // Moves the item at `path` to the user's Trash. Throws PlatformError with
    // the system's own description when it could not be trashed; the item is
    // then where it was.
    virtual void moveToTrash(const QString &path) = 0;

    // What the folder chooser shows. It always selects folders only and lets
    // the user create new ones.
    struct FolderChoice {
        QString prompt;    // the confirm button, e.g. "Move Here"
        QString message;   // the line above the folder list
        QString directory; // the folder it starts in
    };
    // Shows the folder chooser as a sheet (window-modal) on `window` and
    // returns at once. Later, on the main thread, `done` gets the chosen
    // folder's absolute path, or none when the user cancelled. `done` is
    // called exactly once unless `window` goes away first.
    virtual void chooseFolder(QObject *window, const FolderChoice &choice,
                              std::function<void(std::optional<QString> folder)> done) = 0;
};
