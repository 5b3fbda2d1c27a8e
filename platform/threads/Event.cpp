#include "platform/threads/Event.h"

#include <algorithm>
#include <condition_variable>

namespace kv::threads {

// A thread blocked in a wait. It is registered with each event it waits on; set() pokes
// it, and it then tries the events again under their own locks.
struct Event::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool poked = false;
};

// Registers one waiter with a set of events for the length of one wait.
class EventWait {
public:
    explicit EventWait(std::span<Event* const> events) : events_(events)
    {
        for (Event* e : events_) {
            std::lock_guard lock(e->mutex_);
            e->waiters_.push_back(&waiter_);
        }
    }

    ~EventWait()
    {
        for (Event* e : events_) {
            std::lock_guard lock(e->mutex_);
            std::erase(e->waiters_, &waiter_);
        }
    }

    // Repeats `attempt` until it succeeds or the deadline passes. A poke that comes
    // after the reset of `poked` and before the wait is never lost.
    template <class Attempt>
    bool until(std::chrono::milliseconds timeout, Attempt attempt)
    {
        const auto deadline = deadlineAfter(Clock::now(), timeout);
        for (;;) {
            {
                std::lock_guard lock(waiter_.mutex);
                waiter_.poked = false;
            }
            if (attempt())
                return true;
            std::unique_lock lock(waiter_.mutex);
            if (timeout == kInfinite)
                waiter_.cv.wait(lock, [&] { return waiter_.poked; });
            else if (!waiter_.cv.wait_until(lock, deadline, [&] { return waiter_.poked; }))
                return false;
        }
    }

    static bool tryTake(Event& e)
    {
        std::lock_guard lock(e.mutex_);
        return e.tryTakeLocked();
    }

    // All events locked in address order, so that two waitAll calls never deadlock.
    static bool tryTakeAll(std::span<Event* const> events)
    {
        std::vector<Event*> sorted(events.begin(), events.end());
        std::ranges::sort(sorted);
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<std::unique_lock<std::mutex>> locks;
        locks.reserve(sorted.size());
        for (Event* e : sorted)
            locks.emplace_back(e->mutex_);
        if (!std::ranges::all_of(sorted, [](Event* e) { return e->signalled_; }))
            return false;
        for (Event* e : sorted)
            e->tryTakeLocked();
        return true;
    }

private:
    std::span<Event* const> events_;
    Event::Waiter waiter_;
};

Event::Event(Reset reset, bool initiallySet) : signalled_(initiallySet), manual_(reset == Reset::Manual)
{
}

void Event::set()
{
    std::lock_guard lock(mutex_);
    signalled_ = true;
    for (Waiter* w : waiters_) {
        std::lock_guard wl(w->mutex);
        w->poked = true;
        w->cv.notify_one();
    }
}

void Event::reset()
{
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::tryTakeLocked()
{
    if (!signalled_)
        return false;
    if (!manual_)
        signalled_ = false;
    return true;
}

bool Event::wait(std::chrono::milliseconds timeout)
{
    Event* self = this;
    return waitAny(std::span(&self, 1), timeout).has_value();
}

std::optional<std::size_t> waitAny(std::span<Event* const> events, std::chrono::milliseconds timeout)
{
    if (events.empty())
        return std::nullopt;
    std::size_t index = 0;
    EventWait wait(events);
    const bool taken = wait.until(timeout, [&] {
        for (index = 0; index < events.size(); ++index)
            if (EventWait::tryTake(*events[index]))
                return true;
        return false;
    });
    return taken ? std::optional(index) : std::nullopt;
}

bool waitAll(std::span<Event* const> events, std::chrono::milliseconds timeout)
{
    if (events.empty())
        return false;
    EventWait wait(events);
    return wait.until(timeout, [&] { return EventWait::tryTakeAll(events); });
}

}  // namespace kv::threads
