#pragma once

#include <QString>

#include <optional>

// The signed-in session: the token in the Secret Service (qtkeychain), the
// e-mail address in QSettings. Keyring jobs time out and count as failures;
// the token is never written anywhere else, and never logged.
namespace Account {

std::optional<QString> token();
void save(const QString &token, const QString &email); // never fails; logs a failed save
void remove();                                         // the keyring item, then "account.email"
std::optional<QString> email();

} // namespace Account
