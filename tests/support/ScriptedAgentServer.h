#pragma once

// A scripted agents server for tests: plain HTTP/1.1 on 127.0.0.1 with a port
// of its own (port 0), served by the test's event loop, so the code under test
// and the server share one thread.
//
//   ScriptedAgentServer server;
//   server.writeInfo(dir.filePath("Info.json"));   // OVServerURL = server.url()
//   server.route("/runs/stream", ScriptedAgentServer::sse({
//       ScriptedAgentServer::event("messages", QJsonArray{...}),
//       ScriptedAgentServer::pause(50),
//       ScriptedAgentServer::line("data: not json"),       // LF appended
//       ScriptedAgentServer::raw("event: updates\r\n"),     // bytes as given
//   }));
//   server.route("/auth/email/verify", ScriptedAgentServer::json({{"token", "t"}}));
//   server.route("/threads", ScriptedAgentServer::reply(500, "oops", {{"X-Why", "test"}}));
//   ... run the code under test ...
//   server.requests()  // method, path, headers and body of every request, in order
//
// Routing: a request takes the oldest unused reply whose route is a suffix of
// its path (so "/threads" serves both "/threads" and "/agent/threads"; runs are
// "/runs/stream"). Without one, "/threads" answers {"thread_id": threadId},
// "/runs/stream" an empty event stream, anything else 404 with an "error".
// Event streams go out chunked and each piece is flushed on its own; pauses
// hold the stream, and hangUp() drops the connection mid-stream (Qt 6.4 does
// not always report such a loss as an error). Every answer closes its
// connection when it is done.
//
// aiText(), toolCalls() and interrupts() build the data of "messages" and
// "updates" events as an agents server sends them. onRequest sees each request
// before it is answered (stopListening() there makes the next connection be
// refused), and abandonedStreams() counts streams whose client hung up early.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <functional>

class QTcpSocket;

class ScriptedAgentServer : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    // One piece of a streamed body: bytes, a pause, or a dropped connection.
    struct Piece {
        QByteArray bytes;
        int pauseMs = 0;
        bool hangUp = false;
    };

    struct Reply {
        int status = 200;
        Headers headers;
        QByteArray body;     // a whole body, sent with Content-Length
        QList<Piece> pieces; // or a streamed one (used when `streamed`)
        bool streamed = false;
    };

    struct Request {
        QByteArray method;
        QString path;
        Headers headers;
        QByteArray body;
        bool hasHeader(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const; // case-insensitive
        QJsonObject json() const;                        // the body as an object
    };

    explicit ScriptedAgentServer(QObject *parent = nullptr);
    ~ScriptedAgentServer() override;

    QUrl url() const; // http://127.0.0.1:<port>/
    quint16 port() const;
    // Writes an information file naming this server (and an app token when given).
    void writeInfo(const QString &file, const QString &appToken = {}) const;

    void route(const QString &pathSuffix, const Reply &reply);
    QString threadId = QStringLiteral("thread-1");

    QList<Request> requests() const { return recorded; }
    QList<Request> requestsTo(const QString &pathSuffix) const;
    // Streams whose client closed the connection before the script ended.
    int abandonedStreams() const { return abandoned; }
    // Called for every request as it arrives, before it is answered.
    std::function<void(const Request &)> onRequest;
    void stopListening();

    // Building replies.
    static Reply json(const QJsonValue &body, int status = 200, const Headers &headers = {});
    static Reply reply(int status, const QByteArray &body, const Headers &headers = {});
    static Reply sse(const QList<Piece> &pieces, int status = 200);
    static Piece raw(const QByteArray &bytes);
    static Piece line(const QByteArray &text);                          // text + "\n"
    static Piece event(const QByteArray &name, const QJsonValue &data); // event + data + blank line
    static Piece pause(int ms);
    static Piece hangUp();

    // Event data of an agents server.
    static QJsonValue aiText(const QString &content, const QString &node = QStringLiteral("model_request"));
    static QJsonValue toolCalls(const QList<QPair<QString, QJsonObject>> &calls);
    static QJsonValue interrupts(const QList<QPair<QString, QJsonObject>> &raised);

signals:
    void requestReceived();

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    Reply pick(const QString &path);

    QTcpServer listener;
    QList<QPair<QString, Reply>> routes;
    QList<Request> recorded;
    int abandoned = 0;
};
