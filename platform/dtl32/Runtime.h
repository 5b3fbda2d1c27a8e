// The library's state behind the exported functions: the counted initialisation, the
// configured drivers with their open counts and links, the class 3 connections, and the
// outstanding requests. Every request completes exactly once: with its reply on the link's
// reader thread, or on the library thread with a status code or with DTL32_E_TIME at its
// deadline; a reply that comes later finds no request and is dropped.
#pragma once

#include "platform/dtl32/Dtl32.h"
#include "platform/dtl32/Frames.h"
#include "platform/dtl32/Link.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv::dtl32 {

class Runtime {
public:
    static Runtime& instance();
    ~Runtime();

    std::int32_t init();
    void uninit();

    std::int32_t driverList(DTL32_DRIVER_ENTRY* list, std::uint32_t* count);
    std::int32_t openDriver(std::uint32_t id, const char* name);
    std::int32_t closeDriver(std::uint32_t id);
    // A driver's id by its name or "server!name"; DTL32_NO_DRIVER when unknown.
    std::uint32_t driverId(std::string_view name);

    struct MessageArgs {
        std::uint8_t service;
        const std::uint8_t* path;
        const std::uint8_t* data;
        std::uint32_t length;
        std::uint8_t* reply;
        std::uint32_t* replyLength;
        std::uint8_t* ext;
        std::uint32_t* extLength;
        std::uint32_t timeout;
        DTL32_MSG_CALLBACK callback;
        std::uintptr_t context;
    };
    std::int32_t message(const void* target, const MessageArgs& args);
    // The same, waiting for the completion on the calling thread, which reads the reply
    // itself; the completion's status (callback and context of `args` are not used).
    std::int32_t messageAndWait(const void* target, MessageArgs args);
    std::int32_t open(const DTL32_DTSA* target, const std::uint8_t* path, const DTL32_CONNECTION_PARAMS* params,
                      std::uintptr_t context, DTL32_OPEN_CALLBACK callback, std::uint32_t timeout);
    std::int32_t close(std::uint32_t connectionId, std::uint32_t timeout);

    // Replies dropped because they carried another session's handle than their link's.
    std::uint64_t foreignReplies() const { return foreignReplies_; }

private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { Message, Open, Close };

    struct Driver {
        std::string name;
        std::string address;
        std::uint16_t port = 0;
        unsigned opens = 0;
        std::shared_ptr<Link> link;
        // Tells the link of this open from those of earlier ones.
        std::uint64_t linkSerial = 0;
    };
    struct Connection {
        std::uint32_t driverId = 0;
        std::shared_ptr<Link> link;
        Triad triad;
        Bytes connectionPath;
        std::uint32_t otId = 0, toId = 0;
        std::uint16_t sequence = 0;
        bool open = false;
        std::uintptr_t context = 0;
        DTL32_OPEN_CALLBACK callback = nullptr;
    };
    struct Pending {
        Kind kind = Kind::Message;
        std::uint32_t driverId = 0;
        Clock::time_point deadline;
        MessageArgs message{};
        std::uint32_t connectionId = 0;
    };
    // What ends a request: a library status, or a message router reply, which lives as long
    // as the packet it came in (a request ends at once when its reply is read).
    struct Outcome {
        std::int32_t status = 0;
        std::span<const std::uint8_t> reply;
    };

    Runtime() = default;
    void loadDrivers();
    std::shared_ptr<Link> linkOf(std::uint32_t driverId);
    struct Waiter;
    std::int32_t message(const void* target, const MessageArgs& args, Waiter* waiter);
    // Registers and sends a request; returns with `lock` released when it was sent. With a
    // waiter, the caller then reads the link until the request completed or its deadline.
    std::int32_t submit(std::unique_lock<std::mutex>& lock, std::uint64_t token, Pending pending,
                        std::shared_ptr<Link> link, std::uint16_t command, Bytes data, Waiter* waiter = nullptr);
    void arrived(std::uint32_t driverId, const Packet& packet, std::uint32_t session);
    void lost(std::uint32_t driverId, std::uint64_t linkSerial);
    void dispatch();
    // Waits for a wake-up or until `until` (max: no time).
    void sleep(std::unique_lock<std::mutex>& lock, Clock::time_point until);
    void complete(std::uint64_t token, Pending& pending, const Outcome& outcome);
    void completeMessage(MessageArgs& args, const Outcome& outcome);
    void completeConnection(std::uint64_t token, Pending& pending, const Outcome& outcome);
    void shutdown(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    // When the library thread wakes by itself; a request due earlier must wake it.
    Clock::time_point sleepsUntil_ = Clock::time_point::min();
    unsigned inits_ = 0;
    // The library thread of the current initialisation; none while uninitialised.
    std::thread::id dispatcher_;
    std::vector<Driver> drivers_;
    std::map<std::uint64_t, Pending> pending_;
    std::deque<std::pair<std::uint64_t, Outcome>> arrivals_;
    std::map<std::uint32_t, Connection> connections_;
    std::uint64_t nextToken_ = 1;
    std::uint32_t nextConnection_ = 1;
    std::uint16_t nextSerial_ = 1;
    std::uint64_t nextLinkSerial_ = 1;
    // The library thread of the current initialisation; only used under the lock.
    std::thread thread_;
    std::atomic<std::uint64_t> foreignReplies_{0};
};

}  // namespace kv::dtl32
