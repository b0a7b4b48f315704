#include "desktop/Preferences.h"
#include "agent/AgentServer.h"
#include "libexec/LeftOutFolders.h"
#include "platform/AgentsEnv.h"
#include "platform/Autostart.h"
#include "platform/ExcludedFolders.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <sys/stat.h>

// The user's service manager, as far as restarting the agents server goes.
class FakeServiceManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
public:
    QStringList restarted;

public slots:
    QDBusObjectPath TryRestartUnit(const QString &unit, const QString &mode)
    {
        restarted << unit + u' ' + mode;
        return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"));
    }
};

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

template <typename T>
T *child(const Preferences &window, const char *name)
{
    T *found = window.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("no %s", name);
    return found;
}

// The list as the indexes read it.
QStringList listed()
{
    QStringList folders;
    for (const std::string &folder :
         LeftOutFolders::read(QDir::homePath().toStdString(), ExcludedFolders::file().toStdString()).folders)
        folders << QString::fromStdString(folder);
    return folders;
}

bool put(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

void type(QLineEdit *field, const QString &text)
{
    field->setText(text);
    emit field->editingFinished();
}

} // namespace

// Each setting of the Preferences window is stored, and takes effect, the
// moment it changes.
class PreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A bus of its own (the isolated session): the service manager here is ours.
        m_bus = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("service-manager")));
        QVERIFY(m_bus->isConnected());
        QVERIFY(m_bus->registerObject(QStringLiteral("/org/freedesktop/systemd1"), &m_manager,
                                      QDBusConnection::ExportAllSlots));
        QVERIFY(m_bus->registerService(QStringLiteral("org.freedesktop.systemd1")));
    }

    void cleanup()
    {
        QFile::remove(AgentsEnv::file());
        QFile::remove(ExcludedFolders::file());
        Settings::remove(QLatin1String(Settings::agentsServer));
        Settings::remove(QLatin1String(Settings::hotKey));
        m_manager.restarted.clear();
    }

    // The model goes to the server's settings file, readable only by the
    // user, and the server is restarted; the key is not shown.
    void theModelIsWrittenPrivatelyAndTheServerRestarted()
    {
        Preferences window;
        auto *key = child<QLineEdit>(window, "apiKey");
        QCOMPARE(key->echoMode(), QLineEdit::Password);
        auto *provider = child<QComboBox>(window, "provider");
        provider->setCurrentIndex(provider->findData(QStringLiteral("anthropic")));
        emit provider->activated(provider->currentIndex());
        type(child<QLineEdit>(window, "model"), QStringLiteral("claude-haiku-4-5"));
        type(key, QStringLiteral("sk-ant-secret"));

        const auto env = AgentsEnv::read();
        QCOMPARE(env.value("ORVANE_MODEL_PROVIDER"), QStringLiteral("anthropic"));
        QCOMPARE(env.value("ORVANE_MODEL"), QStringLiteral("claude-haiku-4-5"));
        QCOMPARE(env.value("ORVANE_MODEL_API_KEY"), QStringLiteral("sk-ant-secret"));
        struct stat st { };
        QCOMPARE(::stat(QFile::encodeName(AgentsEnv::file()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QTRY_COMPARE(m_manager.restarted.size(), 3);
        QCOMPARE(m_manager.restarted.first(), QStringLiteral("orvane-agents.service replace"));
        QTRY_VERIFY(child<QLabel>(window, "askingState")->text().contains(QStringLiteral("new settings")));
        QVERIFY(!child<QLabel>(window, "askingState")->text().contains(QStringLiteral("sk-ant")));

        // The same value again changes nothing and restarts nothing.
        type(key, QStringLiteral("sk-ant-secret"));
        QCOMPARE(m_manager.restarted.size(), 3);

        // A value the file cannot hold is refused, and the file stays.
        type(key, QStringLiteral("sk-1\nORVANE_MODEL_PROVIDER=openai"));
        QVERIFY(child<QLabel>(window, "askingState")->text().contains(QStringLiteral("line break")));
        QCOMPARE(AgentsEnv::read().value("ORVANE_MODEL_API_KEY"), QStringLiteral("sk-ant-secret"));

        // A new window shows what is stored.
        Preferences again;
        QCOMPARE(child<QComboBox>(again, "provider")->currentData().toString(), QStringLiteral("anthropic"));
        QCOMPARE(child<QLineEdit>(again, "model")->text(), QStringLiteral("claude-haiku-4-5"));
    }

    void historyDaysGoToTheServer()
    {
        Preferences window;
        auto *days = child<QSpinBox>(window, "historyDays");
        QCOMPARE(days->value(), 30);
        days->setValue(7);
        QCOMPARE(AgentsEnv::read().value("ORVANE_HISTORY_DAYS"), QStringLiteral("7"));
        QTRY_COMPARE(m_manager.restarted.size(), 1);
        days->setValue(0);
        QCOMPARE(AgentsEnv::read().value("ORVANE_HISTORY_DAYS"), QStringLiteral("0"));

        QSignalSpy clear(&window, &Preferences::clearHistoryRequested);
        child<QPushButton>(window, "clearHistory")->click();
        QCOMPARE(clear.size(), 1);
    }

    // The next request goes to the chosen server; a wrong address is said
    // and not stored.
    void aRemoteServer()
    {
        Preferences window;
        QSignalSpy changed(&window, &Preferences::serverChanged);
        QVERIFY(!AgentServer::fromConfig().server);
        child<QRadioButton>(window, "remoteServer")->setChecked(true);
        type(child<QLineEdit>(window, "serverUrl"), QStringLiteral("agents.example.org"));
        QVERIFY(child<QLabel>(window, "askingState")->text().contains(QStringLiteral("not a server")));
        QVERIFY(!AgentServer::fromConfig().server);
        QCOMPARE(changed.size(), 0);

        type(child<QLineEdit>(window, "serverUrl"), QStringLiteral("https://agents.example.org"));
        QCOMPARE(AgentServer::fromConfig().server, QUrl(QStringLiteral("https://agents.example.org")));
        QCOMPARE(changed.size(), 1);

        child<QRadioButton>(window, "localServer")->setChecked(true);
        QVERIFY(!AgentServer::fromConfig().server);
        QCOMPARE(changed.size(), 2);
    }

    void foldersLeftOut()
    {
        Preferences window;
        QSignalSpy changed(&window, &Preferences::excludedFoldersChanged);
        const QString home = QDir::homePath();
        window.leaveOut({home + "/Videos", home + "/Videos/2024", home + "/build/"});
        const QStringList expected{home + "/Videos", home + "/build"};
        QCOMPARE(listed(), expected);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toStringList(), expected);
        auto *list = child<QListWidget>(window, "excludedFolders");
        QCOMPARE(list->item(0)->text(), QStringLiteral("~/Videos"));

        list->item(0)->setSelected(true);
        child<QPushButton>(window, "removeFolder")->click();
        QCOMPARE(listed(), QStringList{home + "/build"});
        QCOMPARE(list->count(), 1);

        // Only what the indexes follow goes on the list; lines written by
        // hand that they pass over are named.
        QVERIFY(QFile::link(home + "/build", home + "/link"));
        auto *problem = child<QLabel>(window, "foldersProblem");
        for (const QString &bad : {QStringLiteral("build"), QStringLiteral("/etc"), home + "/link"}) {
            window.leaveOut({bad});
            QVERIFY2(!problem->isHidden(), qPrintable(bad));
            QCOMPARE(listed(), QStringList{home + "/build"});
        }
        QVERIFY(put(ExcludedFolders::file(), "Videos\n/etc\n" + (home + "/link\n").toUtf8()));
        Preferences reopened;
        auto *said = child<QLabel>(reopened, "foldersProblem");
        QVERIFY(!said->isHidden());
        QCOMPARE(said->text().count(QStringLiteral("is ignored")), 3);
        QCOMPARE(child<QListWidget>(reopened, "excludedFolders")->count(), 0);
        QVERIFY(QFile::remove(home + "/link"));
    }

    void startAtLogin()
    {
        Preferences window;
        auto *box = child<QCheckBox>(window, "autostart");
        QVERIFY(!box->isChecked());
        box->setChecked(true);
        const QByteArray entry = contents(Autostart::file());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nExec=" + QFile::encodeName(QCoreApplication::applicationFilePath()) + '\n'));
        QVERIFY(Autostart::enabled());
        QVERIFY(Preferences().findChild<QCheckBox *>(QStringLiteral("autostart"))->isChecked());
        box->setChecked(false);
        QVERIFY(!QFile::exists(Autostart::file()));
    }

    // The hot key is recorded by pressing it; a key that typing needs is refused.
    void recordsTheHotKey_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("taken");
        QTest::newRow("Ctrl+Alt+K") << int(Qt::Key_K) << int(Qt::ControlModifier | Qt::AltModifier) << true;
        QTest::newRow("Super+Space") << int(Qt::Key_Space) << int(Qt::MetaModifier) << true;
        QTest::newRow("F12") << int(Qt::Key_F12) << int(Qt::NoModifier) << true;
        QTest::newRow("a letter") << int(Qt::Key_K) << int(Qt::NoModifier) << false;
        QTest::newRow("Shift+letter") << int(Qt::Key_K) << int(Qt::ShiftModifier) << false;
    }

    void recordsTheHotKey()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, taken);
        Preferences window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(Preferences::hotKey(), Preferences::defaultHotKey());
        QSignalSpy chosen(&window, &Preferences::hotKeyChosen);
        auto *edit = child<QKeySequenceEdit>(window, "hotKey");
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Control, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        const QKeyCombination pressed{Qt::KeyboardModifiers(modifiers), Qt::Key(key)};
        QCOMPARE(chosen.size(), taken ? 1 : 0);
        QCOMPARE(Preferences::hotKey(), taken ? pressed : Preferences::defaultHotKey());
        QCOMPARE(child<QLabel>(window, "hotKeyProblem")->isVisibleTo(&window), !taken);
    }

private:
    FakeServiceManager m_manager;
    std::unique_ptr<QDBusConnection> m_bus;
};

QTEST_MAIN(PreferencesTest)
#include "PreferencesTest.moc"
