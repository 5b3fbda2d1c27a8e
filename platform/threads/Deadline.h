// Time-outs in 64-bit milliseconds on the steady clock. Intervals are capped far in the
// future so that "now + interval" can never overflow, whatever the caller passes.
#pragma once

#include <algorithm>
#include <chrono>

namespace kv::threads {

using Clock = std::chrono::steady_clock;

// Waits without end (INFINITE).
inline constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

inline Clock::time_point deadlineAfter(Clock::time_point from, std::chrono::milliseconds interval)
{
    constexpr std::chrono::milliseconds kFar = std::chrono::hours(24 * 365 * 100);
    return from + std::clamp(interval, std::chrono::milliseconds(0), kFar);
}

}  // namespace kv::threads
