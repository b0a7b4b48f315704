#include "desktop/SingleInstance.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// One instance per user: later starts hand their command to the first.
class SingleInstanceTest : public QObject {
    Q_OBJECT

    // Sends from another thread, as a second process would, while this
    // thread's event loop lets the instance answer.
    static bool sendFromElsewhere(SingleInstance::Command command)
    {
        bool sent = false;
        QThread *thread = QThread::create([&] { sent = SingleInstance::sendToRunning(command, 5000); });
        thread->start();
        QDeadlineTimer deadline(20000);
        while (!thread->isFinished() && !deadline.hasExpired())
            QTest::qWait(10);
        thread->wait();
        delete thread;
        return sent;
    }

private slots:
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
        QFile::remove(QString::fromLocal8Bit(path));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof address.sun_path);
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
