#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A pool of threads working through a tree of tasks that spawn more tasks:
// run() returns once every task, including those added while it ran, is done,
// or soon after stop(). Tasks are taken newest first, which keeps a tree walk
// depth-first and its queue short.
template <typename Task>
class WorkQueue {
public:
    using Worker = std::function<void(Task &, std::vector<Task> &spawned)>;

    explicit WorkQueue(unsigned threads) : threadCount(threads ? threads : 1) { }

    void add(Task task) { tasks.push_back(std::move(task)); }
    void stop()
    {
        stopped.store(true, std::memory_order_relaxed);
        cv.notify_all();
    }
    bool isStopped() const { return stopped.load(std::memory_order_relaxed); }

    void run(const Worker &work)
    {
        std::vector<std::thread> pool;
        for (unsigned i = 1; i < threadCount; ++i)
            pool.emplace_back([&] { loop(work); });
        loop(work);
        for (auto &t : pool)
            t.join();
    }

private:
    void loop(const Worker &work)
    {
        std::vector<Task> spawned;
        std::unique_lock lock(mutex);
        for (;;) {
            cv.wait(lock, [&] { return isStopped() || !tasks.empty() || busy == 0; });
            if (isStopped() || (tasks.empty() && busy == 0))
                break;
            Task task = std::move(tasks.back());
            tasks.pop_back();
            ++busy;
            lock.unlock();
            work(task, spawned);
            lock.lock();
            --busy;
            const bool more = !spawned.empty();
            for (auto &s : spawned)
                tasks.push_back(std::move(s));
            spawned.clear();
            if (more || busy == 0)
                cv.notify_all();
        }
        cv.notify_all();
    }

    unsigned threadCount;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Task> tasks;
    int busy = 0;
    std::atomic<bool> stopped{false};
};

// Threads for file-system work: the cores, at most 8.
inline unsigned walkThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 4 : (n > 8 ? 8 : n);
}
