#pragma once

#include <mutex>

// One Boolean shared by the threads of a run: the time limit sets it, the
// reader reads it once the program has ended.
class Flag {
public:
    void set()
    {
        std::lock_guard guard(lock);
        state = true;
    }
    bool value() const
    {
        std::lock_guard guard(lock);
        return state;
    }

private:
    mutable std::mutex lock;
    bool state = false;
};
