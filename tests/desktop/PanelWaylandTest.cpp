#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <functional>
#include <memory>

// The real program on a Wayland compositor (Weston's headless backend, with
// its debug stream showing which windows are mapped): `orvane --toggle`
// shows the panel and a second one hides it.
class PanelWaylandTest : public QObject {
    Q_OBJECT

    static constexpr int kWaitMs = 30000; // generous: the machine may be loaded
    const QString program = QStringLiteral(ORVANE_BINARY_DIR "/orvane");
    const QString socket = QStringLiteral("orvane-test-wayland");
    std::unique_ptr<QProcess> weston;
    std::unique_ptr<QProcess> app;

    QProcessEnvironment waylandEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.remove(QStringLiteral("DISPLAY"));
        return env;
    }

    static bool waitFor(const std::function<bool()> &condition)
    {
        QDeadlineTimer deadline(kWaitMs);
        while (!deadline.hasExpired()) {
            if (condition())
                return true;
            QTest::qWait(100);
        }
        return condition();
    }

    // How many windows of Orvane's the compositor has mapped.
    int mappedPanels() const
    {
        QProcess debug;
        debug.setProcessEnvironment(waylandEnvironment());
        debug.start(QStringLiteral("weston-debug"), {QStringLiteral("scene-graph")});
        if (!debug.waitForFinished(kWaitMs))
            return -1;
        return int(QString::fromUtf8(debug.readAllStandardOutput())
                           .count(QStringLiteral("top-level window 'Orvane' of orvane")));
    }

    int toggle() const
    {
        QProcess second;
        second.setProcessEnvironment(waylandEnvironment());
        second.start(program, {QStringLiteral("--toggle")});
        if (!second.waitForFinished(kWaitMs))
            return -1;
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

private slots:
    void initTestCase()
    {
        weston = std::make_unique<QProcess>();
        weston->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        weston->setStandardOutputFile(QProcess::nullDevice());
        weston->start(QStringLiteral("weston"),
                      {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=") + socket,
                       QStringLiteral("--idle-time=0"), QStringLiteral("--debug")});
        QVERIFY2(weston->waitForStarted(kWaitMs), qPrintable(weston->errorString()));
        const QString path = QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).filePath(socket);
        QVERIFY(waitFor([&] { return QFile::exists(path) && mappedPanels() == 0; }));
    }

    void cleanupTestCase()
    {
        for (auto *process : {app.get(), weston.get()}) {
            if (!process)
                continue;
            process->terminate();
            if (!process->waitForFinished(kWaitMs))
                process->kill();
            process->waitForFinished(kWaitMs);
        }
    }

    void toggleShowsAndHides()
    {
        app = std::make_unique<QProcess>();
        app->setProcessEnvironment(waylandEnvironment());
        app->setProcessChannelMode(QProcess::ForwardedChannels);
        app->start(program, {});
        QVERIFY2(app->waitForStarted(kWaitMs), qPrintable(app->errorString()));
        // The first start shows the panel.
        QVERIFY(waitFor([&] { return mappedPanels() == 1; }));

        QCOMPARE(toggle(), 0);
        QVERIFY(waitFor([&] { return mappedPanels() == 0; }));
        QCOMPARE(toggle(), 0);
        QVERIFY(waitFor([&] { return mappedPanels() == 1; }));
        QCOMPARE(toggle(), 0);
        QVERIFY(waitFor([&] { return mappedPanels() == 0; }));
        QCOMPARE(app->state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(PanelWaylandTest)
#include "PanelWaylandTest.moc"
