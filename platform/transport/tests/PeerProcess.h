// transport_peer in a process of its own, for the tests that need the other end elsewhere.
#pragma once

#include "platform/testing/TempMachineRoot.h"
#include "platform/transport/Message.h"

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

extern char** environ;

namespace kv::transport::testing {

// transport_peer listening on `endpoint`; its stdin is a pipe that ends it when closed.
class Peer {
public:
    explicit Peer(const std::string& endpoint)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string program = (kv::testing::buildBinFolder() / "transport_peer").string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(endpoint.c_str()), nullptr};
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Peer()
    {
        ::close(stdin_);
        ::close(stdout_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    // The endpoint the peer reports once it listens; empty when it does not start.
    std::string waitReady()
    {
        std::string line;
        char c;
        pollfd p{stdout_, POLLIN, 0};
        while (::poll(&p, 1, 20000) == 1 && ::read(stdout_, &c, 1) == 1 && c != '\n')
            line += c;
        return line.starts_with("ready ") ? line.substr(6) : std::string();
    }
    // Waits until the process has ended; its exit status.
    int waitExit()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// A message for transport_peer: "cmd" = `cmd`, with `body`.
inline Message command(const char* cmd, std::vector<std::uint8_t> body = {})
{
    Message m;
    m.setProperty("cmd", cmd);
    m.body() = std::move(body);
    return m;
}

// A connection to the Unix socket `path` that speaks no protocol of its own; -1 on failure.
inline int connectUnix(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True once the other end has closed `fd` (at most after the safety time-out).
inline bool closedByPeer(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 20000) == 1 && ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

}  // namespace kv::transport::testing
