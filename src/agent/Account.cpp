/*
 * Keeps the signed-in session in two stores: coroutines read, replace and remove the token through
 * Keyring, while the e-mail address goes through Settings without waiting. The stores are changed
 * one after the other, keyring first, and a keyring error doesn't hold back the settings step.
 */
#include "agent/Account.h"

#include "platform/Keyring.h"
#include "platform/Settings.h"
#include "platform/SystemLog.h"

namespace {

const QString service = QStringLiteral("com.tenvrel.orvane");
const QString key = QStringLiteral("session");
const QString emailKey = QStringLiteral("account.email");

} // namespace

QCoro::Task<std::optional<QString>> Account::token()
{
    const Keyring::Read read = co_await Keyring::read(service, key);
    // A failed read and an empty item look the same to the caller: no session.
    if (read.error != 0 || read.data.isEmpty())
        co_return std::nullopt;
    co_return QString::fromUtf8(read.data);
}

QCoro::Task<void> Account::save(QString token, QString email)
{
    // A save replaces: the old item goes first, whatever it held.
    co_await Keyring::remove(service, key);
    const int error = co_await Keyring::write(service, key, token.toUtf8());
    if (error != 0)
        SystemLog::write(QStringLiteral("Orvane: could not save the session in the Keychain (error %1)").arg(error));
    Settings::setValue(emailKey, email);
}

QCoro::Task<void> Account::remove()
{
    co_await Keyring::remove(service, key);
    Settings::remove(emailKey);
}

std::optional<QString> Account::email()
{
    const QVariant value = Settings::value(emailKey);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}
