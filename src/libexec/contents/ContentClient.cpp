/*
 * Hands the command line to the running content keeper over a Unix socket and relays its answer.
 * ask() builds the request, connects, sends it whole, then takes frames off the stream: output and
 * messages go to this process's own descriptors, and the exit frame gives the status returned. As
 * long as no frame has been acted on, a failure returns nothing and the caller can search by
 * itself; after that, a lost connection is reported with status 3.
 */
#include "libexec/contents/ContentClient.h"

#include "libexec/LeftOutFolders.h"
#include "libexec/NameSearch.h"
#include "libexec/WholeWrite.h"
#include "libexec/contents/ContentWire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

struct Socket {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~Socket()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Connects to the keeper's socket, when it is there and its listener is of
// this user.
bool connectToKeeper(const Socket &socket)
{
    const std::string path = ContentWire::socketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path's closing zero byte has to fit as well: with the 108 bytes Linux has here, 107
    // characters pass and 108 do not.
    if (socket.fd < 0 || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int status;
    do
        status = ::connect(socket.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    while (status != 0 && errno == EINTR);
    if (status != 0)
        return false; // no keeper, or a socket left by one that ended
    // Asked before anything is sent, so that the request goes to no other user's process.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
        return false;
    // A keeper that stops answering is not waited for for ever.
    const timeval limit{30, 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(socket.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return true;
}

} // namespace

std::optional<int> ContentClient::ask(int argc, char **argv)
{
    ContentWire::Request request;
    request.home = NameSearch::homeFolder();
    request.leftOutFile = LeftOutFolders::defaultFile();
    char cwd[PATH_MAX];
    // On failure `cwd` stays empty; ContentCommand refuses a relative -onlyin when it has no
    // working folder.
    if (::getcwd(cwd, sizeof cwd))
        request.cwd = cwd;
    for (int i = 1; i < argc; ++i)
        request.args.emplace_back(argv[i]);
    const std::string bytes = ContentWire::encode(request);
    if (request.home.empty() || bytes.size() > ContentWire::maxRequest)
        return std::nullopt;

    const Socket socket;
    // Shutting down the sending side marks the end of the request; the answer can still be
    // received.
    if (!connectToKeeper(socket) || !WholeWrite::toSocket(socket.fd, bytes) || ::shutdown(socket.fd, SHUT_WR) != 0)
        return std::nullopt;

    // Frames are passed on as they come; until the first, the search can
    // still be done here.
    bool begun = false;
    std::string buffer;
    char piece[65536];
    for (;;) {
        // One read may bring several frames or part of one: whole ones are used up here, and a
        // partial one stays in `buffer` until more bytes come.
        while (buffer.size() >= ContentWire::frameHeader) {
            const std::uint32_t size = ContentWire::frameSize(buffer.data());
            if (buffer.size() < ContentWire::frameHeader + size)
                break;
            const auto kind = static_cast<ContentWire::Frame>(buffer[0]);
            const std::string_view data(buffer.data() + ContentWire::frameHeader, size);
            switch (kind) {
            case ContentWire::Frame::Declined:
                if (!begun)
                    return std::nullopt;
                break;
            case ContentWire::Frame::Out:
                // A closed output: the reader has what it wanted.
                if (!WholeWrite::toFile(STDOUT_FILENO, data))
                    return 0;
                break;
            case ContentWire::Frame::Error:
                WholeWrite::toFile(STDERR_FILENO, data);
                break;
            case ContentWire::Frame::Exit:
                // Goes through unsigned char, so that a status of 200 does not become -56 where
                // char is signed. An exit frame of any other length counts as 3.
                return data.size() == 1 ? static_cast<unsigned char>(data[0]) : 3;
            }
            begun = true;
            buffer.erase(0, ContentWire::frameHeader + size);
        }
        const ssize_t n = ::recv(socket.fd, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Also reached when the receive timeout runs out; that limit applies to each call, not to
        // the whole search.
        if (n <= 0)
            break;
        buffer.append(piece, static_cast<std::size_t>(n));
    }
    if (!begun)
        return std::nullopt;
    std::fputs("orvane-mdfind: the content keeper stopped answering during the search.\n", stderr);
    return 3;
}
