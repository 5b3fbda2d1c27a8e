// Completions from the communication server's library thread. Each request has its own
// token (the callback context) and its own buffers: a completion for a request that was
// given up finds nothing to wake, and the library keeps writing only into that request's
// buffers, which live until its completion comes.
#pragma once

#include "platform/dtl32/Dtl32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kv::zmt {

struct Completion {
    // Filled by the library before the callback.
    std::vector<std::uint8_t> reply;
    std::uint32_t replyLength = 0;
    std::uint8_t ext[4] = {};
    std::uint32_t extLength = 4;

    // Set by the callback.
    std::int32_t status = 0;
    std::uint32_t connectionId = 0;
    std::int32_t state = 0;
    std::vector<std::uint8_t> connectionReply;

    // True when the callback came within the time-out.
    bool wait(std::chrono::milliseconds timeout);
    void finish();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> done_{false};
};

// The process-wide table from token to waiting request.
class Completions {
public:
    static std::uintptr_t add(std::shared_ptr<Completion> completion);
    // Puts a new request under an existing token (a connection's open token, which the
    // library also uses for its close).
    static void put(std::uintptr_t token, std::shared_ptr<Completion> completion);
    static std::shared_ptr<Completion> take(std::uintptr_t token);
    // Forgets a request whose completion will not write into it (open and close).
    static void drop(std::uintptr_t token);
};

void ZmtMessageCallback(std::uintptr_t context, std::int32_t status);
std::int32_t ZmtOpenCallback(std::uint32_t connectionId, std::uintptr_t context, std::int32_t state,
                             const std::uint8_t* reply, std::uint32_t replyLength);

}  // namespace kv::zmt
