// One communication driver's link: a TCP connection with a registered EtherNet/IP session
// to the driver's address, made on first use and again after it broke. Every packet read
// goes to the owner with the session it was read on; a broken link is reported once.
// Connecting, registering and sending never wait past the request's deadline: a device
// that stalls, trickles or announces more than it sends costs the caller its time-out,
// never more.
//
// One thread at a time reads the connection: the link's reader thread, or a caller that
// waits for its own reply (sendAndRead). Such a caller is woken by the reply itself instead
// of by the reader thread; the reader thread stands aside while it reads and for a short
// while after, so that a caller sending request after request reads every reply itself.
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
    std::int32_t send(std::uint16_t command, std::uint64_t context, Bytes data, Clock::time_point deadline);

    // The same; once sent, reads the connection on the calling thread, handing every packet
    // to the owner, until `done()` or `deadline`, unless another caller reads it already.
    std::int32_t sendAndRead(std::uint16_t command, std::uint64_t context, Bytes data, Clock::time_point deadline,
                             const std::function<bool()>& done);

    // Wakes the caller that reads, or waits to read, so that it sees that its request ended
    // elsewhere.
    void wakeReader();

private:
    struct Reading;

    std::int32_t sendAlone(std::uint16_t command, std::uint64_t context, Bytes data, Clock::time_point deadline);
    std::int32_t connect(Clock::time_point deadline);
    void disconnect();
    std::shared_ptr<Reading> currentReading();
    static void readLoop(Reading& reading);
    void readAsCaller(Reading& reading, Clock::time_point deadline, const std::function<bool()>& done);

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
    std::thread reader_;
    // The reading state of the current connection; replaced under mutex_ by a reconnection.
    std::shared_ptr<Reading> reading_;
};

}  // namespace kv::dtl32
