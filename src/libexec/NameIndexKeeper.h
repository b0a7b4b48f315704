#pragma once

#include "libexec/NameIndex.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

// Keeps the name index of the home folder current while the application
// runs, on a background thread of low priority. When a watched folder changes
// (inotify, within a fixed budget of watches, shallowest folders first), it
// reads that folder again into the index's small delta; at start and
// periodically, for the folders beyond the watches, it compares every
// folder's time and does the same for those that changed. The delta is
// merged into a new index once it grows large. Folders left out are neither
// indexed nor watched. Never blocks the caller beyond start() and stop().
class NameIndexKeeper {
public:
    struct Options {
        std::string root;                        // empty: the home folder
        std::string file;                        // empty: NameIndex::defaultFile()
        std::size_t watchBudget = 0;             // 0: min(4096, half the system's per-user limit)
        std::chrono::milliseconds period{30000}; // full refresh for unwatched folders
        std::chrono::milliseconds settle{150};   // quiet time after a change before refreshing
        // The list of folders left out (see LeftOutFolders), read again at
        // every refresh; empty: LeftOutFolders::defaultFile().
        std::string leftOutFile;
        NameIndex::BuildOptions build;
    };

    NameIndexKeeper();
    explicit NameIndexKeeper(Options options);
    ~NameIndexKeeper(); // stops
    NameIndexKeeper(const NameIndexKeeper &) = delete;
    NameIndexKeeper &operator=(const NameIndexKeeper &) = delete;

    void start();
    void stop(); // waits for a refresh under way to finish
    // Refreshes at once, without waiting, reading the list of folders left
    // out again: those that came on it leave the index, those that left it
    // come back.
    void refreshNow();

    std::size_t watchCount() const { return watches.load(); }
    std::size_t refreshCount() const { return refreshes.load(); }

private:
    void run();

    Options options;
    std::thread thread;
    int wakeFd = -1;
    std::atomic<std::size_t> watches{0};
    std::atomic<std::size_t> refreshes{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> refreshWanted{false};
};
