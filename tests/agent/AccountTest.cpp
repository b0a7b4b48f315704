#include "AgentTestSupport.h"
#include "agent/Account.h"
#include "platform/Keyring.h"

#include <QSettings>
#include <QTest>

#include <qcoro/qcorotask.h>

// The session store against the real Secret Service of a private session bus.
class AccountTest : public QObject {
    Q_OBJECT

    static std::optional<QString> token() { return await(Account::token()); }
    static QVariant storedEmail()
    {
        return QSettings(QStringLiteral("tenvrel"), QStringLiteral("orvane")).value(QStringLiteral("account.email"));
    }

private slots:
    void init() { await(Account::remove()); }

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
};

QTEST_GUILESS_MAIN(AccountTest)
#include "AccountTest.moc"
