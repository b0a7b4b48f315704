#include "agent/AgentServer.h"

#include "agent/Account.h"
#include "agent/HttpReply.h"
#include "platform/FinderError.h"
#include "platform/HomePath.h"
#include "platform/InfoFile.h"
#include "platform/InstallPaths.h"
#include "platform/PlatformError.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr std::chrono::milliseconds requestIdleTimeout{std::chrono::seconds(30)};

const QUrl localServer{QStringLiteral("http://127.0.0.1:2025")};

// The network failure of a reply, as the platform words it.
[[noreturn]] void fail(QNetworkReply *reply, const Cancellation &cancel)
{
    if (cancel.isCancelled())
        throw Cancelled{};
    // Qt ends a transfer that stayed idle too long as if it had been
    // cancelled ("Operation canceled"); nobody cancelled it, it timed out.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw PlatformError(PlatformError::Domain::Network, QNetworkReply::TimeoutError,
                            QStringLiteral("The request timed out."));
    throw PlatformError(PlatformError::Domain::Network, reply->error(), reply->errorString());
}

// A reply that carries an HTTP answer, even when Qt reports the status as an
// error (4xx and 5xx map to content, protocol and server errors, all >= 201).
bool hasHttpAnswer(QNetworkReply *reply)
{
    if (!reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return false;
    return reply->error() == QNetworkReply::NoError || reply->error() >= QNetworkReply::ContentAccessDenied;
}

int httpStatus(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Splits a run stream into lines as server-sent events split them: a line
// ends at LF, CR or CR LF. Each byte is looked at once, however the stream is
// cut into pieces, and only the unfinished line is kept.
struct LineSplitter {
    QByteArray buffer;
    qsizetype start = 0;   // where the unfinished line begins
    qsizetype scanned = 0; // bytes already looked at

    void append(const QByteArray &bytes)
    {
        if (start > 0) {
            buffer.remove(0, start);
            scanned -= start;
            start = 0;
        }
        buffer += bytes;
    }

    bool next(bool atEnd, QByteArray &line)
    {
        for (qsizetype i = scanned; i < buffer.size(); ++i) {
            const char c = buffer.at(i);
            if (c != '\n' && c != '\r')
                continue;
            if (c == '\r' && i + 1 == buffer.size() && !atEnd) {
                scanned = i; // a LF may still follow
                return false;
            }
            line = buffer.mid(start, i - start);
            const bool crlf = c == '\r' && i + 1 < buffer.size() && buffer.at(i + 1) == '\n';
            start = scanned = i + (crlf ? 2 : 1);
            return true;
        }
        scanned = buffer.size();
        if (atEnd && start < buffer.size()) {
            line = buffer.mid(start);
            start = scanned = buffer.size();
            return true;
        }
        return false;
    }
};

// The decoding state of one run stream.
struct Decoder {
    const FinderAgent::Emit &report;
    QString event;
    bool textSeen = false;
    QList<FinderAgent::Interrupt> interrupts;

    void line(const QByteArray &bytes)
    {
        if (bytes.startsWith("event: ")) {
            event = QString::fromUtf8(bytes.mid(7));
            return;
        }
        if (!bytes.startsWith("data: "))
            return;
        QJsonParseError error;
        const QJsonDocument data = QJsonDocument::fromJson(bytes.mid(6), &error);
        if (error.error != QJsonParseError::NoError || data.isNull())
            return;
        if (event == QLatin1String("messages"))
            messages(data);
        else if (event == QLatin1String("updates"))
            updates(data);
        else if (event == QLatin1String("error"))
            failed(data);
    }

    void messages(const QJsonDocument &data)
    {
        const QJsonArray pair = data.array();
        if (!data.isArray() || pair.size() != 2 || !pair[0].isObject() || !pair[1].isObject())
            return;
        const QJsonObject message = pair[0].toObject();
        const QJsonObject metadata = pair[1].toObject();
        const QJsonValue content = message.value(QLatin1String("content"));
        if (message.value(QLatin1String("type")) != QLatin1String("ai")
            || metadata.value(QLatin1String("langgraph_node")) != QLatin1String("model_request") || !content.isString()
            || content.toString().isEmpty())
            return;
        report(FinderAgent::Event::text(content.toString()));
        textSeen = true;
    }

    void updates(const QJsonDocument &data)
    {
        if (!data.isObject())
            return;
        const QJsonObject update = data.object();
        const QJsonValue raised = update.value(QLatin1String("__interrupt__"));
        if (raised.isArray() && allObjects(raised.toArray())) {
            for (const QJsonValue &element : raised.toArray()) {
                const QJsonObject interrupt = element.toObject();
                const QJsonValue id = interrupt.value(QLatin1String("id"));
                const QJsonValue value = interrupt.value(QLatin1String("value"));
                if (id.isString() && value.isObject())
                    interrupts.append({id.toString(), value.toObject()});
            }
        }
        const QJsonValue request = update.value(QLatin1String("model_request"));
        const QJsonValue messageList = request.toObject().value(QLatin1String("messages"));
        if (!request.isObject() || !messageList.isArray() || !allObjects(messageList.toArray()))
            return;
        bool statusShown = false;
        for (const QJsonValue &message : messageList.toArray()) {
            const QJsonValue calls = message.toObject().value(QLatin1String("tool_calls"));
            if (!calls.isArray() || calls.toArray().isEmpty() || !allObjects(calls.toArray()))
                continue;
            for (const QJsonValue &call : calls.toArray()) {
                if (!statusShown && textSeen)
                    report(FinderAgent::Event::text(QStringLiteral("\n\n")));
                statusShown = true;
                const QJsonObject c = call.toObject();
                report(FinderAgent::Event::status(FinderAgent::describe(c.value(QLatin1String("name")).toString(),
                                                                        c.value(QLatin1String("args")).toObject())));
            }
        }
        if (statusShown)
            textSeen = false;
    }

    [[noreturn]] void failed(const QJsonDocument &data)
    {
        const QJsonObject object = data.object();
        const QJsonValue message = object.value(QLatin1String("message"));
        const QJsonValue error = object.value(QLatin1String("error"));
        if (message.isString())
            throw FinderError(message.toString());
        if (error.isString())
            throw FinderError(error.toString());
        throw FinderError(QStringLiteral("The agent failed."));
    }

    static bool allObjects(const QJsonArray &array)
    {
        for (const QJsonValue &v : array)
            if (!v.isObject())
                return false;
        return true;
    }
};

} // namespace

AgentServer AgentServer::fromConfig()
{
    const QJsonObject info = InfoFile::read();
    AgentServer s;
    s.appToken = info.value(QLatin1String("OVAppToken")).toString();
    const QJsonValue configured = info.value(QLatin1String("OVServerURL"));
    const QUrl url(configured.toString(), QUrl::StrictMode);
    if (configured.isString() && !configured.toString().isEmpty() && url.isValid()) {
        s.server = url;
        s.agents = appended(url, QStringLiteral("agent"));
    } else {
        s.agents = localServer;
    }
    return s;
}

QUrl AgentServer::appended(QUrl base, const QString &path)
{
    QString joined = base.path();
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    base.setPath(joined + path);
    return base;
}

QCoro::Task<QNetworkRequest> AgentServer::request(QUrl url) const
{
    QNetworkRequest r(url);
    r.setTransferTimeout(int(requestIdleTimeout.count()));
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!appToken.isEmpty())
        r.setRawHeader("X-App-Token", appToken.toUtf8());
    // The local default server has no sign-in: it never sees the session.
    if (server) {
        std::optional<QString> token = session;
        if (!sessionKept)
            token = co_await Account::token();
        if (token)
            r.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    }
    co_return r;
}

QCoro::Task<void> AgentServer::keepSession()
{
    if (server)
        session = co_await Account::token();
    sessionKept = true;
}

QByteArray AgentServer::body(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QCoro::Task<AgentServer::Answer> AgentServer::send(QNetworkRequest request, QByteArray body, Cancellation cancel)
{
    cancel.throwIfCancelled();
    HttpReply::Post post = HttpReply::post(request, body, cancel);
    QNetworkReply *reply = post.reply.get();
    co_await HttpReply::finished(reply);
    post.hook.reset();
    if (!hasHttpAnswer(reply)) {
        if (reply->error() == QNetworkReply::ConnectionRefusedError && !cancel.isCancelled()) {
            const QString host = request.url().host(QUrl::FullyEncoded);
            throw FinderError(QStringLiteral("No server at %1. Check your connection.")
                                      .arg(host.isEmpty() ? QStringLiteral("?") : host));
        }
        fail(reply, cancel);
    }
    Answer answer;
    answer.status = httpStatus(reply);
    answer.headers = reply->rawHeaderPairs();
    answer.body = reply->readAll();
    co_return answer;
}

QCoro::Task<void> AgentServer::check(Answer answer)
{
    if (answer.status == 0 || answer.status == 200)
        co_return;
    if (answer.status == 401) {
        for (const auto &[name, value] : answer.headers) {
            if (name.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0) {
                co_await Account::remove();
                throw SignInRequired();
            }
        }
    }
    const QJsonDocument parsed = QJsonDocument::fromJson(answer.body);
    const QJsonValue error = parsed.object().value(QLatin1String("error"));
    if (parsed.isObject() && error.isString())
        throw FinderError(error.toString());
    throw FinderError(QStringLiteral("The server answered HTTP %1.").arg(answer.status));
}

QCoro::Task<QString> AgentServer::newThread(Cancellation cancel) const
{
    const QUrl url = appended(agents, QStringLiteral("threads"));
    const QNetworkRequest r = co_await request(url);
    const Answer answer = co_await send(r, body(QJsonObject()), cancel);
    co_await check(answer);
    const QJsonDocument parsed = QJsonDocument::fromJson(answer.body);
    const QJsonValue id = parsed.object().value(QLatin1String("thread_id"));
    if (!parsed.isObject() || !id.isString())
        throw FinderError(QStringLiteral("The agents server sent no thread."));
    co_return id.toString();
}

QCoro::Task<QList<FinderAgent::Interrupt>> AgentServer::stream(QString thread, QJsonObject runBody,
                                                               FinderAgent::Emit report, Cancellation cancel) const
{
    runBody.insert(QStringLiteral("assistant_id"), QStringLiteral("finder"));
    runBody.insert(QStringLiteral("stream_mode"),
                   QJsonArray{QStringLiteral("messages-tuple"), QStringLiteral("updates")});
    runBody.insert(QStringLiteral("on_disconnect"), QStringLiteral("cancel"));
    runBody.insert(QStringLiteral("multitask_strategy"), QStringLiteral("interrupt"));
    const QUrl url = appended(agents, QStringLiteral("threads/") + thread + QStringLiteral("/runs/stream"));
    QNetworkRequest r = co_await request(url);
    // The idle time between pieces of data: a model that thinks can be quiet for long.
    r.setTransferTimeout(int(streamIdle.count()));

    cancel.throwIfCancelled();
    HttpReply::Post post = HttpReply::post(r, body(runBody), cancel);
    QNetworkReply *reply = post.reply.get();

    // Wait for the answer's head (or the failure to get one).
    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await HttpReply::moreData(reply);
    if (!hasHttpAnswer(reply)) {
        if (reply->error() == QNetworkReply::ConnectionRefusedError && !cancel.isCancelled())
            throw FinderError(QStringLiteral("No agents server at %1. Start it: cd %2 && npm run dev")
                                      .arg(agents.toString(), HomePath::abbreviate(InstallPaths::agentsFolder())));
        fail(reply, cancel);
    }
    if (httpStatus(reply) != 200) {
        // An error answer is read whole, to find its "error" member.
        co_await HttpReply::finished(reply);
        if (!hasHttpAnswer(reply))
            fail(reply, cancel);
        // Named, not a braced temporary: g++ 12 destroys those twice across co_await.
        Answer answer;
        answer.status = httpStatus(reply);
        answer.headers = reply->rawHeaderPairs();
        answer.body = reply->readAll();
        co_await check(answer);
        co_return {};
    }

    Decoder decoder{report, {}, false, {}};
    LineSplitter lines;
    QByteArray line;
    for (;;) {
        const bool atEnd = reply->isFinished();
        lines.append(reply->readAll());
        while (lines.next(atEnd, line))
            decoder.line(line);
        if (atEnd)
            break;
        co_await HttpReply::moreData(reply);
    }
    if (reply->error() != QNetworkReply::NoError || cancel.isCancelled())
        fail(reply, cancel);
    co_return decoder.interrupts;
}
