#include "platform/threads/MessageLoop.h"

#include <algorithm>
#include <climits>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::threads {

int MessageLoop::run(const Handler& handler)
{
    std::unique_lock lock(mutex_);
    loopThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    try {
        for (;;) {
            if (placeTaken()) {
                // Whoever has the place wakes the loop when it gives it back.
                waitsForPlace_ = true;
                wake_.wait(lock);
                continue;
            }
            waitsForPlace_ = false;
            if (!queue_.empty()) {
                Item item = std::move(queue_.front());
                queue_.pop_front();
                if (const Quit* q = std::get_if<Quit>(&item)) {
                    finish(lock);
                    return q->code;
                }
                lock.unlock();
                if (const Message* m = std::get_if<Message>(&item)) {
                    if (handler)
                        handler(*m);
                } else if (Call* const* call = std::get_if<Call*>(&item)) {
                    (*call)->run();
                } else {
                    std::get<Task>(item)();
                }
                item = {};
                lock.lock();
                continue;
            }

            auto next = std::ranges::min_element(timers_, {}, [](const auto& t) { return t.second.due; });
            if (next == timers_.end()) {
                waitIdle(lock, std::nullopt);
                continue;
            }
            const auto now = Clock::now();
            if (const auto due = next->second.due; due > now) {
                waitIdle(lock, due);
                continue;
            }
            const Message tick{kTimerMessage, next->first, 0};
            if (next->second.periodic) {
                Timer& t = next->second;
                t.due = deadlineAfter(t.due, t.interval);
                if (t.due <= now)
                    t.due = deadlineAfter(now, t.interval);
            } else {
                timers_.erase(next);
            }
            lock.unlock();
            if (handler)
                handler(tick);
            lock.lock();
        }
    } catch (...) {
        if (!lock.owns_lock())
            lock.lock();
        finish(lock);
        throw;
    }
}

void MessageLoop::waitIdle(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> until)
{
    idle_ = true;
    if (until)
        wake_.wait_until(lock, *until);
    else
        wake_.wait(lock);
    idle_ = false;
}

bool MessageLoop::takePlace()
{
    std::lock_guard lock(mutex_);
    // Anything queued goes first, so the order of calls and posts holds.
    if (!idle_ || placeTaken() || finished_ || !queue_.empty())
        return false;
    if (!timers_.empty()) {
        const auto now = Clock::now();
        for (const auto& [id, timer] : timers_)
            if (timer.due <= now)
                return false;
    }
    placeTaker_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

void MessageLoop::returnPlace()
{
    bool wake;
    {
        std::lock_guard lock(mutex_);
        placeTaker_.store({}, std::memory_order_relaxed);
        // A loop thread still in its own wait wakes by itself for what comes later; only one
        // that woke meanwhile waits for this call.
        wake = waitsForPlace_;
    }
    if (wake)
        wake_.notify_one();
}

void MessageLoop::finish(std::unique_lock<std::mutex>& lock)
{
    finished_ = true;
    loopThread_.store({}, std::memory_order_relaxed);
    timers_.clear();
    std::deque<Item> dropped;
    dropped.swap(queue_);
    // Dropped tasks may hold promises whose waiters wake at once; they must find the
    // loop unlocked.
    lock.unlock();
    for (Item& item : dropped)
        if (Call* const* call = std::get_if<Call*>(&item))
            (*call)->drop();
}

bool MessageLoop::Call::wait()
{
    std::uint32_t state;
    while ((state = state_.load(std::memory_order_acquire)) == 0)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&state_), FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    return state == 1;
}

void MessageLoop::Call::run()
{
    invoke();
    complete(1);
}

void MessageLoop::Call::drop() { complete(2); }

void MessageLoop::Call::complete(std::uint32_t state)
{
    // The caller may return, and its call leave the stack, as soon as the state is stored;
    // the wake-up only names the address, it does not touch the call.
    auto* address = reinterpret_cast<std::uint32_t*>(&state_);
    state_.store(state, std::memory_order_release);
    ::syscall(SYS_futex, address, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

bool MessageLoop::enqueue(Item item)
{
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
    return true;
}

bool MessageLoop::post(std::uint32_t id, std::uintptr_t wParam, std::intptr_t lParam)
{
    return enqueue(Message{id, wParam, lParam});
}

bool MessageLoop::post(Task task)
{
    return enqueue(std::move(task));
}

bool MessageLoop::quit(int code)
{
    return enqueue(Quit{code});
}

bool MessageLoop::setTimer(std::uintptr_t id, std::chrono::milliseconds interval, bool periodic)
{
    interval = std::max(interval, kMinimumTimerInterval);
    {
        std::lock_guard lock(mutex_);
        if (finished_)
            return false;
        timers_[id] = Timer{deadlineAfter(Clock::now(), interval), interval, periodic};
    }
    wake_.notify_one();
    return true;
}

bool MessageLoop::killTimer(std::uintptr_t id)
{
    std::lock_guard lock(mutex_);
    return timers_.erase(id) > 0;
}

bool MessageLoop::isLoopThread() const
{
    // Only the loop thread itself stores its own id, and only a thread in the loop's place
    // its own, so relaxed order is enough.
    const auto self = std::this_thread::get_id();
    return loopThread_.load(std::memory_order_relaxed) == self || placeTaker_.load(std::memory_order_relaxed) == self;
}

MessageLoopThread::MessageLoopThread(MessageLoop::Handler handler)
    : thread_([this, handler = std::move(handler)] { exitCode_ = loop_.run(handler); })
{
}

MessageLoopThread::~MessageLoopThread()
{
    loop_.quit(0);
    if (thread_.joinable())
        thread_.join();
}

int MessageLoopThread::join()
{
    if (thread_.joinable())
        thread_.join();
    return exitCode_;
}

}  // namespace kv::threads
