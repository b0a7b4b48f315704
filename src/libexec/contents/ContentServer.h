#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

// The answering side of ContentWire, in the content keeper: runs searches
// of the index of `root` in `folder` for orvane-mdfind, on a thread of its
// own, so that orvane-mdfind need not load Xapian for each search. It
// answers one search at a time, and only its own user. Its thread, and the
// ones a search starts, keep the priority the server was made with, so a
// server made before the keeper lowers its own answers at the usual speed.
class ContentServer {
public:
    // Listens on `socket`, replacing a socket left there by a keeper that
    // ended; see listening().
    ContentServer(std::string socket, std::string root, std::string folder);
    ~ContentServer(); // stops, and removes the socket if it is still its own

    ContentServer(const ContentServer &) = delete;
    ContentServer &operator=(const ContentServer &) = delete;

    bool listening() const { return listener_ >= 0; }
    // Why it does not listen, in one sentence.
    const std::string &error() const { return error_; }
    // How many requests it has answered.
    std::size_t answered() const { return answered_; }

private:
    void serve(const std::stop_token &stop);
    void answer(int peer);

    std::string socket_, root_, folder_, error_;
    int listener_ = -1;
    int wake_ = -1; // an eventfd that ends the wait for a peer
    ino_t inode_ = 0;
    std::atomic<std::size_t> answered_ = 0;
    std::jthread thread_;
};
