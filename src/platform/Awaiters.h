#pragma once

#include "platform/Cancellation.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// What coroutines wait for, with one resumption policy: a waiting coroutine
// always resumes from the main thread's event loop, never inside the call,
// signal or cancellation that woke it. So a signal handler, or whoever
// answers a card, has returned before the coroutine runs on and perhaps
// destroys the object that signalled.
namespace Awaiters {

// Queues `waiting.resume()` on the main thread's event loop.
void resumeLater(std::coroutine_handle<> waiting);

// A value handed once to one waiting coroutine. The first wake() counts, the
// later ones do nothing; wake() may come from any thread. Copies share the
// value, so a copy can sit in a timer, a signal connection or a cancellation
// handler while the coroutine awaits another.
template <typename T = bool>
class OneShot {
    struct State {
        std::mutex lock;
        std::optional<T> value;
        std::coroutine_handle<> waiting;
    };

public:
    // Stores `value` and resumes the waiting coroutine, if any, later.
    // Returns false when a value was handed already.
    bool wake(T value = T{}) const
    {
        std::coroutine_handle<> waiting;
        {
            std::lock_guard guard(m_state->lock);
            if (m_state->value)
                return false;
            m_state->value = std::move(value);
            waiting = std::exchange(m_state->waiting, {});
        }
        if (waiting)
            resumeLater(waiting);
        return true;
    }

    bool woken() const
    {
        std::lock_guard guard(m_state->lock);
        return m_state->value.has_value();
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const
        {
            std::lock_guard guard(state->lock);
            return state->value.has_value();
        }
        bool await_suspend(std::coroutine_handle<> waiting)
        {
            std::lock_guard guard(state->lock);
            if (state->value)
                return false; // woken meanwhile: go on at once
            state->waiting = waiting;
            return true;
        }
        T await_resume() const
        {
            std::lock_guard guard(state->lock);
            return *state->value;
        }
    };
    Awaiter operator co_await() const { return {m_state}; }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Waits `duration`, or less when `cancel` fires first. Never throws.
QCoro::Task<void> pause(std::chrono::milliseconds duration, Cancellation cancel);

// Waits until `ready()` holds, checking it at once and after every emission
// of one of the `emitted` signals of `sender`. `sender` must outlive the wait.
template <typename Sender, typename... Signals>
QCoro::Task<void> until(Sender *sender, std::function<bool()> ready, Signals... emitted)
{
    if (ready())
        co_return;
    OneShot<> woke;
    QObject watching; // going away, it ends every connection below
    (QObject::connect(sender, emitted, &watching,
                      [ready, woke] {
                          if (ready())
                              woke.wake();
                      }),
     ...);
    co_await woke;
}

} // namespace Awaiters
