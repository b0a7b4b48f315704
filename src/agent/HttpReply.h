#pragma once

#include "platform/Cancellation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <qcoro/qcorotask.h>

#include <memory>

// Plumbing shared by the calls to the agents server: the one network manager
// of the thread, a reply that is aborted on cancellation and deleted only once
// nobody awaits it, and the waits for "more data or the end".
namespace HttpReply {

QNetworkAccessManager &manager();

struct DeleteLater {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using Owned = std::unique_ptr<QNetworkReply, DeleteLater>;

// A started request (POST unless `verb` says otherwise) whose reply aborts
// as soon as `cancel` fires, and whose read buffer stays small: the network
// layer reads no further ahead than that. Destroy the hook before the reply.
struct Post {
    Owned reply;
    Cancellation::Hook hook;
};
Post post(const QNetworkRequest &request, const QByteArray &body, const Cancellation &cancel,
          const QByteArray &verb = QByteArrayLiteral("POST"));
inline constexpr qint64 readBufferSize = 256 * 1024;

// Waits until the reply has bytes to read or has finished.
QCoro::Task<void> moreData(QNetworkReply *reply);
// Waits until the reply has finished.
QCoro::Task<void> finished(QNetworkReply *reply);

} // namespace HttpReply
