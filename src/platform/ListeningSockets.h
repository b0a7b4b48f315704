#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>

#include <sys/types.h>

// Who listens on a TCP port of this machine, from the kernel's socket tables
// (/proc/net/tcp and /proc/net/tcp6), so that nothing is sent to a server
// another local user started on a port we expected ours on.
namespace ListeningSockets {

struct Listener {
    QHostAddress address;
    quint16 port = 0;
    uid_t owner = 0;
};

// The listening sockets in one table's text; `v6` for the tcp6 format.
QList<Listener> parse(const QByteArray &table, bool v6);

// The owners of the sockets that would take a connection to `address` and
// `port`: those bound to it or to a wildcard address.
QList<uid_t> owners(const QHostAddress &address, quint16 port);

} // namespace ListeningSockets
