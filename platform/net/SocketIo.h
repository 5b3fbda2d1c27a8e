// Reading and writing exact numbers of bytes on stream sockets, shared by the DTL stand-in
// and the simulator that answers it.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kv::net {

using Deadline = std::chrono::steady_clock::time_point;

// False when the peer closed the connection or it broke before `size` bytes came.
inline bool readAll(int fd, std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits until `fd` is ready for `events`; false once `deadline` has passed or on an error.
inline bool waitFor(int fd, short events, Deadline deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        if (n < 0 && errno != EINTR)
            return false;
        if (n == 1)
            return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

// For non-blocking sockets: every byte by `deadline`, or false (the peer closed, the
// connection broke, or the time ran out; then a part may have gone).
inline bool readAll(int fd, std::uint8_t* data, std::size_t size, Deadline deadline)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd, POLLIN, deadline))
                return false;
            continue;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, const std::uint8_t* data, std::size_t size, Deadline deadline)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(fd, POLLOUT, deadline))
                return false;
            continue;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kv::net
