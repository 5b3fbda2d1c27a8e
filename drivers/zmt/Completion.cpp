/*
 * Pairs library callbacks with waiting requests through a token table behind one mutex. A request
 * is entered first, its token travels as the callback context, and the callback takes the entry
 * out, stores the results and wakes the waiter. Taking removes the entry, so a repeated callback
 * for the same token finds nothing.
 */
#include "drivers/zmt/Completion.h"

#include <map>

namespace kv::zmt {

namespace {

std::mutex tableMutex;
std::map<std::uintptr_t, std::shared_ptr<Completion>> table;
std::uintptr_t nextToken = 1;

}  // namespace

bool Completion::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a finish that came first returns at once, and a
    // spurious wake-up goes on waiting.
    return cv_.wait_for(lock, timeout, [&] { return done_.load(std::memory_order_acquire); });
}

void Completion::finish()
{
    {
        std::lock_guard lock(mutex_);
        done_.store(true, std::memory_order_release);
    }
    // Outside the lock, so that the woken caller does not block on it again; the callbacks
    // hold a shared pointer, so the object outlives this call.
    cv_.notify_all();
}

std::uintptr_t Completions::add(std::shared_ptr<Completion> completion)
{
    std::lock_guard lock(tableMutex);
    const std::uintptr_t token = nextToken++;
    table.emplace(token, std::move(completion));
    return token;
}

void Completions::put(std::uintptr_t token, std::shared_ptr<Completion> completion)
{
    std::lock_guard lock(tableMutex);
    // Assignment replaces a request still held under this token; emplace would keep the old one.
    table[token] = std::move(completion);
}

std::shared_ptr<Completion> Completions::take(std::uintptr_t token)
{
    std::lock_guard lock(tableMutex);
    auto it = table.find(token);
    if (it == table.end())
        return nullptr;
    auto completion = std::move(it->second);
    table.erase(it);
    return completion;
}

void Completions::drop(std::uintptr_t token)
{
    take(token);
}

void ZmtMessageCallback(std::uintptr_t context, std::int32_t status)
{
    if (auto c = Completions::take(context)) {
        // Stored before finish, since the waiter may read it as soon as it wakes.
        c->status = status;
        c->finish();
    }
}

std::int32_t ZmtOpenCallback(std::uint32_t connectionId, std::uintptr_t context, std::int32_t state,
                             const std::uint8_t* reply, std::uint32_t replyLength)
{
    if (auto c = Completions::take(context)) {
        c->status = 0;
        c->connectionId = connectionId;
        c->state = state;
        if (reply && replyLength > 0)
            c->connectionReply.assign(reply, reply + replyLength);
        c->finish();
    }
    return 0;
}

}  // namespace kv::zmt
