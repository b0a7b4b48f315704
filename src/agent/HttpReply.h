#pragma once

#include "platform/Cancellation.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <coroutine>
#include <memory>

// Plumbing shared by the calls to the agents server: the one network manager
// of the thread, a reply that is aborted on cancellation and deleted only once
// nobody awaits it, and an awaitable for "more data or the end".
namespace HttpReply {

QNetworkAccessManager &manager();

struct DeleteLater {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using Owned = std::unique_ptr<QNetworkReply, DeleteLater>;

// A started POST whose reply aborts as soon as `cancel` fires. Destroy the
// hook before the reply.
struct Post {
    Owned reply;
    Cancellation::Hook hook;
};
Post post(const QNetworkRequest &request, const QByteArray &body, const Cancellation &cancel);

// Resumes once the reply has bytes to read or has finished. Resumption goes
// through the event loop, so a signal never runs the coroutine re-entrantly.
class Activity {
public:
    Activity(QNetworkReply *reply, bool finishedOnly) : reply(reply), finishedOnly(finishedOnly) { }
    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiting);
    void await_resume() const noexcept { }

private:
    QNetworkReply *reply;
    bool finishedOnly;
};

inline Activity moreData(QNetworkReply *reply)
{
    return {reply, false};
}
inline Activity finished(QNetworkReply *reply)
{
    return {reply, true};
}

} // namespace HttpReply
