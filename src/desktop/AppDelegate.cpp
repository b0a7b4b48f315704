#include "desktop/AppDelegate.h"

#include "agent/AgentServer.h"

#include "desktop/ContentIndexing.h"
#include "desktop/FinderPanel.h"
#include "desktop/PanelPlacement.h"
#include "desktop/Snapshot.h"
#include "desktop/Symbols.h"
#include "desktop/TrayIcon.h"
#include "libexec/NameIndexKeeper.h"
#include "model/FinderModel.h"
#include "platform/FinderError.h"
#include "platform/InstallPaths.h"
#include "platform/PlatformError.h"
#include "platform/Settings.h"
#include "platform/SystemLog.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QSystemTrayIcon>

AppDelegate::AppDelegate(DesktopServices &desktop, QObject *parent)
        : QObject(parent), m_model(std::make_unique<FinderModel>(desktop))
{
    Symbols::setUp();
    m_panel = std::make_unique<FinderPanel>(*m_model, desktop);
}

AppDelegate::~AppDelegate()
{
    m_preferences.reset();
    m_hotKey.reset();
    m_nameIndex.reset();
    m_contentIndex.reset();
    m_tray.reset();
    m_panel.reset();
}

void AppDelegate::launch(const QStringList &arguments)
{
    QPointer<AppDelegate> self(this);
    m_panel->onClose = [self] {
        if (self)
            self->hide();
    };
    m_panel->onPreferences = [self] {
        if (self)
            self->showPreferences();
    };
    // An approval card brings the panel forward.
    connect(m_model.get(), &FinderModel::showRequested, this, &AppDelegate::show);
    connect(m_model.get(), &FinderModel::setupRequested, this, [this] { showPreferences(Preferences::Page::Asking); });

    makeTray();
    registerHotKey();

    // Another application becoming active hides the panel, but our own
    // folder chooser (a window of ours over the panel) does not.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
        if (!self || state == Qt::ApplicationActive || !self->m_panel->isVisible())
            return;
        if (self->m_panel->sheetOpen())
            return;
        self->m_panel->hide();
    });

    const auto snapshot = Snapshot::parse(arguments);
    // A snapshot is a short picture run beside a possibly running instance:
    // it leaves the index to that instance.
    if (!snapshot) {
        startNameIndex();
        startContentIndex();
    }
    show();

    if (snapshot)
        Snapshot::run(*snapshot, *m_model, m_panel.get());
}

void AppDelegate::makeTray()
{
    m_trayMenu = std::make_unique<QMenu>();
    m_openAction = m_trayMenu->addAction(tr("Open Orvane"), this, &AppDelegate::toggle);
    m_openAction->setShortcut(QKeySequence(Preferences::hotKey()));
    m_openAction->setShortcutVisibleInContextMenu(true);
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(tr("Preferences…"), this, [this] { showPreferences(); });
    m_trayMenu->addAction(tr("Clear History…"), this, &AppDelegate::askToClearHistory);
    QAction *signOut = m_trayMenu->addAction(tr("Sign Out"), this, &AppDelegate::signOut);
    // Only a remote server has accounts; the configuration may change while
    // the application runs.
    auto showSignOut = [signOut] { signOut->setVisible(AgentServer::fromConfig().server.has_value()); };
    showSignOut();
    connect(m_trayMenu.get(), &QMenu::aboutToShow, signOut, showSignOut);
    QAction *quit = m_trayMenu->addAction(tr("Quit Orvane"), qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutVisibleInContextMenu(true);

    // Without a tray host the icon simply does not appear; the hot key and
    // `orvane --toggle` still work.
    m_tray = std::make_unique<TrayIcon>();
    m_tray->setToolTip(QStringLiteral("Orvane"));
    m_tray->setContextMenu(m_trayMenu.get());
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            m_trayMenu->popup(QCursor::pos());
    });
    m_tray->show();
}

void AppDelegate::registerHotKey()
{
    m_hotKey = std::make_unique<GlobalHotKey>();
    connect(m_hotKey.get(), &GlobalHotKey::activated, this, &AppDelegate::toggle);
    connect(m_hotKey.get(), &GlobalHotKey::changed, this, &AppDelegate::updateHotKeyState);
    m_hotKey->setKey(Preferences::hotKey());
}

void AppDelegate::setHotKey(QKeyCombination key)
{
    Settings::setValue(QLatin1String(Settings::hotKey), QKeySequence(key).toString(QKeySequence::PortableText));
    m_takenLogged = false;
    if (m_openAction)
        m_openAction->setShortcut(QKeySequence(key));
    if (m_hotKey)
        m_hotKey->setKey(key);
}

void AppDelegate::updateHotKeyState()
{
    if (m_hotKey->state() == GlobalHotKey::State::Taken && !m_takenLogged) {
        m_takenLogged = true;
        SystemLog::write(QStringLiteral("Orvane: %1 is taken by another app")
                                 .arg(QKeySequence(m_hotKey->key()).toString(QKeySequence::PortableText)));
    }
    if (!m_preferences)
        return;
    m_preferences->setHotKeyState(m_hotKey->routeText(), m_hotKey->problemText());
    m_preferences->offerDesktopShortcut(m_hotKey->offersDesktopShortcut()
                                        && m_hotKey->route() != GlobalHotKey::Route::Gnome);
}

void AppDelegate::showPreferences(Preferences::Page page)
{
    if (!m_preferences) {
        m_preferences = std::make_unique<Preferences>();
        connect(m_preferences.get(), &Preferences::hotKeyChosen, this, &AppDelegate::setHotKey);
        connect(m_preferences.get(), &Preferences::clearHistoryRequested, this, &AppDelegate::askToClearHistory);
        // A conversation belongs to the server it was held with.
        connect(m_preferences.get(), &Preferences::serverChanged, this, [this] { m_model->newSearch(); });
        // Both indexes read the list again and bring themselves up to date
        // at once: what was left out leaves them, what came back returns.
        connect(m_preferences.get(), &Preferences::excludedFoldersChanged, this, [this] {
            if (m_nameIndex)
                m_nameIndex->refreshNow();
            if (m_contentIndex) {
                m_contentIndex.reset();
                startContentIndex();
            }
        });
        connect(m_preferences.get(), &Preferences::desktopShortcutRequested, this, [this] {
            const QString error = m_hotKey->writeDesktopShortcut(GlobalHotKey::toggleCommand());
            if (!error.isEmpty())
                m_preferences->setHotKeyState(m_hotKey->routeText(), error);
        });
        if (m_hotKey)
            updateHotKeyState();
    }
    m_preferences->showPage(page);
    m_preferences->show();
    m_preferences->raise();
    m_preferences->activateWindow();
}

void AppDelegate::startNameIndex()
{
    // Instant name matches read this index; it refreshes on a background
    // thread and stops with the application.
    m_nameIndex = std::make_unique<NameIndexKeeper>();
    m_nameIndex->start();
}

void AppDelegate::startContentIndex()
{
    m_contentIndex = std::make_unique<ContentIndexing>();
    connect(m_contentIndex.get(), &ContentIndexing::progressChanged, this, &AppDelegate::showIndexingProgress);
    m_contentIndex->start(InstallPaths::helperFolder() + QStringLiteral("/orvane-index-contents"));
}

// While contents are indexed, the tray's tooltip and the top of its menu
// say how far it has come.
void AppDelegate::showIndexingProgress()
{
    const QString progress = m_contentIndex ? m_contentIndex->progressText() : QString();
    if (m_tray)
        m_tray->setToolTip(progress.isEmpty() ? QStringLiteral("Orvane") : QStringLiteral("Orvane\n") + progress);
    if (!m_trayMenu)
        return;
    if (progress.isEmpty()) {
        delete m_indexingItem;
        m_indexingItem = nullptr;
        return;
    }
    if (!m_indexingItem) {
        m_indexingItem = new QAction(m_trayMenu.get());
        m_indexingItem->setEnabled(false);
        m_trayMenu->insertAction(m_trayMenu->actions().value(0), m_indexingItem);
    }
    m_indexingItem->setText(progress);
}

void AppDelegate::show()
{
    if (!m_panel->isVisible()) {
        if (const auto origin = PanelPlacement::origin(QCursor::pos(), m_panel->size()))
            m_panel->move(*origin);
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
    m_model->setSelection(std::nullopt);
}

void AppDelegate::toggle()
{
    // On X11 a panel behind another window comes forward. Wayland tells an
    // application nothing of other windows, and may show the panel without
    // handing it the keyboard: there the panel on show always hides.
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    if (!m_panel->isVisible() || (!wayland && !active)) {
        show();
        return;
    }
    hide();
}

void AppDelegate::hide()
{
    m_panel->hide();
}

void AppDelegate::signOut()
{
    m_model->signOut();
}

void AppDelegate::askToClearHistory()
{
    const auto answer = QMessageBox::question(
            nullptr, tr("Clear History"),
            tr("Delete every conversation kept by the agents server? They hold what the agent read of your files."),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return;
    QPointer<AppDelegate> self(this);
    [](QPointer<AppDelegate> self) -> QCoro::Task<> {
        if (!self)
            co_return;
        const QString failure = co_await self->clearHistory();
        if (self && !failure.isEmpty() && self->m_tray)
            self->m_tray->showMessage(QStringLiteral("Orvane"), failure, QSystemTrayIcon::Warning);
    }(self);
}

QCoro::Task<QString> AppDelegate::clearHistory()
{
    QPointer<AppDelegate> self(this);
    QString failure;
    try {
        co_await AgentServer::fromConfig().clearHistory();
    } catch (const FinderError &e) {
        failure = e.message;
    } catch (const PlatformError &e) {
        failure = e.description;
    }
    // The conversation on show is gone either way, or soon will be.
    if (self && failure.isEmpty())
        self->m_model->newSearch();
    co_return failure;
}
