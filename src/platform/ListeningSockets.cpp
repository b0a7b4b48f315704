/*
 * Tells which users own the sockets listening on an address and port, from the kernel's TCP tables
 * under /proc/net. owners() reads the IPv4 and the IPv6 table, parse() turns each into listeners,
 * and addressFrom() decodes their addresses. A line that does not parse is skipped and the rest
 * still count.
 */
#include "platform/ListeningSockets.h"

#include <QFile>

#include <cstring>
#include <optional>

#include <netinet/in.h>

namespace {

constexpr int listenState = 0x0A; // TCP_LISTEN

// The table writes each 32-bit word of an address in the machine's byte
// order, as hexadecimal text.
std::optional<QHostAddress> addressFrom(const QByteArray &hex, bool v6)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    // The text must have 8 characters for IPv4 or 32 for IPv6.
    if (bytes.size() != (v6 ? 16 : 4) || hex.size() != bytes.size() * 2)
        return std::nullopt;
    if (!v6) {
        quint32 word;
        std::memcpy(&word, bytes.constData(), 4);
        return QHostAddress(word);
    }
    Q_IPV6ADDR address;
    for (int w = 0; w < 4; ++w) {
        quint32 word;
        std::memcpy(&word, bytes.constData() + 4 * w, 4);
        // Q_IPV6ADDR wants network order, so each word is turned back after being read in host
        // order.
        word = htonl(word);
        std::memcpy(address.c + 4 * w, &word, 4);
    }
    return QHostAddress(address);
}

} // namespace

QList<ListeningSockets::Listener> ListeningSockets::parse(const QByteArray &table, bool v6)
{
    QList<Listener> found;
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line names the columns
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        bool ok = false;
        if (fields.at(3).toInt(&ok, 16) != listenState || !ok)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        if (local.size() != 2)
            continue;
        const auto address = addressFrom(local.at(0), v6);
        // Ports are hexadecimal, so 1F90 is 8080; the uid further on is decimal.
        const uint port = local.at(1).toUInt(&ok, 16);
        if (!address || !ok || port > 0xFFFF)
            continue;
        const uint uid = fields.at(7).toUInt(&ok);
        if (!ok)
            continue;
        found.append({*address, quint16(port), uid_t(uid)});
    }
    return found;
}

// A user appears once for each matching socket, so the result may hold duplicates; it is empty
// when nothing matches.
QList<uid_t> ListeningSockets::owners(const QHostAddress &address, quint16 port)
{
    QList<uid_t> result;
    for (const bool v6 : {false, true}) {
        QFile table(v6 ? QStringLiteral("/proc/net/tcp6") : QStringLiteral("/proc/net/tcp"));
        // A system without IPv6 may lack the second table; the first still counts.
        if (!table.open(QIODevice::ReadOnly))
            continue;
        for (const Listener &l : parse(table.readAll(), v6)) {
            const bool wildcard = l.address == QHostAddress::AnyIPv4 || l.address == QHostAddress::AnyIPv6;
            // An IPv6 socket bound to [::] also takes IPv4 connections.
            if (l.port == port && (wildcard || l.address.isEqual(address, QHostAddress::TolerantConversion)))
                result.append(l.owner);
        }
    }
    return result;
}
