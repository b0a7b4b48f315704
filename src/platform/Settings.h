#pragma once

#include <QString>
#include <QVariant>

// The user's preferences (QSettings, organization "tenvrel", application
// "orvane"). Every call opens the store afresh, so any thread may use it.
namespace Settings {

QVariant value(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);

} // namespace Settings
