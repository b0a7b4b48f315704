/*
 * Keeps the cancelled flag and the registered handlers in one state that handles and hooks share.
 * cancel() sets the flag and takes the handlers out in one locked step, then runs them with that
 * lock released, so a handler may itself ask isCancelled().
 */
#include "platform/Cancellation.h"

#include <map>
#include <mutex>

struct CancellationState {
    std::mutex lock;
    bool cancelled = false;
    int nextId = 1;
    std::map<int, std::function<void()>> handlers;
    // Recursive, so that a handler can reset a hook on the cancelling thread without blocking
    // itself.
    std::recursive_mutex running; // held while handlers run
};

Cancellation::Cancellation() : state(std::make_shared<CancellationState>()) { }

void Cancellation::cancel()
{
    std::map<int, std::function<void()>> toRun;
    {
        std::lock_guard guard(state->lock);
        if (state->cancelled)
            return;
        state->cancelled = true;
        toRun.swap(state->handlers);
    }
    std::lock_guard running(state->running);
    for (auto &[id, handler] : toRun)
        handler();
}

bool Cancellation::isCancelled() const
{
    std::lock_guard guard(state->lock);
    return state->cancelled;
}

void Cancellation::throwIfCancelled() const
{
    if (isCancelled())
        throw Cancelled{};
}

Cancellation::Hook Cancellation::onCancel(std::function<void()> handler) const
{
    Hook hook;
    {
        std::lock_guard guard(state->lock);
        if (!state->cancelled) {
            hook.id = state->nextId++;
            state->handlers.emplace(hook.id, std::move(handler));
            hook.state = state;
            return hook;
        }
    }
    // Already cancelled: the handler runs here, outside the lock, and the returned hook stays
    // empty, which makes its reset() do nothing.
    handler();
    return hook;
}

Cancellation::Hook::~Hook()
{
    reset();
}

void Cancellation::Hook::reset()
{
    if (!state)
        return;
    {
        std::lock_guard guard(state->lock);
        state->handlers.erase(id);
    }
    // A handler that is running right now finishes before the hook is gone.
    std::lock_guard running(state->running);
    state.reset();
}
