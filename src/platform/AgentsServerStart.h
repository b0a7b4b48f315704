#pragma once

#include "platform/Cancellation.h"

#include <QHostAddress>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

// Starts the bundled agents server when nothing listens on its port, so that
// asking works after a plain install: through the user's systemd manager when
// its socket unit is installed, else as a process of its own session that
// outlives the app and stops by itself once unused.
namespace AgentsServerStart {

struct Plan {
    QHostAddress address;
    quint16 port = 0;
    QString launcher;   // the server's bin/orvane-agents
    QString socketUnit; // tried first when set; it must listen on address and port
    int idleMinutes = 15;
    std::chrono::milliseconds wait = std::chrono::minutes(1); // for the port to listen
};

// Whether a socket listens on the address and port (or a wildcard address).
bool listening(const QHostAddress &address, quint16 port);

// The file that takes what a started server prints: the log of its last start.
QString logFile();

// Starts the server and returns once its port listens. Fails with FinderError
// holding the server's own last line when it ends first, or when the port
// does not listen within `plan.wait`; with Cancelled when cancelled.
QCoro::Task<void> start(Plan plan, Cancellation cancel = {});

} // namespace AgentsServerStart
