// An EtherNet/IP device gone bad: a proxy on a loopback port that passes every byte
// between a client and a real (simulated) device until a chosen reply, from which on it
// stalls, trickles, announces more than it sends, or answers for another session. It can
// also drop the client's connection after a Reset reply, as a device that reboots does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <thread>

namespace kv::hostile {

enum class Behaviour {
    Stall,           // ten bytes of the reply's header, then silence
    Trickle,         // the reply one byte every half second
    Lie,             // a header that announces 65535 bytes, four of them, then silence
    ForeignSession,  // the reply with another session handle
};

struct Trap {
    // The connection it springs on (0 the first) and on every later one.
    unsigned connection = 0;
    // The reply it first springs at on each such connection (0 the RegisterSession reply,
    // 1 the first one after it, ...), and at every later one.
    unsigned reply = 0;
    Behaviour behaviour = Behaviour::Stall;
};

class HostileDevice {
public:
    // In front of the device listening on 127.0.0.1:`devicePort`.
    HostileDevice(std::uint16_t devicePort, Trap trap, bool dropAfterReset);
    ~HostileDevice();
    HostileDevice(const HostileDevice&) = delete;
    HostileDevice& operator=(const HostileDevice&) = delete;

    std::uint16_t port() const { return port_; }
    // How often the trap has sprung.
    unsigned sprung() const { return sprung_; }

private:
    struct Pair;
    void acceptLoop();
    void forward(Pair& pair, unsigned connection);
    // Waits up to `time`; false once the proxy stops or the client has gone.
    bool pause(Pair& pair, std::chrono::milliseconds time);

    const std::uint16_t devicePort_;
    const Trap trap_;
    const bool dropAfterReset_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<unsigned> sprung_{0};
    std::mutex mutex_;
    std::condition_variable stopping_;
    bool stop_ = false;
    std::list<std::unique_ptr<Pair>> pairs_;
    std::thread acceptor_;
};

}  // namespace kv::hostile
