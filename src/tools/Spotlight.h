#pragma once

#include "platform/Cancellation.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

// Instant file-name matches under the home folder, newest first.
namespace Spotlight {

// Never fails. Returns absolute paths, at most `limit`. A cancelled search stops
// its program at once and returns what it had.
QCoro::Task<QStringList> search(QString name, int limit, Cancellation cancel = {});

// The name-search program; tests point it at a stand-in. Empty: the one in
// Orvane's helper folder.
void setProgram(QString path);
QString program();

} // namespace Spotlight
