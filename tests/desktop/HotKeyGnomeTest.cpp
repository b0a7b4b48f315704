#include "desktop/GlobalHotKey.h"
#include "platform/GnomeShortcut.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

constexpr int kWaitMs = 30000;
const QString kList = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
const QString kEntry = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:");
const QString kMine = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/");

QString gsettings(const QStringList &arguments)
{
    QProcess p;
    p.start(QStringLiteral("gsettings"), arguments);
    if (!p.waitForFinished(kWaitMs) || p.exitCode() != 0)
        qFatal("gsettings %s failed", qPrintable(arguments.join(u' ')));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

// GNOME on Wayland: the hot key is a custom keyboard shortcut of the
// settings daemon that runs `orvane --toggle`, written with GNOME's real
// schemas into a private settings store (the keyfile backend).
class HotKeyGnomeTest : public QObject {
    Q_OBJECT

private slots:
    void writtenWhenAskedAndFollowsTheKey()
    {
        // A shortcut of the user's own stays as it is.
        gsettings({"set", kEntry + kMine, "command", "'gnome-terminal'"});
        gsettings({"set", kEntry + kMine, "binding", "'<Super>t'"});
        gsettings({"set", kList, "custom-keybindings", "['" + kMine + "']"});

        GlobalHotKey hotKey;
        hotKey.setKey(QKeyCombination(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_Space));
        QTRY_VERIFY_WITH_TIMEOUT(hotKey.state() != GlobalHotKey::State::Pending, kWaitMs);
        // Nothing is written before the user asks.
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Unavailable);
        QVERIFY(hotKey.offersDesktopShortcut());
        QCOMPARE(GnomeShortcut::binding(), QString());

        QCOMPARE(hotKey.writeDesktopShortcut(QStringLiteral("'/opt/my apps/orvane' --toggle")), QString());
        QCOMPARE(hotKey.route(), GlobalHotKey::Route::Gnome);
        QCOMPARE(hotKey.state(), GlobalHotKey::State::Active);
        const QString path = GnomeShortcut::path();
        QCOMPARE(gsettings({"get", kList, "custom-keybindings"}), "['" + kMine + "', '" + path + "']");
        QCOMPARE(gsettings({"get", kEntry + path, "command"}), QStringLiteral("\"'/opt/my apps/orvane' --toggle\""));
        QCOMPARE(gsettings({"get", kEntry + path, "binding"}), QStringLiteral("'<Shift><Control>space'"));
        QCOMPARE(gsettings({"get", kEntry + path, "name"}), QStringLiteral("'Orvane'"));
        // The settings store is the user's own, not a stand-in.
        QVERIFY(QFile::exists(QDir::homePath() + "/.config/glib-2.0/settings/keyfile")
                || QFile::exists(qEnvironmentVariable("XDG_CONFIG_HOME") + "/glib-2.0/settings/keyfile"));

        // A new key goes to the same entry.
        hotKey.setKey(QKeyCombination(Qt::MetaModifier, Qt::Key_F));
        QTRY_COMPARE_WITH_TIMEOUT(hotKey.route(), GlobalHotKey::Route::Gnome, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(GnomeShortcut::binding(), QStringLiteral("<Super>f"), kWaitMs);
        QCOMPARE(gsettings({"get", kList, "custom-keybindings"}), "['" + kMine + "', '" + path + "']");

        GnomeShortcut::remove();
        QCOMPARE(gsettings({"get", kList, "custom-keybindings"}), "['" + kMine + "']");
        QCOMPARE(gsettings({"get", kEntry + kMine, "command"}), QStringLiteral("'gnome-terminal'"));
        Settings::remove(QLatin1String(Settings::desktopShortcut));
    }
};

int main(int argc, char **argv)
{
    // GNOME's session as far as the settings go, in the test's own folders.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    QApplication app(argc, argv);
    HotKeyGnomeTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "HotKeyGnomeTest.moc"
