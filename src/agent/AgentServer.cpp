#include "agent/AgentServer.h"

#include "agent/Account.h"
#include "agent/AgentsStartHint.h"
#include "agent/HttpReply.h"
#include "platform/AgentsSecret.h"
#include "platform/AgentsServerStart.h"
#include "platform/FinderError.h"
#include "platform/InfoFile.h"
#include "platform/InstallPaths.h"
#include "platform/ListeningSockets.h"
#include "platform/PlatformError.h"
#include "platform/Settings.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

constexpr std::chrono::milliseconds requestIdleTimeout{std::chrono::seconds(30)};

const QUrl localServer{QStringLiteral("http://127.0.0.1:2025")};

// What a local server's address may be: plain HTTP on this machine.
std::optional<QHostAddress> loopbackOf(const QUrl &url)
{
    if (url.scheme() != QLatin1String("http"))
        return std::nullopt;
    const QString host = url.host();
    if (host == QLatin1String("localhost"))
        return QHostAddress(QHostAddress::LocalHost);
    const QHostAddress address(host);
    if (address.isNull() || !address.isLoopback())
        return std::nullopt;
    return address;
}

// Before anything goes to the local server, the socket that would take it
// must be this user's: another user could have bound the port first.
void checkLocalServer(const QUrl &url)
{
    const auto address = loopbackOf(url);
    if (!address)
        throw FinderError(
                QCoreApplication::translate("AgentServer",
                                            "ORVANE_AGENTS_URL must name a plain http address on this machine, not %1.")
                        .arg(url.toString()));
    const quint16 port = quint16(url.port(80));
    QList<uid_t> found = ListeningSockets::owners(*address, port);
    if (url.host() == QLatin1String("localhost"))
        found += ListeningSockets::owners(QHostAddress(QHostAddress::LocalHostIPv6), port);
    for (const uid_t owner : found)
        if (owner != ::getuid())
            throw FinderError(
                    QCoreApplication::translate("AgentServer", "The agents server at %1 belongs to another user.")
                            .arg(url.toString()));
}

// Starts the local server when nothing listens on its port. The default
// address is the one of the systemd socket unit, which is tried first.
QCoro::Task<void> startLocalServer(const QUrl &url, const Cancellation &cancel)
{
    std::optional<QHostAddress> address = loopbackOf(url);
    if (!address)
        co_return; // the request refuses it
    const quint16 port = quint16(url.port(80));
    if (AgentsServerStart::listening(*address, port)
        || (url.host() == QLatin1String("localhost")
            && AgentsServerStart::listening(QHostAddress(QHostAddress::LocalHostIPv6), port)))
        co_return;
    AgentsServerStart::Plan plan;
    plan.address = *address;
    plan.port = port;
    plan.launcher = InstallPaths::agentsFolder() + QStringLiteral("/bin/orvane-agents");
    if (url.adjusted(QUrl::StripTrailingSlash) == localServer)
        plan.socketUnit = QStringLiteral("orvane-agents.socket");
    co_await AgentsServerStart::start(plan, cancel);
}

// The network failure of a reply, as the platform words it.
[[noreturn]] void fail(QNetworkReply *reply, const Cancellation &cancel)
{
    if (cancel.isCancelled())
        throw Cancelled{};
    // Qt ends a transfer that stayed idle too long as if it had been
    // cancelled ("Operation canceled"); nobody cancelled it, it timed out.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw PlatformError(PlatformError::Domain::Network, QNetworkReply::TimeoutError,
                            QCoreApplication::translate("AgentServer", "The request timed out."));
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

// Reads a whole answer, keeping at most `limit` bytes of its body: the rest
// is not waited for. False when the transfer failed.
QCoro::Task<bool> readBody(QNetworkReply *reply, qsizetype limit, QByteArray &body)
{
    for (;;) {
        const bool atEnd = reply->isFinished();
        if (reply->isReadable())
            body += reply->read(limit - body.size());
        if (body.size() >= limit) {
            reply->abort();
            co_return true;
        }
        if (atEnd)
            co_return hasHttpAnswer(reply);
        co_await HttpReply::moreData(reply);
    }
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
            if (i - start > AgentServer::lineLimit)
                throw FinderError(
                        QCoreApplication::translate("AgentServer", "The agents server sent a line too long to read."));
            line = buffer.mid(start, i - start);
            const bool crlf = c == '\r' && i + 1 < buffer.size() && buffer.at(i + 1) == '\n';
            start = scanned = i + (crlf ? 2 : 1);
            return true;
        }
        scanned = buffer.size();
        if (buffer.size() - start > AgentServer::lineLimit)
            throw FinderError(
                    QCoreApplication::translate("AgentServer", "The agents server sent a line too long to read."));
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
        // Bytes that are not UTF-8 become replacement characters, as in the
        // rest of the answer, instead of spoiling the whole event.
        QJsonParseError error;
        const QJsonDocument data = QJsonDocument::fromJson(QString::fromUtf8(bytes.mid(6)).toUtf8(), &error);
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
        // The server's sentences about a missing model name the setting
        // to fill in, all of them ORVANE_MODEL...
        if (message.isString() && message.toString().contains(QLatin1String("ORVANE_MODEL")))
            throw ModelSetupRequired(message.toString());
        if (message.isString())
            throw FinderError(message.toString());
        if (error.isString())
            throw FinderError(error.toString());
        throw FinderError(QCoreApplication::translate("AgentServer", "The agent failed."));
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
    // A server chosen in Preferences comes before the one the file names.
    QJsonValue configured = info.value(QLatin1String("OVServerURL"));
    if (const QString chosen = Settings::value(QLatin1String(Settings::agentsServer)).toString(); !chosen.isEmpty())
        configured = chosen;
    const QUrl url(configured.toString(), QUrl::StrictMode);
    if (configured.isString() && !configured.toString().isEmpty() && url.isValid()) {
        s.server = url;
        s.agents = appended(url, QStringLiteral("agent"));
    } else if (const QString named = qEnvironmentVariable("ORVANE_AGENTS_URL"); !named.isEmpty()) {
        s.agents = QUrl(named, QUrl::StrictMode);
    } else {
        s.agents = localServer;
    }
    return s;
}

QUrl AgentServer::appended(QUrl base, const QString &path)
{
    QString joined = base.path(QUrl::FullyEncoded);
    if (!joined.endsWith(QLatin1Char('/')))
        joined += QLatin1Char('/');
    base.setPath(joined + path, QUrl::TolerantMode);
    return base;
}

QString AgentServer::segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool AgentServer::isThreadId(const QString &id)
{
    // URLs read "." and ".." as steps between folders, even encoded.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..");
}

QCoro::Task<QNetworkRequest> AgentServer::request(QUrl url) const
{
    QNetworkRequest r(url);
    r.setTransferTimeout(int(requestIdleTimeout.count()));
    // A redirect would carry the credentials and the body to whatever
    // origin it names: it is an answer like any other non-200 status.
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!appToken.isEmpty())
        r.setRawHeader("X-App-Token", appToken.toUtf8());
    // The local server has no sign-in: it never sees the session, and only
    // it gets the agents secret.
    if (server) {
        std::optional<QString> token = session;
        if (!sessionKept)
            token = co_await Account::token();
        if (token)
            r.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    } else {
        checkLocalServer(agents);
        r.setRawHeader("X-Orvane-Secret", AgentsSecret::read());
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

QCoro::Task<AgentServer::Answer> AgentServer::send(QNetworkRequest request, QByteArray body, Cancellation cancel,
                                                   QByteArray verb, qsizetype bodyLimit)
{
    cancel.throwIfCancelled();
    HttpReply::Post post = HttpReply::post(request, body, cancel, verb);
    QNetworkReply *reply = post.reply.get();
    // Wait for the answer's head (or the failure to get one).
    while (!reply->isFinished() && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        co_await HttpReply::moreData(reply);
    QByteArray kept;
    bool complete = hasHttpAnswer(reply);
    if (complete)
        complete = co_await readBody(reply, bodyLimit, kept);
    post.hook.reset();
    if (!complete) {
        if (reply->error() == QNetworkReply::ConnectionRefusedError && !cancel.isCancelled()) {
            const QString host = request.url().host(QUrl::FullyEncoded);
            throw FinderError(QCoreApplication::translate("AgentServer", "No server at %1. Check your connection.")
                                      .arg(host.isEmpty() ? QStringLiteral("?") : host));
        }
        fail(reply, cancel);
    }
    Answer answer;
    answer.status = httpStatus(reply);
    answer.headers = reply->rawHeaderPairs();
    answer.body = kept;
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
    throw FinderError(QCoreApplication::translate("AgentServer", "The server answered HTTP %1.").arg(answer.status));
}

QCoro::Task<void> AgentServer::startIfLocal(Cancellation cancel) const
{
    if (!server)
        co_await startLocalServer(agents, cancel);
}

QCoro::Task<QString> AgentServer::newThread(Cancellation cancel) const
{
    // A conversation begins here: the local server may not run yet.
    co_await startIfLocal(cancel);
    const QUrl url = appended(agents, QStringLiteral("threads"));
    const QNetworkRequest r = co_await request(url);
    const Answer answer = co_await send(r, body(QJsonObject()), cancel);
    co_await check(answer);
    const QJsonDocument parsed = QJsonDocument::fromJson(answer.body);
    const QJsonValue id = parsed.object().value(QLatin1String("thread_id"));
    if (!parsed.isObject() || !id.isString() || !isThreadId(id.toString()))
        throw FinderError(QCoreApplication::translate("AgentServer", "The agents server sent no thread."));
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
    if (!isThreadId(thread))
        throw FinderError(QCoreApplication::translate("AgentServer", "The agents server sent no thread."));
    const QUrl url = appended(agents, QStringLiteral("threads/") + segment(thread) + QStringLiteral("/runs/stream"));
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
            throw FinderError(AgentsStartHint::refused(agents, InstallPaths::agentsFolder()));
        fail(reply, cancel);
    }
    if (httpStatus(reply) != 200) {
        // An error answer is read whole (up to the limit), to find its "error" member.
        // Named, not a braced temporary: g++ 12 destroys those twice across co_await.
        Answer answer;
        if (!co_await readBody(reply, answerLimit, answer.body))
            fail(reply, cancel);
        answer.status = httpStatus(reply);
        answer.headers = reply->rawHeaderPairs();
        co_await check(answer);
        co_return {};
    }

    Decoder decoder{report, {}, false, {}};
    LineSplitter lines;
    QByteArray line;
    for (;;) {
        const bool atEnd = reply->isFinished();
        // An aborted reply (idle too long, cancelled) is closed: nothing to read.
        if (reply->isReadable())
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

QCoro::Task<int> AgentServer::clearHistory(Cancellation cancel) const
{
    // Every id first, then the deletions: deleting while paging would shift
    // the pages under the search.
    constexpr int pageSize = 50;
    co_await startIfLocal(cancel);
    QStringList ids;
    for (int offset = 0;; offset += pageSize) {
        QJsonObject query;
        query.insert(QStringLiteral("limit"), pageSize);
        query.insert(QStringLiteral("offset"), offset);
        const QNetworkRequest r = co_await request(appended(agents, QStringLiteral("threads/search")));
        const Answer answer = co_await send(r, body(query), cancel, QByteArrayLiteral("POST"), lineLimit);
        co_await check(answer);
        const QJsonDocument page = QJsonDocument::fromJson(answer.body);
        if (!page.isArray())
            throw FinderError(QCoreApplication::translate("AgentServer", "The agents server sent no list of threads."));
        for (const QJsonValue &thread : page.array()) {
            const QJsonValue id = thread.toObject().value(QLatin1String("thread_id"));
            if (id.isString() && isThreadId(id.toString()) && !ids.contains(id.toString()))
                ids.append(id.toString());
        }
        if (page.array().size() < pageSize)
            break;
    }
    int deleted = 0;
    for (const QString &id : ids) {
        const QNetworkRequest r = co_await request(appended(agents, QStringLiteral("threads/") + segment(id)));
        Answer answer = co_await send(r, QByteArray(), cancel, QByteArrayLiteral("DELETE"));
        // Deleted now (200 or 204), or already gone.
        if (answer.status == 404)
            continue;
        if (answer.status != 204)
            co_await check(answer);
        ++deleted;
    }
    co_return deleted;
}
