#include "agent/Account.h"
#include "AgentTestSupport.h"
#include "platform/Keyring.h"

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <qcoro/qcorotask.h>

namespace {

// A Secret Service that takes every call and never answers, like a keyring
// waiting on an unlock prompt nobody sees.
struct SilentSecrets : QDBusVirtualObject {
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};

} // namespace

// The session store against the real Secret Service of a private session bus.
class AccountTest : public QObject {
    Q_OBJECT

    static std::optional<QString> token() { return await(Account::token()); }
    static QVariant storedEmail()
    {
        return QSettings(QStringLiteral("tenvrel"), QStringLiteral("orvane")).value(QStringLiteral("account.email"));
    }

private slots:
    void init()
    {
        if (!qEnvironmentVariableIsSet("ORVANE_ACCOUNT_CHILD"))
            await(Account::remove());
    }

    void saveReplaceRemove()
    {
        QCOMPARE(token(), std::nullopt);
        await(Account::save(QStringLiteral("t\u00e9-1"), QStringLiteral("Ann@Example.com")));
        QCOMPARE(token(), QStringLiteral("t\u00e9-1"));
        QCOMPARE(Account::email(), QStringLiteral("Ann@Example.com"));
        QCOMPARE(storedEmail().toString(), QStringLiteral("Ann@Example.com"));

        // A second save leaves one item, holding the second token.
        await(Account::save(QStringLiteral("t-2"), QStringLiteral("bob@example.com")));
        QCOMPARE(token(), QStringLiteral("t-2"));
        QCOMPARE(Account::email(), QStringLiteral("bob@example.com"));
        await(Keyring::remove(QStringLiteral("com.tenvrel.orvane"), QStringLiteral("session")));
        QCOMPARE(token(), std::nullopt);

        await(Account::save(QStringLiteral("t-3"), QStringLiteral("bob@example.com")));
        await(Account::remove());
        QCOMPARE(token(), std::nullopt);
        QCOMPARE(Account::email(), std::nullopt);
        QVERIFY(!storedEmail().isValid());
    }

    // A job deletes itself once finished; when that deletion is processed
    // before the waiting coroutine resumes, the wait must still end.
    void waitsEndWhenFinishedJobsAreDeletedAtOnce()
    {
        for (int round = 0; round < 3; ++round) {
            bool done = false;
            std::optional<QString> read;
            auto session = [&]() -> QCoro::Task<> {
                co_await Account::save(QStringLiteral("t-%1").arg(round), QStringLiteral("a@example.com"));
                read = co_await Account::token();
                done = true;
            };
            session();
            // qWaitFor handles deferred deletions right after each round of events.
            QVERIFY(QTest::qWaitFor([&] { return done; }, 20000));
            QCOMPARE(read, QStringLiteral("t-%1").arg(round));
        }
    }

    void removeWhenSignedOut()
    {
        await(Account::remove());
        QCOMPARE(token(), std::nullopt);
        QCOMPARE(Account::email(), std::nullopt);
    }

    void emptyTokenReadsNone()
    {
        await(Account::save(QString(), QStringLiteral("a@example.com")));
        QCOMPARE(token(), std::nullopt);
        QCOMPARE(Account::email(), QStringLiteral("a@example.com"));
    }

    // The item is the Secret Service's, found by service and key alone.
    void itemInTheKeyring()
    {
        await(Account::save(QStringLiteral("abc"), QStringLiteral("a@example.com")));
        const Keyring::Read read =
                await(Keyring::read(QStringLiteral("com.tenvrel.orvane"), QStringLiteral("session")));
        QCOMPARE(read.error, 0);
        QCOMPARE(read.data, QByteArray("abc"));
    }

    // Without a keyring the save is logged with qtkeychain's code, the e-mail
    // is still stored, and the token is written nowhere else. The save runs in
    // a child copy of this test whose session bus does not exist.
    void failedSaveIsLogged()
    {
        if (qEnvironmentVariableIsSet("ORVANE_ACCOUNT_CHILD")) {
            await(Account::save(QStringLiteral("secret-token-4711"), QStringLiteral("c@example.com")));
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANE_ACCOUNT_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("failedSaveIsLogged")});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        static const QRegularExpression line(
                QStringLiteral("^Orvane: could not save the session in the Keychain \\(error [1-9][0-9]*\\)$"),
                QRegularExpression::MultilineOption);
        QVERIFY2(line.match(errors).hasMatch(), qPrintable(errors));
        QVERIFY(!errors.contains(QStringLiteral("secret-token-4711")));

        QCOMPARE(Account::email(), QStringLiteral("c@example.com"));
        for (const QString &root : {QDir::homePath(), qEnvironmentVariable("XDG_CONFIG_HOME"),
                                    qEnvironmentVariable("XDG_DATA_HOME"), qEnvironmentVariable("XDG_CACHE_HOME")}) {
            QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                QFile file(files.next());
                if (file.open(QIODevice::ReadOnly))
                    QVERIFY2(!file.readAll().contains("secret-token-4711"), qPrintable(file.fileName()));
            }
        }
    }

    // A keyring that never answers: every job gives up after its timeout, so
    // the token reads none and a save is logged as failed. The child runs on a
    // bus of its own where this test plays the silent Secret Service.
    void silentKeyringTimesOut()
    {
        if (qEnvironmentVariable("ORVANE_ACCOUNT_CHILD") == QLatin1String("silent")) {
            SilentSecrets secrets;
            QDBusConnection bus = QDBusConnection::sessionBus();
            QVERIFY(bus.registerVirtualObject(QStringLiteral("/"), &secrets, QDBusConnection::SubPath));
            QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.secrets")));
            Keyring::timeout = std::chrono::milliseconds(300);
            QCOMPARE(await(Account::token()), std::nullopt);
            await(Account::save(QStringLiteral("t"), QStringLiteral("d@example.com")));
            return;
        }
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANE_ACCOUNT_CHILD"), QStringLiteral("silent"));
        child.setProcessEnvironment(env);
        child.start(QStringLiteral("dbus-run-session"),
                    {QStringLiteral("--"), QCoreApplication::applicationFilePath(),
                     QStringLiteral("silentKeyringTimesOut")});
        QVERIFY(child.waitForFinished(120000));
        const QString errors = QString::fromUtf8(child.readAllStandardError());
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(child.exitCode() == 0, qPrintable(out + errors));
        QVERIFY2(errors.contains(QStringLiteral("Orvane: could not save the session in the Keychain (error ")),
                 qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(AccountTest)
#include "AccountTest.moc"
