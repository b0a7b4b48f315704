#pragma once

#include <QString>

// The system log: one line to syslog(3) (the journal) and to standard error.
namespace SystemLog {

void write(const QString &line);

} // namespace SystemLog
