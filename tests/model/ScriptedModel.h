#pragma once

// A model talking to the scripted agents server, for the conversation and
// sign-in tests.

#include "ModelTestSupport.h"
#include "support/FakeDesktopServices.h"
#include "support/ScriptedAgentServer.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "model/FinderModel.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using Server = ScriptedAgentServer;

inline Server::Piece text(const QString &piece)
{
    return Server::event("messages", Server::aiText(piece));
}

inline Server::Piece appTool(const QString &id, const QString &tool, const QJsonObject &arguments)
{
    return Server::event(
            "updates",
            Server::interrupts({{id, QJsonObject{{"mac", "mcp"}, {"tool", tool}, {"arguments", arguments}}}}));
}

// Holds the server, the desktop and the model of one test function; the
// test class calls setUp() from init() and tearDown() from cleanup().
struct ScriptedModel {
    QTemporaryDir dir;
    std::unique_ptr<Server> server;
    std::unique_ptr<FakeDesktopServices> desktop;
    std::unique_ptr<FinderModel> model;

    void setUp()
    {
        QCoro::waitFor(Account::remove());
        server = std::make_unique<Server>();
        server->writeInfo(dir.filePath("Info.json"));
        qputenv("ORVANE_INFO", dir.filePath("Info.json").toUtf8());
        desktop = std::make_unique<FakeDesktopServices>();
        model = std::make_unique<FinderModel>(*desktop);
        QDir(QDir::homePath()).removeRecursively();
        QDir().mkpath(QDir::homePath());
    }

    void tearDown()
    {
        model.reset();
        desktop.reset();
        server.reset();
    }

    void signedIn() { QCoro::waitFor(Account::save("token-1", "ann@example.com")); }
    std::optional<QString> storedToken() { return QCoro::waitFor(Account::token()); }
    void type(const QString &text) { model->setQuery(text); }
};
