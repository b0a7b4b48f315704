/*
 * Asks the user's systemd over the session bus to restart the agents service, without blocking,
 * and passes the outcome to `done`.
 */
#include "platform/AgentsService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace {

const QString kUnit = QStringLiteral("orvane-agents.service");

} // namespace

void AgentsService::restart(QObject *context, std::function<void(Restart)> done)
{
    // TryRestartUnit leaves a stopped unit stopped: its socket starts it
    // with the new settings on the next request.
    QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
            QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("TryRestartUnit"));
    call << kUnit << QStringLiteral("replace");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // `context` owns the watcher and bounds the connection, so if it is destroyed before the
    // answer comes, `done` is not called.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [done, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // The reply names a queued job, so Done means that systemd accepted the request, not that
        // the restart has finished.
        done(reply.isError() ? Restart::Failed : Restart::Done);
    });
}
