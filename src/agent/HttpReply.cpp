#include "agent/HttpReply.h"

#include "platform/Awaiters.h"

#include <QPointer>

QNetworkAccessManager &HttpReply::manager()
{
    // One per thread, kept until the process ends: replies may outlive any
    // owner we could give it.
    thread_local QNetworkAccessManager *manager = new QNetworkAccessManager();
    return *manager;
}

HttpReply::Post HttpReply::post(const QNetworkRequest &request, const QByteArray &body, const Cancellation &cancel,
                                const QByteArray &verb)
{
    Post started;
    started.reply.reset(verb == "POST" ? manager().post(request, body)
                                       : manager().sendCustomRequest(request, verb, body));
    started.reply->setReadBufferSize(readBufferSize);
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

QCoro::Task<void> HttpReply::moreData(QNetworkReply *reply)
{
    return Awaiters::until(
            reply, [reply] { return reply->isFinished() || reply->bytesAvailable() > 0; }, &QIODevice::readyRead,
            &QNetworkReply::finished);
}

QCoro::Task<void> HttpReply::finished(QNetworkReply *reply)
{
    return Awaiters::until(
            reply, [reply] { return reply->isFinished(); }, &QNetworkReply::finished);
}
