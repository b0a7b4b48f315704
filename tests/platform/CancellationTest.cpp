/*
 * Pins down the rules of Cancellation: handlers run once however often or from wherever cancel is
 * called, copies act as one, and a handler lives only as long as the hook that onCancel returns.
 */
#include "platform/Cancellation.h"

#include <QTest>

#include <atomic>
#include <thread>

class CancellationTest : public QObject {
    Q_OBJECT
private slots:
    void handlersRunOnceOnCancel()
    {
        Cancellation c;
        int runs = 0;
        // The hook has to be kept in a variable; dropping it would remove the handler before
        // cancel.
        auto hook = c.onCancel([&] { ++runs; });
        QVERIFY(!c.isCancelled());
        c.cancel();
        c.cancel();
        QCOMPARE(runs, 1);
        QVERIFY(c.isCancelled());
        QVERIFY_THROWS_EXCEPTION(Cancelled, c.throwIfCancelled());
    }

    void copiesShareOneState()
    {
        Cancellation a;
        Cancellation b = a;
        b.cancel();
        QVERIFY(a.isCancelled());
    }

    void registeringAfterCancelRunsAtOnce()
    {
        Cancellation c;
        c.cancel();
        bool ran = false;
        auto hook = c.onCancel([&] { ran = true; });
        QVERIFY(ran);
    }

    void aDroppedHookNeverRuns()
    {
        Cancellation c;
        bool ran = false;
        {
            // The inner block destroys the hook before cancel is called.
            auto hook = c.onCancel([&] { ran = true; });
        }
        c.cancel();
        QVERIFY(!ran);
    }

    void cancelFromAnotherThread()
    {
        Cancellation c;
        std::atomic<int> runs{0};
        auto hook = c.onCancel([&] { ++runs; });
        // Each thread cancels its own copy, and either may run the handler, hence the atomic
        // counter.
        std::thread t1([c]() mutable { c.cancel(); });
        std::thread t2([c]() mutable { c.cancel(); });
        t1.join();
        t2.join();
        QCOMPARE(runs.load(), 1);
    }
};

QTEST_GUILESS_MAIN(CancellationTest)
#include "CancellationTest.moc"
