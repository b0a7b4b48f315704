#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

// One secret of the Secret Service, through qtkeychain. A job that has not
// finished within `timeout` (a locked keyring can wait forever on an unlock
// prompt) counts as failed. Errors are qtkeychain's codes (QKeychain::Error);
// 0 is success. Nothing here falls back to a file in the clear.
namespace Keyring {

struct Read {
    int error = 0;
    QByteArray data;
};

QCoro::Task<Read> read(QString service, QString key);
QCoro::Task<int> write(QString service, QString key, QByteArray data);
QCoro::Task<int> remove(QString service, QString key);

// How long one job may take. Tests shorten it.
extern std::chrono::milliseconds timeout;

} // namespace Keyring
