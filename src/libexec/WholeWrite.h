#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

// Writes a whole buffer to a descriptor, through short writes and
// interruptions. False when the other end is gone (a closed pipe: the
// reader has what it wanted) or on another error.
namespace WholeWrite {

namespace detail {
template <typename Write>
bool loop(std::string_view data, Write write)
{
    while (!data.empty()) {
        const ssize_t n = write(data);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}
} // namespace detail

inline bool toFile(int fd, std::string_view data)
{
    return detail::loop(data, [fd](std::string_view rest) { return ::write(fd, rest.data(), rest.size()); });
}

// To a socket whose peer may leave: without SIGPIPE.
inline bool toSocket(int fd, std::string_view data)
{
    return detail::loop(data,
                        [fd](std::string_view rest) { return ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL); });
}

} // namespace WholeWrite
