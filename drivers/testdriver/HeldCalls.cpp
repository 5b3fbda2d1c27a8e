/*
 * Listens on a Unix stream socket and keeps each accepted connection open until it is told to let
 * go. next() accepts one peer, reads its line and stores both in held_; release() and releaseAll()
 * close connections from that list. Nothing is ever written back, so the close is the one signal a
 * peer gets. The list is used without a lock here.
 */
#include "drivers/testdriver/HeldCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace kv::testdriver {

namespace {

// Waits for input on `fd` until `deadline`; false on time-out or error.
bool readable(int fd, std::chrono::steady_clock::time_point deadline)
{
    // Time left is recomputed per call, so several waits can share one deadline. Zero or less
    // returns false before poll, where a negative time-out would block forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    return left.count() > 0 && ::poll(&wait, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

HeldCalls::HeldCalls(std::filesystem::path socket) : socket_(std::move(socket))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    // Equality is refused too, so that the zeroed array keeps a terminating NUL after the path.
    if (path.size() >= sizeof address.sun_path)
        throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
    std::memcpy(address.sun_path, path.data(), path.size());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
        // Saved first because close() may overwrite errno. The destructor does not run when a
        // constructor throws, so the socket is closed here.
        const int error = errno;
        if (listener_ >= 0)
            ::close(listener_);
        throw std::system_error(error, std::generic_category(), "listen on " + path);
    }
}

HeldCalls::~HeldCalls()
{
    releaseAll();
    ::close(listener_);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

std::optional<std::string> HeldCalls::next(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (!readable(listener_, deadline))
        return std::nullopt;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The line is short; a peer that sends more than this without a line feed is cut.
    std::string line;
    char c;
    // Ends at a line feed, end of stream, error or the deadline; whatever arrived by then is still
    // held and returned.
    while (line.size() < 65536 && readable(fd, deadline) && ::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    held_.push_back({line, fd});
    return line;
}

bool HeldCalls::release(std::string_view text)
{
    // Picks the earliest held line containing the text, one per call; an empty text matches the
    // first.
    const auto it =
        std::find_if(held_.begin(), held_.end(), [&](const Held& h) { return h.line.find(text) != std::string::npos; });
    if (it == held_.end())
        return false;
    ::close(it->fd);
    held_.erase(it);
    return true;
}

void HeldCalls::releaseAll()
{
    for (const Held& h : held_)
        ::close(h.fd);
    held_.clear();
}

}  // namespace kv::testdriver
