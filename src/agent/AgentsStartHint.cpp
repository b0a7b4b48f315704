/*
 * Picks the shell command that would start an agents server at a given address, and words the
 * message for a refused connection around it. An address that is not on this machine gets no
 * command. Otherwise its host and port become options, and these, together with the files found in
 * the folder, decide which form of start is offered. Nothing is started here; the result is text.
 */
#include "agent/AgentsStartHint.h"

#include "platform/HomePath.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

constexpr quint16 defaultPort = 2025;
const QString defaultHost = QStringLiteral("127.0.0.1");

// The folder as the user types it into a shell.
QString shellPath(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_./+@%:,-]+$)"));
    const QString shown = HomePath::abbreviate(path);
    // A leading "~/" is left out of the test because "~" is not in the pattern, and the shell
    // expands it only outside quotes. A path that fails is therefore quoted in full, not
    // abbreviated.
    if (plain.match(shown.startsWith(QLatin1String("~/")) ? shown.mid(2) : shown).hasMatch())
        return shown;
    QString quoted = path;
    // Ends the quoted part, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

bool onThisMachine(const QUrl &url)
{
    if (url.host() == QLatin1String("localhost"))
        return true;
    // A host name other than localhost parses to a null address and counts as remote; no lookup is
    // made.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// The options that name the address, where it is not the default one.
QString addressOptions(const QUrl &url)
{
    QString options;
    if (const int port = url.port(80); port != defaultPort)
        options += QStringLiteral(" --port %1").arg(port);
    // The comparison is textual: localhost gets "--host localhost", which also rules out the
    // systemd command.
    if (url.host() != defaultHost)
        options += QStringLiteral(" --host ") + url.host();
    return options;
}

} // namespace

QString AgentsStartHint::command(const QUrl &agents, const QString &folder)
{
    if (!onThisMachine(agents))
        return {};
    // For port 3000 the npm form ends in "npm run dev -- --port 3000"; npm passes what follows the
    // bare dashes to the script.
    const QString options = addressOptions(agents);
    // A source tree after `npm ci`: the development server, which reloads.
    if (QFileInfo::exists(folder + QStringLiteral("/bin/orvane-agents-dev"))
        && QFileInfo::exists(folder + QStringLiteral("/node_modules/.bin/langgraphjs")))
        return QStringLiteral("cd %1 && npm run dev").arg(shellPath(folder))
                + (options.isEmpty() ? QString() : QStringLiteral(" --") + options);
    // Installed under <prefix>/lib/orvane/agents, its units under
    // <prefix>/lib/systemd/user; the socket listens on the default address.
    if (options.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/../../systemd/user/orvane-agents.socket")))
        return QStringLiteral("systemctl --user start orvane-agents.socket");
    return shellPath(folder + QStringLiteral("/bin/orvane-agents")) + options;
}

QString AgentsStartHint::refused(const QUrl &agents, const QString &folder)
{
    const QString start = command(agents, folder);
    if (start.isEmpty())
        return QCoreApplication::translate("AgentServer",
                                           "No agents server at %1. Check the address and your connection.")
                .arg(agents.toString());
    return QCoreApplication::translate("AgentServer", "No agents server at %1. Start it: %2")
            .arg(agents.toString(), start);
}
