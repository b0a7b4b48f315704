/*
 * Answers search requests on a Unix socket from one background thread, a peer at a time. The
 * constructor sets up the socket and starts the thread as its last step; if anything fails before
 * that, it leaves a message and no thread runs. For each peer of the same user the thread reads
 * the whole request, runs the search command on it, and sends its output back as frames that end
 * with the exit status. The destructor wakes the thread through an eventfd and joins it before
 * closing what it uses.
 */
#include "libexec/contents/ContentServer.h"

#include "libexec/NameIndex.h"
#include "libexec/WholeWrite.h"
#include "libexec/contents/ContentCommand.h"
#include "libexec/contents/ContentWire.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>

namespace {

// The whole request, or nothing when it is too long, broken off or slow.
std::optional<std::string> readRequest(int fd)
{
    std::string bytes;
    char piece[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // The peer marks the end of its request by closing its sending side; there is no length in
        // front.
        if (n == 0)
            return bytes;
        bytes.append(piece, static_cast<std::size_t>(n));
        if (bytes.size() > ContentWire::maxRequest)
            return std::nullopt;
    }
}

} // namespace

ContentServer::ContentServer(std::string socket, std::string root, std::string folder)
        : socket_(std::move(socket)), root_(std::move(root)), folder_(std::move(folder))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its final null byte, so one that just fills `sun_path` is refused
    // too.
    if (socket_.size() >= sizeof address.sun_path) {
        error_ = "The path " + socket_ + " is too long for a socket.";
        return;
    }
    std::memcpy(address.sun_path, socket_.c_str(), socket_.size() + 1);
    // The socket is only as private as its folder, the index's own.
    if (!NameIndex::checkFolder(socket_, true, &error_))
        return;
    // Only a socket of this user's is replaced: anything else there is not
    // the keeper's to remove.
    struct stat st;
    if (::lstat(socket_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
            error_ = socket_ + " is in the way.";
            return;
        }
        ::unlink(socket_.c_str());
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    // The order matters: nobody can connect before `listen`, and by then `chmod` has narrowed the
    // socket to its owner.
    if (fd < 0 || wake_ < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(socket_.c_str(), 0600) != 0 || ::listen(fd, 16) != 0 || ::lstat(socket_.c_str(), &st) != 0) {
        error_ = "Cannot listen on " + socket_ + ": " + std::strerror(errno) + ".";
        // Not yet in `listener_`, so the destructor would not close it; `wake_` is a member and is
        // left to the destructor.
        if (fd >= 0)
            ::close(fd);
        return;
    }
    listener_ = fd;
    inode_ = st.st_ino;
    // Started last, since `serve` reads `listener_` and may answer at once.
    thread_ = std::jthread([this](const std::stop_token &stop) { serve(stop); });
}

ContentServer::~ContentServer()
{
    if (thread_.joinable()) {
        thread_.request_stop();
        // A stop request alone would not end a poll without a timeout. It is made before this
        // write, so the woken loop finds it set. A request being answered is finished first.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
        thread_.join();
    }
    if (listener_ >= 0) {
        // A keeper started since has a socket of its own there.
        struct stat st;
        if (::lstat(socket_.c_str(), &st) == 0 && st.st_ino == inode_)
            ::unlink(socket_.c_str());
        ::close(listener_);
    }
    if (wake_ >= 0)
        ::close(wake_);
}

void ContentServer::serve(const std::stop_token &stop)
{
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Also taken after a signal, when `revents` is still zero, and after a wake-up, which
        // leads back to the stop check.
        if (!(fds[0].revents & POLLIN))
            continue;
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer < 0)
            continue;
        ucred who{};
        socklen_t size = sizeof who;
        // The kernel supplies the peer's user, so the peer cannot claim another. Other users are
        // disconnected without a reply.
        if (::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &who, &size) == 0 && who.uid == ::geteuid())
            answer(peer);
        ::close(peer);
    }
}

void ContentServer::answer(int peer)
{
    // A peer that stops sending or reading is not waited for for ever.
    const timeval limit{10, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const std::optional<std::string> bytes = readRequest(peer);
    if (!bytes)
        return;
    const std::optional<ContentWire::Request> request = ContentWire::decode(*bytes);
    // An undecodable request, or one for another root than this index covers, is declined with a
    // frame, whereas one that never arrived whole gets no reply.
    if (!request || request->home != root_) {
        WholeWrite::toSocket(peer, ContentWire::frame(ContentWire::Frame::Declined, {}));
        return;
    }
    const ContentCommand::Place place{request->home, request->cwd, request->leftOutFile};
    const ContentCommand::Opener open = [this](Xapian::Database &db, std::string *error) {
        return ContentIndex::open(folder_, root_, db, error);
    };
    // Turns false at the first failed write and stays so: later output is dropped, and the false
    // result tells the command that nobody is reading.
    bool peerOpen = true;
    const ContentCommand::Output output{
            [&](std::string_view text) {
                return peerOpen = peerOpen
                        && WholeWrite::toSocket(peer, ContentWire::frame(ContentWire::Frame::Out, text));
            },
            [&](std::string_view text) {
                peerOpen = peerOpen && WholeWrite::toSocket(peer, ContentWire::frame(ContentWire::Frame::Error, text));
            }};
    int status;
    try {
        status = ContentCommand::run(request->args, place, open, output);
    } catch (const std::exception &e) {
        output.error(std::string("orvane-mdfind: ") + e.what() + "\n");
        // An exception must not leave the thread's function, as that would end the whole process;
        // it becomes a message and status 3.
        status = 3;
    }
    // The status travels as a single raw byte, so 3 is sent as the value 3 and not as a digit.
    if (peerOpen)
        WholeWrite::toSocket(peer,
                             ContentWire::frame(ContentWire::Frame::Exit, std::string(1, static_cast<char>(status))));
    ++answered_;
}
