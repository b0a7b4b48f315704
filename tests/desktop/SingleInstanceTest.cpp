/*
 * Runs SingleInstance over real local sockets: a command passed to sendToRunning() has to arrive
 * as one commandReceived signal at the object that listens, a second listener has to be refused,
 * and a leftover socket file has to give way. Sender and receiver live in one process, so the
 * sending goes to a second thread while the test thread serves events. The tests share the path
 * from socketPath(), so another instance listening there would disturb them.
 */
#include "desktop/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// One instance per user: later starts hand their command to the first.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    // Sends from another thread, as a second process would, while this
    // thread's event loop lets the instance answer.
    static bool sendFromElsewhere(SingleInstance::Command command)
    {
        // Written by the thread and read after wait(), which orders the two accesses. The lambda
        // refers to these locals, so the function must not return while the thread runs.
        bool sent = false;
        QThread *thread = QThread::create([&] { sent = SingleInstance::sendToRunning(command, 5000); });
        thread->start();
        QDeadlineTimer deadline(20000);
        // A plain wait() here would block the event loop that the instance answers from, and the
        // send would run into its 5000 ms limit.
        while (!thread->isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        // Needed even after the deadline: destroying a QThread that still runs aborts the program.
        thread->wait();
        delete thread;
        return sent;
    }

private slots:
    // Another local user who made the folder, or who listens on the socket,
    // neither stops this start nor hears its command.
    void anotherUsersSocketHearsNothing_data()
    {
        QTest::addColumn<bool>("theirFolder");
        QTest::newRow("their folder") << true;
        QTest::newRow("their socket in our folder") << false;
    }
    void anotherUsersSocketHearsNothing()
    {
        QFETCH(bool, theirFolder);
        if (::geteuid() != 0)
            QSKIP("Needs root to make a throwaway user.");
        // Even a seven-digit process id gives 5 + 7 + 1 + 5 = 18 characters, within the 32 that
        // useradd accepts.
        const QString user =
                QStringLiteral("orvt-%1-%2").arg(::getpid()).arg(QRandomGenerator::global()->bounded(100000));
        QCOMPARE(QProcess::execute("useradd", {"--create-home", user}), 0);
        // Deletes the user on whichever return ends the test, a failed check included. Being
        // declared before squatter it is destroyed after it, once that user's process has been
        // ended.
        struct Remove {
            QString user;
            ~Remove() { QProcess::execute("userdel", {"-r", user}); }
        } remove{user};

        // A runtime folder of the test's own, which the other user may write in.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QString shared = QDir(QString::fromLocal8Bit(runtime)).filePath("shared");
        QVERIFY(QDir().mkpath(shared));
        // Qt's flags have no sticky bit, so chmod() sets the final mode: 01777, as on /tmp, lets
        // others create entries but not remove someone else's.
        QVERIFY(QFile::setPermissions(shared, QFileDevice::Permissions(0x7777)));
        ::chmod(QFile::encodeName(shared).constData(), 01777);
        qputenv("XDG_RUNTIME_DIR", shared.toLocal8Bit());
        const QString socket = SingleInstance::socketPath();
        const QString folder = QFileInfo(socket).path();
        if (!theirFolder)
            QVERIFY(QDir().mkdir(folder) && ::chmod(QFile::encodeName(folder).constData(), 0700) == 0);

        // The squatter binds the socket (in a folder of theirs, or in ours,
        // which only root could), then listens as the other user.
        const QString script = QStringLiteral(
                "import os, pwd, socket, sys\n"
                "u = pwd.getpwnam(sys.argv[1])\n"
                "if sys.argv[3] == 'theirs':\n"
                "    d = os.path.dirname(sys.argv[2]); os.mkdir(d, 0o700); os.chown(d, u.pw_uid, u.pw_gid)\n"
                "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[2])\n"
                "os.setgid(u.pw_gid); os.setuid(u.pw_uid); s.listen()\n"
                "print('listening', flush=True)\n"
                "c, _ = s.accept(); print('heard', c.recv(100), flush=True)\n");
        // The script gives up root before listen() because Linux shows a connecting client the
        // credentials the server had at that call. The group changes first, since setgid() needs
        // the rights that setuid() drops.
        QProcess squatter;
        squatter.start("/usr/bin/python3", {"-c", script, user, socket, theirFolder ? "theirs" : "ours"});
        // Sending before the script reports that it listens would find nobody there and prove
        // nothing.
        QVERIFY(squatter.waitForReadyRead(20000));

        QVERIFY(!SingleInstance::sendToRunning(SingleInstance::Command::Show, 2000));
        SingleInstance instance;
        // In a folder owned by the other user listen() must fail; in our own folder either result
        // is accepted.
        QVERIFY(!instance.listen() || !theirFolder);
        // If nothing connected, the script still blocks in accept() and would not end by itself.
        squatter.kill();
        squatter.waitForFinished();
        const QByteArray heard = squatter.readAll();
        QVERIFY2(!heard.contains("show"), heard.constData());
        QDir(folder).removeRecursively();
        qputenv("XDG_RUNTIME_DIR", runtime);
    }

    void noInstanceMeansNothingIsSent() { QVERIFY(!SingleInstance::sendToRunning(SingleInstance::Command::Show, 500)); }

    void commandsReachTheRunningInstance_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("show") << int(SingleInstance::Command::Show);
        QTest::newRow("toggle") << int(SingleInstance::Command::Toggle);
    }

    void commandsReachTheRunningInstance()
    {
        QFETCH(int, command);
        SingleInstance instance;
        QVERIFY(instance.listen());
        // Attached before sending, as the signal may come while sendFromElsewhere() is still
        // running the event loop.
        QSignalSpy received(&instance, &SingleInstance::commandReceived);
        QVERIFY(sendFromElsewhere(SingleInstance::Command(command)));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
        QCOMPARE(received.first().first().value<SingleInstance::Command>(), SingleInstance::Command(command));
    }

    void aSecondInstanceDoesNotTakeOver()
    {
        SingleInstance first;
        QVERIFY(first.listen());
        SingleInstance second;
        QVERIFY(!second.listen());
        QSignalSpy received(&first, &SingleInstance::commandReceived);
        QVERIFY(sendFromElsewhere(SingleInstance::Command::Toggle));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    }

    void aStaleSocketIsReplaced()
    {
        // A socket file left behind by an instance that died.
        const QByteArray path = QFile::encodeName(SingleInstance::socketPath());
        // bind() fails on a path that exists, so a file from an earlier test has to go first.
        QFile::remove(QString::fromLocal8Bit(path));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
        // Binding creates the file and closing the descriptor leaves it behind, so the path exists
        // but connections to it are refused.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
        QVERIFY(QFile::exists(QString::fromLocal8Bit(path)));

        SingleInstance instance;
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::commandReceived);
        QVERIFY(sendFromElsewhere(SingleInstance::Command::Show));
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 10000);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
