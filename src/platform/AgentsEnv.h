#pragma once

#include <QHash>
#include <QString>

// The bundled agents server's settings file, ~/.config/orvane/agents.env:
// NAME=value lines that the server reads when it starts (the model, its API
// key, how long conversations are kept). It holds a secret, so it is only
// ever written with mode 0600, and never logged.
namespace AgentsEnv {

inline constexpr auto provider = "ORVANE_MODEL_PROVIDER";
inline constexpr auto model = "ORVANE_MODEL";
inline constexpr auto endpoint = "ORVANE_MODEL_BASE_URL";
inline constexpr auto apiKey = "ORVANE_MODEL_API_KEY";
inline constexpr auto historyDays = "ORVANE_HISTORY_DAYS";
inline constexpr int defaultHistoryDays = 30;

QString file();

// The values of the file; nothing when it is missing or unreadable.
QHash<QString, QString> read(const QString &path = file());

// Sets the named values in the file, keeping its other lines (comments,
// settings of its own) as they were; an empty value removes the line.
// Throws FinderError for a value that the file cannot hold (a line break or
// both kinds of quote) or when the file cannot be written; the file is then
// unchanged.
void update(const QHash<QString, QString> &values, const QString &path = file());

} // namespace AgentsEnv
