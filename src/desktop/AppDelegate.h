#pragma once

#include "desktop/GlobalHotKey.h"
#include "desktop/Preferences.h"

#include <QObject>
#include <QString>

#include <QStringList>
#include <qcoro/qcorotask.h>

#include <memory>

class ContentIndexing;
class DesktopServices;
class NameIndexKeeper;
class FinderModel;
class FinderPanel;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The desktop application: it owns the one model, the panel, the tray icon
// with its menu and the global hot key for the life of the process, and
// decides where and when the panel shows.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // `desktop` must outlive the delegate.
    explicit AppDelegate(DesktopServices &desktop, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Makes the panel, the tray icon and the hot key, shows the panel, and
    // finally starts the snapshot sequence when `arguments` ask for one.
    void launch(const QStringList &arguments);

    FinderModel &model() const { return *m_model; }
    FinderPanel *panel() const { return m_panel.get(); }
    QSystemTrayIcon *trayIcon() const { return m_tray.get(); }
    QMenu *trayMenu() const { return m_trayMenu.get(); }
    GlobalHotKey *hotKey() const { return m_hotKey.get(); }
    // The Preferences window, once it has been opened.
    Preferences *preferences() const { return m_preferences.get(); }

    // Places the panel if it is hidden, then brings it forward with the
    // keyboard focus and no row highlighted.
    void show();
    // Shows the panel, or hides it when it is showing and active.
    void toggle();
    void signOut();
    // Opens the Preferences window on `page`, in front.
    void showPreferences(Preferences::Page page = Preferences::Page::General);
    // Takes `key` as the hot key from now on.
    void setHotKey(QKeyCombination key);
    // Asks, then deletes every conversation on the agents server.
    void askToClearHistory();
    // Deletes every conversation on the agents server and starts a new
    // search; the sentence to show when that failed, else empty.
    QCoro::Task<QString> clearHistory();

private:
    void hide();
    void makeTray();
    void registerHotKey();
    void startNameIndex();
    void startContentIndex();
    void showIndexingProgress();
    void updateHotKeyState();

    std::unique_ptr<FinderModel> m_model;
    std::unique_ptr<FinderPanel> m_panel;
    std::unique_ptr<QMenu> m_trayMenu;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    std::unique_ptr<GlobalHotKey> m_hotKey;
    std::unique_ptr<NameIndexKeeper> m_nameIndex;
    std::unique_ptr<ContentIndexing> m_contentIndex;
    QAction *m_indexingItem = nullptr; // in the tray menu while contents are indexed
    std::unique_ptr<Preferences> m_preferences;
    QAction *m_openAction = nullptr;
    bool m_takenLogged = false;
};
