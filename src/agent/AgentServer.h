#pragma once

#include "agent/FinderAgent.h"
#include "platform/Cancellation.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// The agents server endpoint, made afresh from the configuration for every
// operation.
struct AgentServer {
    std::optional<QUrl> server; // absent: the local default server
    QString appToken;           // empty: no X-App-Token header
    QUrl agents;                // base URL of the agents API

    static AgentServer fromConfig();

    // A whole-body answer of a non-streaming call.
    struct Answer {
        int status = 0; // HTTP status, 0 when the answer was not HTTP
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };

    QNetworkRequest request(const QUrl &url) const;                // headers, 30 s idle timeout
    static QByteArray body(const QJsonObject &object);             // the request body
    QCoro::Task<Answer> send(QNetworkRequest request, QByteArray body,
                             Cancellation cancel = {}) const;
    static void check(const Answer &answer);                       // throws FinderError

    QCoro::Task<QString> newThread(Cancellation cancel = {}) const;
    QCoro::Task<QList<FinderAgent::Interrupt>> stream(QString thread, QJsonObject body,
                                                      FinderAgent::Emit emit,
                                                      Cancellation cancel = {}) const;

    // Sign-in calls of a configured remote server.
    QCoro::Task<void> sendCode(QString email) const;
    QCoro::Task<QString> signIn(QString email, QString code) const;
    QCoro::Task<void> signOut() const;

    // Idle time allowed between pieces of a run stream. Tests shorten it.
    static std::chrono::milliseconds streamIdleTimeout;

private:
    QCoro::Task<QJsonObject> call(QString path, QJsonObject body) const;
};
