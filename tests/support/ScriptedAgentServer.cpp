/*
 * Plays an HTTP server on a local port whose answers a test scripts in advance. Each connection
 * carries one request: serve collects it, records it and tells the test, then answer takes a reply
 * from pick and sends it whole or as a chunked stream. Streams are lists of pieces that send
 * bytes, wait or break the connection, and the static functions at the end build such pieces and
 * the JSON inside them. All of it runs on the event loop, so a test has to keep that loop running
 * while it waits.
 */
#include "ScriptedAgentServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

// Codes without a case, such as 400, get the placeholder "Status"; the number in front of it is
// what tells a client the result.
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

bool ScriptedAgentServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Names match in any case and the first match wins. A missing header and an empty one both give
// empty bytes; hasHeader tells them apart.
QByteArray ScriptedAgentServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// A body that is not a JSON object gives an empty object, so looking up a field yields an
// undefined value.
QJsonObject ScriptedAgentServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

ScriptedAgentServer::ScriptedAgentServer(QObject *parent) : QObject(parent)
{
    // Port 0 lets the system choose a free port, which port() then reports.
    listener.listen(QHostAddress::LocalHost, 0);
    connect(&listener, &QTcpServer::newConnection, this, [this] {
        // Several connections may be waiting when the signal arrives, so all of them are taken.
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            socket->setParent(this);
            serve(socket);
        }
    });
}

ScriptedAgentServer::~ScriptedAgentServer() = default;

quint16 ScriptedAgentServer::port() const
{
    return listener.serverPort();
}

QUrl ScriptedAgentServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port()));
}

// Replaces the file's content. Without a token the OVAppToken key is left out rather than written
// empty.
void ScriptedAgentServer::writeInfo(const QString &file, const QString &appToken) const
{
    QJsonObject info{{QStringLiteral("OVServerURL"), url().toString()}};
    if (!appToken.isEmpty())
        info.insert(QStringLiteral("OVAppToken"), appToken);
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QJsonDocument(info).toJson());
}

// A route answers one request and is then used up. Two routes with the same suffix answer two
// requests in the order they were added.
void ScriptedAgentServer::route(const QString &pathSuffix, const Reply &reply)
{
    routes.append({pathSuffix, reply});
}

QList<ScriptedAgentServer::Request> ScriptedAgentServer::requestsTo(const QString &pathSuffix) const
{
    QList<Request> matching;
    for (const Request &r : recorded)
        if (r.path.endsWith(pathSuffix))
            matching.append(r);
    return matching;
}

// Refuses new connections, while streams already open go on. port() gives 0 from here on, so url()
// is of use only before this call.
void ScriptedAgentServer::stopListening()
{
    listener.close();
}

void ScriptedAgentServer::serve(QTcpSocket *socket)
{
    // A request may arrive in several reads, so the bytes gather in a buffer that lives as long as
    // the handler.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        *buffer += socket->readAll();
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        // Splitting at the line feed leaves a carriage return on each line, which trimmed()
        // removes.
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = QString::fromUtf8(first.value(1));
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a Content-Length
        // of 20, the request is complete at 124 bytes.
        if (buffer->size() < headEnd + 4 + length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        buffer->clear();
        // One request per connection: later bytes on this socket are not read as another.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        // Recorded before the test is told, so requestsTo already finds it. The reply is picked
        // last, so onRequest can still add a route for this very request.
        recorded.append(request);
        if (onRequest)
            onRequest(request);
        emit requestReceived();
        answer(socket, request);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// Scripted routes come first, the earliest match winning and being removed. Without one, /threads
// gives the current threadId, /runs/stream an empty stream, and other paths a 404 that names the
// path, which makes a forgotten route easy to spot.
ScriptedAgentServer::Reply ScriptedAgentServer::pick(const QString &path)
{
    for (qsizetype i = 0; i < routes.size(); ++i) {
        if (path.endsWith(routes[i].first))
            return routes.takeAt(i).second;
    }
    if (path.endsWith(QLatin1String("/threads")))
        return json(QJsonObject{{QStringLiteral("thread_id"), threadId}});
    if (path.endsWith(QLatin1String("/runs/stream")))
        return sse({});
    return json(QJsonObject{{QStringLiteral("error"), QStringLiteral("No script for %1.").arg(path)}}, 404);
}

void ScriptedAgentServer::answer(QTcpSocket *socket, const Request &request)
{
    const Reply reply = pick(request.path);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    // Whole answers say they close; streams do not, because a client reads a
    // close after "Connection: close" as the end of the answer, not a loss.
    if (!reply.streamed)
        head += "Connection: close\r\n";
    // Set when the script brings its own Content-Type, so that the default is not added as a
    // second one.
    bool typed = false;
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!reply.streamed) {
        if (!typed)
            head += "Content-Type: application/json\r\n";
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
        socket->write(head + reply.body);
        // Closes once the written bytes have gone out.
        socket->disconnectFromHost();
        return;
    }
    if (!typed)
        head += "Content-Type: text/event-stream\r\n";
    // The length of a stream is not known in advance, so it goes out in chunks.
    head += "Transfer-Encoding: chunked\r\n\r\n";
    socket->write(head);
    // Sends the head at once, so the client sees the answer begin even if the first piece is a
    // pause.
    socket->flush();

    // Writes the pieces one by one; a pause resumes from a timer. A client
    // that closes before the end counts as an abandoned stream.
    QPointer<QTcpSocket> guarded = socket;
    // Shared by the disconnect handler and the steps below. It is set before the script closes the
    // connection itself, so only a close by the client adds to the abandoned count.
    auto done = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::disconnected, this, [this, done] {
        if (!*done)
            ++abandoned;
        *done = true;
    });
    auto pieces = std::make_shared<QList<Piece>>(reply.pieces);
    auto next = std::make_shared<std::function<void()>>();
    *next = [this, guarded, pieces, next, done] {
        // Matters after a pause, when the client may have gone and the socket may already be
        // deleted.
        if (*done || !guarded || guarded->state() != QAbstractSocket::ConnectedState) {
            *next = nullptr; // breaks the cycle
            return;
        }
        while (!pieces->isEmpty()) {
            const Piece piece = pieces->takeFirst();
            if (piece.hangUp) {
                *done = true;
                // Drops the connection without the closing chunk, so the client sees a loss and
                // not an end.
                guarded->abort();
                *next = nullptr;
                return;
            }
            if (piece.pauseMs > 0) {
                // The pause has already left the list, so the timer goes on with the piece after
                // it. The timer holds its own copy of the step.
                auto step = *next;
                QTimer::singleShot(piece.pauseMs, this, [step] { step(); });
                return;
            }
            if (!piece.bytes.isEmpty()) {
                // A chunk starts with its size in hexadecimal: 26 bytes are announced as "1a".
                // Empty pieces are skipped because a chunk of size 0 would end the stream.
                guarded->write(QByteArray::number(piece.bytes.size(), 16) + "\r\n" + piece.bytes + "\r\n");
                guarded->flush();
            }
        }
        *done = true;
        // The chunk of size 0 marks a complete answer.
        guarded->write("0\r\n\r\n");
        guarded->disconnectFromHost();
        *next = nullptr;
    };
    auto start = *next; // a copy: the script clears *next when it ends
    start();
}

// The body is meant to be an array or an object; any other value is sent as {}.
ScriptedAgentServer::Reply ScriptedAgentServer::json(const QJsonValue &body, int status, const Headers &headers)
{
    Reply r;
    r.status = status;
    r.headers = headers;
    r.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

ScriptedAgentServer::Reply ScriptedAgentServer::reply(int status, const QByteArray &body, const Headers &headers)
{
    Reply r;
    r.status = status;
    r.headers = headers;
    r.body = body;
    bool typed = false;
    for (const auto &[name, value] : headers)
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    // Without this, answer() would label the body as application/json.
    if (!typed)
        r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
    return r;
}

// An empty list gives a stream that opens and ends properly at once.
ScriptedAgentServer::Reply ScriptedAgentServer::sse(const QList<Piece> &pieces, int status)
{
    Reply r;
    r.status = status;
    r.pieces = pieces;
    r.streamed = true;
    return r;
}

// Sent as it stands, so the caller can split an event across pieces or leave it unfinished.
ScriptedAgentServer::Piece ScriptedAgentServer::raw(const QByteArray &bytes)
{
    return {bytes, 0, false};
}

ScriptedAgentServer::Piece ScriptedAgentServer::line(const QByteArray &text)
{
    return {text + '\n', 0, false};
}

ScriptedAgentServer::Piece ScriptedAgentServer::event(const QByteArray &name, const QJsonValue &data)
{
    // QJsonDocument holds only arrays and objects, so another value is wrapped in an array and the
    // brackets are cut off again: 5 becomes [5] and then 5.
    const QByteArray json = data.isArray() ? QJsonDocument(data.toArray()).toJson(QJsonDocument::Compact)
            : data.isObject()              ? QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact)
                              : QJsonDocument(QJsonArray{data}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    // The empty line at the end is what completes an event for the client.
    return {"event: " + name + "\ndata: " + json + "\n\n", 0, false};
}

// Holds back the pieces after it for this many milliseconds without blocking the event loop; 0 has
// no effect.
ScriptedAgentServer::Piece ScriptedAgentServer::pause(int ms)
{
    return {{}, ms, false};
}

ScriptedAgentServer::Piece ScriptedAgentServer::hangUp()
{
    return {{}, 0, true};
}

// A pair of the message and its metadata, where the node name sits apart from the text.
QJsonValue ScriptedAgentServer::aiText(const QString &content, const QString &node)
{
    return QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("ai")}, {QStringLiteral("content"), content}},
                      QJsonObject{{QStringLiteral("langgraph_node"), node}}};
}

// All calls go into one message, in the order given, under model_request.
QJsonValue ScriptedAgentServer::toolCalls(const QList<QPair<QString, QJsonObject>> &calls)
{
    QJsonArray list;
    for (const auto &[name, args] : calls)
        list.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("args"), args}});
    return QJsonObject{
            {QStringLiteral("model_request"),
             QJsonObject{{QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("tool_calls"), list}}}}}}};
}

// Several interrupts share one list, each with the id that tells it from the others.
QJsonValue ScriptedAgentServer::interrupts(const QList<QPair<QString, QJsonObject>> &raised)
{
    QJsonArray list;
    for (const auto &[id, value] : raised)
        list.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("value"), value}});
    return QJsonObject{{QStringLiteral("__interrupt__"), list}};
}
