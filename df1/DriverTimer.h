// A one-shot timer kept as a deadline on the steady clock; whoever waits (the port
// watcher for the link timer, the waiting DTL call for the application timer) sleeps
// until it and then asks OnTimer whether it has expired.
#pragma once

#include <chrono>
#include <optional>

namespace kv::df1 {

class DriverTimer {
public:
    using Clock = std::chrono::steady_clock;

    explicit DriverTimer(unsigned id) : id_(id) {}

    // The timer's id (never 0).
    unsigned StartTimer(std::chrono::milliseconds after)
    {
        deadline_ = Clock::now() + after;
        expired_ = false;
        return id_;
    }
    void StopTimer() { deadline_.reset(); }
    // True when the timer was running and its time has come; it then stops.
    bool OnTimer(Clock::time_point now = Clock::now())
    {
        if (!deadline_ || now < *deadline_)
            return false;
        deadline_.reset();
        expired_ = true;
        return true;
    }
    bool IsExpired() const { return expired_; }
    const std::optional<Clock::time_point>& Deadline() const { return deadline_; }

private:
    unsigned id_;
    std::optional<Clock::time_point> deadline_;
    bool expired_ = false;
};

}  // namespace kv::df1
