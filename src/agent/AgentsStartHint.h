#pragma once

#include <QString>
#include <QUrl>

// What to tell the user when no agents server answers at an address: a
// command that starts one there, as this installation can. A source tree
// whose development tools are installed runs the development server; an
// installed copy starts its systemd socket unit (on the default address,
// when the unit is installed) or its launcher.
namespace AgentsStartHint {

// The command, or nothing for an address that is not on this machine.
// `folder` is the bundled agents server's folder.
QString command(const QUrl &agents, const QString &folder);

// The sentence for a refused connection to the agents API at `agents`.
QString refused(const QUrl &agents, const QString &folder);

} // namespace AgentsStartHint
