#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The signed-in session: the token in the Secret Service (qtkeychain), the
// e-mail address in QSettings. Keyring jobs time out and count as failures
// (a locked keyring can wait forever on a prompt); the token is never written
// anywhere else, and never logged.
namespace Account {

QCoro::Task<std::optional<QString>> token();
QCoro::Task<void> save(QString token, QString email); // never fails; logs a failed save
QCoro::Task<void> remove();                           // the keyring item, then "account.email"
std::optional<QString> email();

} // namespace Account
