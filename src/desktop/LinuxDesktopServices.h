#pragma once

#include "model/DesktopServices.h"

#include <chrono>

// The desktop services on a freedesktop desktop: the default application
// through xdg-open, the file manager over D-Bus, the
// freedesktop Trash, and Qt's folder dialog.
class LinuxDesktopServices : public DesktopServices {
public:
    // Runs xdg-open; its failure statuses become reasons.
    void open(const QUrl &url, Failed failed) override;
    // Asks the file manager (org.freedesktop.FileManager1.ShowItems) to show
    // the item selected; when none answers within revealTimeout, opens the
    // folder that holds it instead (as open() does). Never blocks.
    void showInFileManager(const QUrl &url, Failed failed) override;
    bool exists(const QString &path) const override;
    void moveToTrash(const QString &path) override;
    // A window-modal directory dialog on `window` (a QWidget). Without a
    // widget to attach to, it reports a cancel.
    void chooseFolder(QObject *window, const FolderChoice &choice,
                      std::function<void(std::optional<QString> folder)> done) override;

    static constexpr std::chrono::milliseconds revealTimeout{3000};

    // Before the application starts: the folder chooser is the desktop's own,
    // through xdg-desktop-portal, unless the user chose a platform theme.
    static void preferPortalChooser();
};
