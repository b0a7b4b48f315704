/*
 * Resumes coroutines through the main event loop, and builds a cancellable pause from one OneShot
 * shared by a timer and a cancellation handler.
 */
#include "platform/Awaiters.h"

#include <QCoreApplication>
#include <QTimer>

void Awaiters::resumeLater(std::coroutine_handle<> waiting)
{
    QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiting] { waiting.resume(); }, Qt::QueuedConnection);
}

QCoro::Task<void> Awaiters::pause(std::chrono::milliseconds duration, Cancellation cancel)
{
    OneShot<> over;
    // Whichever comes first wakes; the other finds nothing to do.
    QTimer::singleShot(duration, QCoreApplication::instance(), [over] { over.wake(); });
    // Held in the coroutine's frame, so the handler stays registered until the wait ends.
    const Cancellation::Hook hook = cancel.onCancel([over] { over.wake(); });
    co_await over;
}
