#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

// Thrown by cooperative work that noticed its cancellation. Callers tell it
// apart from every other failure by its type.
struct Cancelled : std::exception {
    const char *what() const noexcept override { return "The operation was cancelled."; }
};

// A cancellation handle shared by the one who may cancel and the work that
// checks it: a std::stop_source. Copies share one state; a default-constructed
// handle can still be cancelled. Thread-safe: cancel() may come from any
// thread, and the handlers run on the thread that cancels (or at once, on
// registration, if the handle is already cancelled).
class Cancellation {
public:
    void cancel() { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }
    void throwIfCancelled() const
    {
        if (isCancelled())
            throw Cancelled{};
    }

    // A handler registered with onCancel(). Keep it alive while the handler
    // may run; destroying it (or reset()) unregisters the handler and waits
    // for a handler that is running right now on another thread.
    using Hook = std::unique_ptr<std::stop_callback<std::function<void()>>>;
    [[nodiscard]] Hook onCancel(std::function<void()> handler) const
    {
        return std::make_unique<std::stop_callback<std::function<void()>>>(m_source.get_token(), std::move(handler));
    }

private:
    std::stop_source m_source;
};
