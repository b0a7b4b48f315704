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
    std::optional<QUrl> server; // absent: the local default server
    QString appToken;           // empty: no X-App-Token header
    QUrl agents;                // base URL of the agents API
    // The stored session, once keepSession() has read it: a conversation
    // makes many requests and asks the keyring only once.
    bool sessionKept = false;
    std::optional<QString> session;

    static AgentServer fromConfig();
    // Reads the stored session of a configured server for all later requests.
    QCoro::Task<void> keepSession();

    // A whole-body answer of a non-streaming call.
    struct Answer {
        int status = 0; // HTTP status, 0 when the answer was not HTTP
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };

    // A JSON POST to `url` with the app token and, for a configured server,
    // the stored session. Reads the keyring unless the session is kept, hence
    // asynchronous.
    QCoro::Task<QNetworkRequest> request(QUrl url) const;
    static QByteArray body(const QJsonObject &object); // compact JSON
    // Performs a request and waits for the whole answer, whatever its status.
    // A refused connection fails with "No server at <host>. Check your
    // connection."; other failures with PlatformError, or Cancelled.
    static QCoro::Task<Answer> send(QNetworkRequest request, QByteArray body, Cancellation cancel = {});
    // Fails with FinderError for every status other than 200; a 401 with
    // WWW-Authenticate removes the stored session and fails with
    // SignInRequired.
    static QCoro::Task<void> check(Answer answer);

    QCoro::Task<QString> newThread(Cancellation cancel = {}) const;
    // Starts one run and decodes its event stream; returns its interrupts.
    QCoro::Task<QList<FinderAgent::Interrupt>> stream(QString thread, QJsonObject body, FinderAgent::Emit emit,
                                                      Cancellation cancel = {}) const;

    // Sign-in calls of a configured remote server.
    QCoro::Task<void> sendCode(QString email) const;
    QCoro::Task<QString> signIn(QString email, QString code) const;
    QCoro::Task<void> signOut() const;

    // `base` with `path` appended as path components.
    static QUrl appended(QUrl base, const QString &path);

    // Idle time allowed between pieces of a run stream.
    static constexpr std::chrono::milliseconds defaultStreamIdle = std::chrono::minutes(5);
    std::chrono::milliseconds streamIdle = defaultStreamIdle;

private:
    QCoro::Task<QJsonObject> call(QString path, QJsonObject body) const;
};
