#pragma once

#include "agent/FinderAgent.h"
#include "platform/Cancellation.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The agents server endpoint, made afresh from the configuration for every
// operation. Every coroutine here runs on the thread that owns the network
// (the main thread).
struct AgentServer {
    std::optional<QUrl> server; // absent: the local server
    QString appToken;           // empty: no X-App-Token header
    QUrl agents;                // base URL of the agents API
    // The stored session, once keepSession() has read it: a conversation
    // makes many requests and asks the keyring only once.
    bool sessionKept = false;
    std::optional<QString> session;

    // The local server is http://127.0.0.1:2025/, or the one that
    // ORVANE_AGENTS_URL names when no remote server is configured.
    static AgentServer fromConfig();
    // Reads the stored session of a configured server for all later requests.
    QCoro::Task<void> keepSession();

    // A whole-body answer of a non-streaming call.
    struct Answer {
        int status = 0; // HTTP status, 0 when the answer was not HTTP
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };

    // A JSON request to `url` with the app token and, for a configured
    // server, the stored session; for the local server, the user's agents
    // secret, once the server's port proves to be this user's. Reads the
    // keyring unless the session is kept, hence asynchronous. Redirects are
    // never followed.
    QCoro::Task<QNetworkRequest> request(QUrl url) const;
    static QByteArray body(const QJsonObject &object); // compact JSON
    // Performs a request and waits for the whole answer, whatever its status.
    // A refused connection fails with "No server at <host>. Check your
    // connection."; other failures with PlatformError, or Cancelled.
    // At most `bodyLimit` bytes of the body are kept.
    static QCoro::Task<Answer> send(QNetworkRequest request, QByteArray body, Cancellation cancel = {},
                                    QByteArray verb = QByteArrayLiteral("POST"), qsizetype bodyLimit = answerLimit);
    // Fails with FinderError for every status other than 200; a 401 with
    // WWW-Authenticate removes the stored session and fails with
    // SignInRequired.
    static QCoro::Task<void> check(Answer answer);

    // Starts the local server when nothing listens on its port (through
    // systemd's socket unit on the default address, else the bundled
    // server's launcher); a configured server is left alone.
    QCoro::Task<void> startIfLocal(Cancellation cancel = {}) const;

    QCoro::Task<QString> newThread(Cancellation cancel = {}) const;
    // Starts one run and decodes its event stream; returns its interrupts.
    QCoro::Task<QList<FinderAgent::Interrupt>> stream(QString thread, QJsonObject body, FinderAgent::Emit emit,
                                                      Cancellation cancel = {}) const;

    // Deletes every thread on the server, page by page through the standard
    // search; returns how many went.
    QCoro::Task<int> clearHistory(Cancellation cancel = {}) const;

    // Sign-in calls of a configured remote server. A cancelled code check
    // aborts its request and stores no session, even when the answer had
    // already arrived.
    QCoro::Task<void> sendCode(QString email, Cancellation cancel = {}) const;
    QCoro::Task<QString> signIn(QString email, QString code, Cancellation cancel = {}) const;
    QCoro::Task<void> signOut() const;

    // `base` with `path` appended as path components.
    static QUrl appended(QUrl base, const QString &path);
    // A text from elsewhere (a thread id) as one encoded path component.
    static QString segment(const QString &text);
    // Whether a thread id from the server can name a thread at all.
    static bool isThreadId(const QString &id);

    // The most of a whole-body answer that is read, and the longest line of
    // a run stream.
    static constexpr qsizetype answerLimit = 1024 * 1024;
    static constexpr qsizetype lineLimit = 16 * 1024 * 1024;

    // Idle time allowed between pieces of a run stream.
    static constexpr std::chrono::milliseconds defaultStreamIdle = std::chrono::minutes(5);
    std::chrono::milliseconds streamIdle = defaultStreamIdle;

private:
    QCoro::Task<QJsonObject> call(QString path, QJsonObject body, Cancellation cancel = {}) const;
};
