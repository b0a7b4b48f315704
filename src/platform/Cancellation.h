#pragma once

#include <exception>
#include <functional>
#include <memory>

// Thrown by cooperative work that noticed its cancellation. Callers tell it
// apart from every other failure by its type.
struct Cancelled : std::exception {
    const char *what() const noexcept override { return "The operation was cancelled."; }
};

// A cancellation handle shared by the one who may cancel and the work that
// checks it. Copies share one state; a default-constructed handle can still be
// cancelled. Thread-safe: cancel() may come from any thread, and the handlers
// run on the thread that cancels (or at once, on registration, if the handle
// is already cancelled).
class Cancellation {
public:
    Cancellation();

    void cancel();
    bool isCancelled() const;
    void throwIfCancelled() const; // throws Cancelled

    // Registers a handler run once on cancellation. Keep the returned hook
    // alive while the handler may run; destroying it unregisters the handler
    // and waits for a handler that is running right now.
    class Hook {
    public:
        Hook() = default;
        Hook(Hook &&) noexcept = default;
        Hook &operator=(Hook &&) noexcept = default;
        Hook(const Hook &) = delete;
        Hook &operator=(const Hook &) = delete;
        ~Hook();
        void reset();

    private:
        friend class Cancellation;
        std::shared_ptr<struct CancellationState> state;
        int id = 0;
    };
    [[nodiscard]] Hook onCancel(std::function<void()> handler) const;

private:
    std::shared_ptr<struct CancellationState> state;
};
