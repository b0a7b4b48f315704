/*
 * Carries one question through to the end of its run. The first stream sends the question; each
 * later one resumes the same thread with answers to the interrupts that the previous stream
 * returned, obtained one by one from MacWork. The loop ends when a stream brings no interrupt with
 * a new id. Events reach the caller through the report callback, which each stream is given too.
 */
#include "agent/FinderAgent.h"

#include "agent/AgentServer.h"
#include "tools/MacWork.h"

#include <QDate>
#include <QDir>
#include <QLocale>
#include <QSet>

namespace {

QJsonObject context(const QString &home)
{
    return {{QStringLiteral("folder"), home},
            {QStringLiteral("effort"), QStringLiteral("low")},
            {QStringLiteral("today"), QLocale::system().toString(QDate::currentDate(), QLocale::LongFormat)},
            {QStringLiteral("mcpTools"), FinderAgent::tools()}};
}

} // namespace

QCoro::Task<void> FinderAgent::send(QString question, std::optional<QString> resume, CallTool callTool, Emit report,
                                    Cancellation cancel, std::chrono::milliseconds streamIdle)
{
    AgentServer server = AgentServer::fromConfig();
    server.streamIdle = streamIdle;
    co_await server.keepSession();
    QString thread;
    if (resume) {
        thread = *resume;
    } else {
        thread = co_await server.newThread(cancel);
        // Reported before the first run starts, so the caller has the id even if that run fails.
        report(Event::session(thread));
    }

    const QString home = QDir::homePath();
    // Built once, so every resume repeats the same context, with the same date even past midnight.
    const QJsonObject about = context(home);
    QJsonObject message;
    message.insert(QStringLiteral("role"), QStringLiteral("user"));
    message.insert(QStringLiteral("content"), question);
    QJsonObject input;
    input.insert(QStringLiteral("messages"), QJsonArray{message});
    QJsonObject first;
    first.insert(QStringLiteral("input"), input);
    first.insert(QStringLiteral("context"), about);
    QList<Interrupt> interrupts = co_await server.stream(thread, first, report, cancel);

    // An id answered once is never answered again: a run that only repeats
    // answered ids has nothing left to ask.
    QSet<QString> answered;
    for (;;) {
        QList<Interrupt> pending;
        for (const Interrupt &interrupt : interrupts)
            if (!answered.contains(interrupt.id))
                pending.append(interrupt);
        // If a and b were answered and the next stream returns b and c, only c is pending; b alone
        // would end the loop.
        if (pending.isEmpty())
            co_return;

        // One after another: an app tool may wait for the user's approval.
        QJsonObject answers;
        for (const Interrupt &interrupt : pending) {
            cancel.throwIfCancelled();
            answered.insert(interrupt.id);
            answers.insert(interrupt.id, co_await MacWork::answer(interrupt.value, home, callTool, cancel));
        }
        QJsonObject command;
        // The answers go back together, keyed by interrupt id; if one of them throws above, none
        // of this round is sent.
        command.insert(QStringLiteral("resume"), answers);
        QJsonObject next;
        next.insert(QStringLiteral("command"), command);
        next.insert(QStringLiteral("context"), about);
        interrupts = co_await server.stream(thread, next, report, cancel);
    }
}
