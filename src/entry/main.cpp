// The program: a terminal run for `--ask "question"`, the desktop application
// for every other start.
#include "agent/AgentServer.h"
#include "agent/FinderAgent.h"
#include "desktop/DesktopLaunch.h"
#include "platform/FinderError.h"
#include "platform/InstallPaths.h"
#include "platform/PlatformError.h"
#include "platform/TerminalText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Text from the agents server may hold terminal controls: on a terminal
// they are dropped; a pipe or a file gets the text as it came.
void print(const QString &text)
{
    static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    const QByteArray utf8 = (terminal ? TerminalText::printable(text) : text).toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
}

void usage()
{
    print(QStringLiteral("Usage: orvane [--ask QUESTION | --snapshot FILE [QUERY] [--submit] | --toggle]\n"
                         "\n"
                         "A keyboard-driven file finder. Without options it starts in the system tray.\n"
                         "\n"
                         "  --ask QUESTION     ask the agent one question in the terminal and print the\n"
                         "                     conversation; never changes files\n"
                         "  --snapshot FILE    draw the search panel into a PNG file and exit\n"
                         "  --toggle           show or hide the panel of the running instance\n"
                         "  --help             show this help\n"
                         "  --version          show the version\n"
                         "\n"
                         "The agents server is named in %1 (OVServerURL, OVAppToken);\n"
                         "the ORVANE_INFO environment variable names another file. Without a server\n"
                         "Orvane uses a local agents server at http://127.0.0.1:2025.\n")
                  .arg(InstallPaths::infoFile()));
}

// The app tools of a terminal run: shown, never carried out.
QCoro::Task<ToolReply> answerTool(QString name, QJsonObject arguments)
{
    print(QStringLiteral("\n[tool %1] %2\n")
                  .arg(name, QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact))));
    if (name == QLatin1String("show_results"))
        co_return ToolReply{QStringLiteral("The list shows them."), false};
    co_return ToolReply{QStringLiteral("The user said no. (A terminal test never changes files.)"), false};
}

void show(const FinderAgent::Event &event)
{
    switch (event.kind) {
    case FinderAgent::Event::Kind::Session:
        print(QStringLiteral("[session %1]\n").arg(event.value));
        break;
    case FinderAgent::Event::Kind::Text:
        print(event.value);
        break;
    case FinderAgent::Event::Kind::Status:
        print(QStringLiteral("\n[%1]\n").arg(event.value));
        break;
    }
    std::fflush(stdout);
}

// Control-C ends a terminal run as it ends any program, but the pipelines
// of the local tools run in process groups of their own and would not hear
// it. So the signal first cancels the run, which stops them, and then takes
// its default course.
int signalPipe[2] = {-1, -1};

void forwardSignal(int signal)
{
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void endWithSignalsAfterCancelling(QCoreApplication &app, Cancellation cancel)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [cancel]() mutable {
        unsigned char signal = 0;
        if (::read(signalPipe[0], &signal, 1) != 1)
            return;
        cancel.cancel();
        std::fflush(stdout);
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    });
    struct sigaction action { };
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

QCoro::Task<int> ask(QString question, std::chrono::milliseconds streamIdle, Cancellation cancel)
{
    QElapsedTimer started;
    started.start();
    QString failure;
    try {
        co_await FinderAgent::send(question, std::nullopt, answerTool, show, cancel, streamIdle);
        // QString::number ignores the locale: the separator is always a period.
        print(QStringLiteral("\n[done in %1 s]\n").arg(QString::number(double(started.elapsed()) / 1000.0, 'f', 1)));
        std::fflush(stdout);
        co_return 0;
    } catch (const FinderError &e) {
        failure = e.message;
    } catch (const PlatformError &e) {
        failure = e.description;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    print(QStringLiteral("\nError: %1\n").arg(failure));
    std::fflush(stdout);
    co_return 1;
}

// How long a terminal run waits for the next piece of a silent run stream:
// ORVANE_STREAM_IDLE_MS when set to a positive number, else the default.
std::chrono::milliseconds streamIdleFromEnvironment()
{
    bool ok = false;
    const int idle = qEnvironmentVariableIntValue("ORVANE_STREAM_IDLE_MS", &ok);
    return ok && idle > 0 ? std::chrono::milliseconds(idle) : AgentServer::defaultStreamIdle;
}

int terminalRun(int &argc, char **argv, const QString &question, std::chrono::milliseconds streamIdle)
{
    QCoreApplication app(argc, argv);

    Cancellation cancel;
    endWithSignalsAfterCancelling(app, cancel);

    int status = 1;
    auto run = [&]() -> QCoro::Task<> {
        status = co_await ask(question, streamIdle, cancel);
        QCoreApplication::exit(status);
    };
    QTimer::singleShot(0, &app, [&] { run(); });
    app.exec();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // The first "--ask" with something after it starts a terminal run; the
    // question is the very next argument, verbatim, and later ones are ignored.
    int ask = -1;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ask") == 0) {
            ask = i;
            break;
        }
    }
    const bool terminal = ask >= 0 && ask + 1 < argc;
    for (int i = 1; i < (terminal ? ask : argc); ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage();
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            print(QStringLiteral("orvane %1\n").arg(InstallPaths::version()));
            return 0;
        }
    }
    if (terminal)
        return terminalRun(argc, argv, QString::fromLocal8Bit(argv[ask + 1]), streamIdleFromEnvironment());
    return DesktopLaunch::run(argc, argv);
}
