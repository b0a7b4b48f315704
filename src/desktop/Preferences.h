#pragma once

#include <QKeyCombination>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

// The Preferences window. Each setting is stored the moment it changes
// (QSettings, the agents server's settings file, the list of folders left
// out, the autostart entry); what the running application must redo (the
// hot key, the indexes, the conversation) it learns from the signals.
class Preferences : public QWidget {
    Q_OBJECT
public:
    enum class Page { General, Asking, Folders, History };
    Q_ENUM(Page)

    // The hot key when the user chose none.
    static QKeyCombination defaultHotKey();
    // The stored hot key, else the default.
    static QKeyCombination hotKey();

    explicit Preferences(QWidget *parent = nullptr);

    void showPage(Page page);

    // What the window says about the hot key: the way it reaches the desktop
    // and, when the key could not be had, why.
    void setHotKeyState(const QString &route, const QString &problem);
    // Offers to write the desktop's own shortcut (GNOME on Wayland), or not.
    void offerDesktopShortcut(bool offer);

    // Adds folders to those left out, as the folder chooser does.
    void leaveOut(const QStringList &folders);

signals:
    void hotKeyChosen(QKeyCombination key);
    void desktopShortcutRequested();
    void excludedFoldersChanged(const QStringList &folders);
    void serverChanged();
    void clearHistoryRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *generalPage();
    QWidget *askingPage();
    QWidget *foldersPage();
    QWidget *historyPage();

    void recordHotKey(QKeyCombination key);
    void saveModel();
    void saveServer();
    void saveHistoryDays();
    void saveFolders(QStringList folders);
    void restartServer();
    // The list as the indexes read it; lines they pass over are named.
    QStringList readFolders();
    void showFolders(const QStringList &folders);
    void updateAskingFields();

    QTabWidget *m_tabs = nullptr;
    QKeySequenceEdit *m_hotKey = nullptr;
    QLabel *m_hotKeyRoute = nullptr;
    QLabel *m_hotKeyProblem = nullptr;
    QPushButton *m_desktopShortcut = nullptr;
    QCheckBox *m_autostart = nullptr;
    QLabel *m_generalProblem = nullptr;

    QRadioButton *m_local = nullptr;
    QRadioButton *m_remote = nullptr;
    QLineEdit *m_serverUrl = nullptr;
    QComboBox *m_provider = nullptr;
    QLineEdit *m_model = nullptr;
    QLineEdit *m_endpoint = nullptr;
    QLineEdit *m_apiKey = nullptr;
    QLabel *m_askingState = nullptr;

    QListWidget *m_folders = nullptr;
    QLabel *m_foldersProblem = nullptr;

    QSpinBox *m_historyDays = nullptr;
    QLabel *m_historyState = nullptr;
};
