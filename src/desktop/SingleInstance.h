#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

// One Orvane per user: the first desktop start listens on a local socket in
// the user's private runtime folder; later starts hand it a command and
// exit. Both ends check that the other is the same user.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Command { Show, Toggle };
    Q_ENUM(Command)

    explicit SingleInstance(QObject *parent = nullptr);

    // The socket's path: <runtime folder>/orvane.socket (RuntimeFolder).
    static QString socketPath();

    // Sends the command to the running instance; false when none answers.
    static bool sendToRunning(Command command, int timeoutMs = 2000);

    // Starts listening, replacing a socket that no instance answers on.
    // False when the socket cannot be made.
    bool listen();

signals:
    void commandReceived(SingleInstance::Command command);

private:
    void accept();

    QLocalServer m_server;
};
