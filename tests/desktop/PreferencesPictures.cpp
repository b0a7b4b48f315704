// Draws the pages of the Preferences window for docs/screenshots, with a
// model set up and two folders left out.
//
//   PreferencesPictures <output folder>
// Run it in a private home (make-pictures does): it writes the settings
// it shows.

#include "desktop/Preferences.h"
#include "platform/AgentsEnv.h"
#include "platform/ExcludedFolders.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: PreferencesPictures <output folder>\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString home = QDir::homePath();
    // The pictures show the settings where a user's are: in ~/.config.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    AgentsEnv::update({{QLatin1String(AgentsEnv::provider), QStringLiteral("openai-compatible")},
                       {QLatin1String(AgentsEnv::model), QStringLiteral("qwen3:8b")},
                       {QLatin1String(AgentsEnv::endpoint), QStringLiteral("http://127.0.0.1:11434/v1")}});
    ExcludedFolders::write({home + QStringLiteral("/Videos"), home + QStringLiteral("/src/linux/build")});

    Preferences window;
    window.setHotKeyState(QStringLiteral("Ctrl+Shift+Space works everywhere, through KDE's global shortcuts."),
                          QString());
    window.show();
    const std::pair<Preferences::Page, const char *> pages[] = {
            {Preferences::Page::General, "preferences-general.png"},
            {Preferences::Page::Asking, "preferences-asking.png"},
            {Preferences::Page::Folders, "preferences-folders.png"},
            {Preferences::Page::History, "preferences-history.png"},
    };
    for (const auto &[page, name] : pages) {
        window.showPage(page);
        QTest::qWait(200);
        if (!window.grab().save(out.filePath(QString::fromLatin1(name))))
            return 1;
    }
    return 0;
}
