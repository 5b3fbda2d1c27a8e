// One communication driver's link: a TCP connection with a registered EtherNet/IP session
// to the driver's address, made on first use and again after it broke. A reader thread
// hands every packet to the owner with the session it was read on; a broken link is
// reported once. Connecting, registering
// and sending never wait past the request's deadline: a device that stalls, trickles or
// announces more than it sends costs the caller its time-out, never more.
#pragma once

#include "platform/dtl32/Frames.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kv::dtl32 {

class Link {
public:
    // The packet and the handle of the session registered on the connection it came on.
    using OnPacket = std::function<void(const Packet&, std::uint32_t session)>;
    using OnLost = std::function<void()>;

    Link(std::string address, std::uint16_t port, OnPacket onPacket, OnLost onLost);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    using Clock = std::chrono::steady_clock;

    // Connects and registers a session unless that is done (within the set-up limit), then
    // sends one packet of `command` with `data`, all by `deadline`. 0 or a DTL32 status code.
    std::int32_t send(std::uint16_t command, std::uint64_t context, const Bytes& data, Clock::time_point deadline);

private:
    // What one reader thread uses, kept alive by the thread itself.
    struct Reading {
        Reading(OnPacket p, OnLost l) : onPacket(std::move(p)), onLost(std::move(l)) {}
        OnPacket onPacket;
        OnLost onLost;
        // Set when the reader was let go instead of joined; it then touches nothing of the link.
        std::atomic<bool> abandoned{false};
    };

    std::int32_t sendAlone(std::uint16_t command, std::uint64_t context, const Bytes& data, Clock::time_point deadline);
    std::int32_t connect(Clock::time_point deadline);
    void disconnect();
    void readLoop(int fd, std::uint32_t session, Reading& reading);

    const std::string address_;
    const std::uint16_t port_;
    OnPacket onPacket_;
    OnLost onLost_;
    // One caller at a time uses the connection; the others wait for it until their deadline.
    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    int fd_ = -1;
    std::uint32_t session_ = 0;
    // Set by the reader when the connection ended; the next send reconnects.
    std::atomic<bool> broken_{false};
    std::thread reader_;
    std::shared_ptr<Reading> reading_;
};

}  // namespace kv::dtl32
