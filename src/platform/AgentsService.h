#pragma once

#include <QObject>
#include <functional>

// The bundled agents server as the user's service manager runs it
// (orvane-agents.service, started by its socket on the first request).
namespace AgentsService {

enum class Restart {
    Done,   // a running server started again; a stopped one starts afresh on the next request
    Failed, // no service manager knows it
};

// Asks the service manager to restart the server if it runs. Returns at
// once; `done` gets the outcome later on the calling thread, unless
// `context` is gone by then.
void restart(QObject *context, std::function<void(Restart)> done);

} // namespace AgentsService
