// Windows-style events: a manual-reset event stays set until reset and releases every
// waiter; an auto-reset event releases exactly one waiter and resets as it does so.
// waitAny/waitAll wait on several events at once as WaitForMultipleObjects does; an
// auto-reset event is consumed only by the waiter that it releases.
#pragma once

#include "platform/threads/Deadline.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace kv::threads {

class Event {
public:
    enum class Reset { Manual, Auto };

    explicit Event(Reset reset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();

    // True when the event released this waiter within the time-out.
    bool wait(std::chrono::milliseconds timeout = kInfinite);

private:
    struct Waiter;
    friend class EventWait;

    bool tryTakeLocked();

    std::mutex mutex_;
    bool signalled_;
    const bool manual_;
    std::vector<Waiter*> waiters_;
};

// The index of the first set event (lowest index wins when several are set), or empty
// on time-out. An empty list fails at once, as does waitAll's.
std::optional<std::size_t> waitAny(std::span<Event* const> events,
                                   std::chrono::milliseconds timeout = kInfinite);

// True when all events were set at one moment within the time-out; the auto-reset ones
// among them are then all consumed together, otherwise none is.
bool waitAll(std::span<Event* const> events, std::chrono::milliseconds timeout = kInfinite);

}  // namespace kv::threads
