#include "agent/HttpReply.h"

#include <QPointer>
#include <QTimer>

QNetworkAccessManager &HttpReply::manager()
{
    // One per thread, kept until the process ends: replies may outlive any
    // owner we could give it.
    thread_local QNetworkAccessManager *manager = new QNetworkAccessManager();
    return *manager;
}

HttpReply::Post HttpReply::post(const QNetworkRequest &request, const QByteArray &body, const Cancellation &cancel)
{
    Post started;
    started.reply.reset(manager().post(request, body));
    QPointer<QNetworkReply> reply = started.reply.get();
    started.hook = cancel.onCancel([reply] {
        // abort() emits finished(); the waiting coroutine resumes from the event loop.
        if (!reply)
            return;
        QMetaObject::invokeMethod(reply, [reply] {
            if (reply)
                reply->abort();
        });
    });
    return started;
}

bool HttpReply::Activity::await_ready() const noexcept
{
    return reply->isFinished() || (!finishedOnly && reply->bytesAvailable() > 0);
}

void HttpReply::Activity::await_suspend(std::coroutine_handle<> waiting)
{
    struct Wake {
        bool done = false;
        QMetaObject::Connection ready, end;
    };
    auto wake = std::make_shared<Wake>();
    auto resume = [wake, waiting] {
        if (wake->done)
            return;
        wake->done = true;
        QObject::disconnect(wake->ready);
        QObject::disconnect(wake->end);
        waiting.resume();
    };
    QNetworkReply *r = reply;
    if (!finishedOnly)
        wake->ready = QObject::connect(r, &QIODevice::readyRead, r, resume, Qt::QueuedConnection);
    wake->end = QObject::connect(r, &QNetworkReply::finished, r, resume, Qt::QueuedConnection);
}
