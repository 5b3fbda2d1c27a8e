// A UDP port that stays the test's until it is destroyed, for a server that the code under
// test binds later. Binding to port 0 and closing again is not enough: any socket bound to
// port 0 meanwhile (the module's, the driver's own, another test program's) may get it.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kv::snmp::testing {

class ReservedUdpPort {
public:
    // A port outside the kernel's range for automatic ports, so that no socket bound to
    // port 0 takes it; a TCP socket bound to the same number keeps other reservations off.
    ReservedUdpPort()
    {
        int low = 32768, high = 60999;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
        const int below = low - 1024, above = 65535 - high;
        if (below + above <= 0)
            throw std::runtime_error("no port outside the automatic range");
        std::mt19937 random(std::random_device{}());
        const int start = static_cast<int>(random() % static_cast<unsigned>(below + above));
        for (int i = 0; i < below + above; ++i) {
            const int n = (start + i) % (below + above);
            const auto port = static_cast<std::uint16_t>(n < below ? 1024 + n : high + 1 + (n - below));
            lock_ = bound(SOCK_STREAM, port);
            if (lock_ < 0)
                continue;
            if (const int probe = bound(SOCK_DGRAM, port); probe >= 0) {
                ::close(probe);
                port_ = port;
                return;
            }
            ::close(lock_);
        }
        throw std::runtime_error("no free port outside the automatic range");
    }
    ~ReservedUdpPort() { ::close(lock_); }
    ReservedUdpPort(const ReservedUdpPort&) = delete;
    ReservedUdpPort& operator=(const ReservedUdpPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    static int bound(int type, std::uint16_t port)
    {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    int lock_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace kv::snmp::testing
