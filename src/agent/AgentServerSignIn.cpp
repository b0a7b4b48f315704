// The sign-in calls of a configured remote server.
#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "platform/FinderError.h"

#include <QCoreApplication>
#include <QJsonDocument>

// Posts one JSON call and returns the answer's object; check() throws first for any status other
// than 200. A body that does not parse, or whose top level is not an object, comes back as an
// empty object, so callers must test the members they need.
QCoro::Task<QJsonObject> AgentServer::call(QString path, QJsonObject callBody, Cancellation cancel) const
{
    if (!server)
        throw FinderError(QCoreApplication::translate("AgentServer", "A local agents server needs no sign-in."));
    const QUrl url = appended(*server, path);
    const QNetworkRequest r = co_await request(url);
    const Answer answer = co_await send(r, body(callBody), cancel);
    co_await check(answer);
    co_return QJsonDocument::fromJson(answer.body).object();
}

QCoro::Task<void> AgentServer::sendCode(QString email, Cancellation cancel) const
{
    QJsonObject request;
    request.insert(QStringLiteral("email"), email);
    co_await call(QStringLiteral("auth/email/start"), request, cancel);
}

QCoro::Task<QString> AgentServer::signIn(QString email, QString code, Cancellation cancel) const
{
    QJsonObject request;
    request.insert(QStringLiteral("email"), email);
    request.insert(QStringLiteral("code"), code);
    const QJsonObject answer = co_await call(QStringLiteral("auth/email/verify"), request, cancel);
    // The cancellation may fire after the answer has arrived; this last test keeps save() below
    // from storing a session the user gave up.
    cancel.throwIfCancelled();
    const QJsonValue token = answer.value(QLatin1String("token"));
    const QJsonValue confirmed = answer.value(QLatin1String("email"));
    // An unparsable answer also ends here, before anything is stored, because its missing members
    // are not strings.
    if (!token.isString() || !confirmed.isString())
        throw FinderError(QCoreApplication::translate("AgentServer", "The server sent no session."));
    co_await Account::save(token.toString(), confirmed.toString());
    co_return confirmed.toString();
}

QCoro::Task<void> AgentServer::signOut() const
{
    // The request goes while the token is still stored, so the server can end
    // that session; whatever it answers, the session is gone here afterwards.
    try {
        // Without a configured server call() throws, which is swallowed too, so the removal below
        // still runs.
        co_await call(QStringLiteral("auth/signout"), QJsonObject());
    } catch (...) { }
    co_await Account::remove();
}
