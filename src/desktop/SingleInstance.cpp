#include "desktop/SingleInstance.h"

#include "platform/FinderError.h"
#include "platform/RuntimeFolder.h"
#include "platform/SystemLog.h"

#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxLine = 64;

QByteArray wire(SingleInstance::Command command)
{
    return command == SingleInstance::Command::Toggle ? QByteArrayLiteral("toggle\n") : QByteArrayLiteral("show\n");
}

// Only the same user may drive the panel, even if the runtime folder's
// permissions were loosened.
bool peerIsSameUser(qintptr descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == getuid();
}

} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    // No socket options: with them Qt binds elsewhere and renames the socket
    // into place, which would silently replace a running instance's socket.
    // The runtime folder is private to the user, and every peer is checked.
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
}

QString SingleInstance::socketPath()
{
    return RuntimeFolder::path() + QStringLiteral("/orvane.socket");
}

bool SingleInstance::sendToRunning(Command command, int timeoutMs)
{
    // A folder someone else made, or a socket another user listens on, is
    // not a running Orvane of ours: nothing goes there.
    try {
        RuntimeFolder::ensure();
    } catch (const FinderError &) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(timeoutMs))
        return false;
    if (!peerIsSameUser(socket.socketDescriptor()))
        return false;
    socket.write(wire(command));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The running instance closes the connection once it has read the line.
    socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    try {
        RuntimeFolder::ensure();
    } catch (const FinderError &e) {
        SystemLog::write(QStringLiteral("Orvane: ") + e.message);
        return false;
    }
    const QString path = socketPath();
    if (m_server.listen(path))
        return true;
    // A socket file left by an instance that died: nobody answers on it.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500))
        return false;
    QLocalServer::removeServer(path);
    return m_server.listen(path);
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            socket->abort();
            continue;
        }
        auto read = [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxLine)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->readLine(kMaxLine).trimmed();
            socket->disconnectFromServer();
            if (line == "toggle")
                emit commandReceived(Command::Toggle);
            else if (line == "show")
                emit commandReceived(Command::Show);
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        if (socket->bytesAvailable() > 0)
            read();
    }
}
