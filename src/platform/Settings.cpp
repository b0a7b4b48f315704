/*
 * Reads, stores and removes single preferences, each through a QSettings object that lives for one
 * call.
 */
#include "platform/Settings.h"

#include <QSettings>

#define ORVANE_SETTINGS QSettings settings(QStringLiteral("tenvrel"), QStringLiteral("orvane"))

QVariant Settings::value(const QString &key)
{
    ORVANE_SETTINGS;
    // An absent key gives an invalid QVariant.
    return settings.value(key);
}

void Settings::setValue(const QString &key, const QVariant &value)
{
    ORVANE_SETTINGS;
    settings.setValue(key, value);
    settings.sync();
}

void Settings::remove(const QString &key)
{
    ORVANE_SETTINGS;
    settings.remove(key);
    settings.sync();
}
