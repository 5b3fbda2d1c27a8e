// The millisecond tick and the waits of the driver (bypass notice, transfer delays, reset
// polling). Process-wide and replaceable, so that a test can run the waits on a clock of
// its own instead of sleeping.
#pragma once

#include <cstdint>

namespace kv::zmt {

class WaitClock {
public:
    virtual ~WaitClock() = default;
    virtual std::uint64_t tick() = 0;
    virtual void sleep(std::uint32_t ms) = 0;
};

WaitClock& waitClock();
// Null goes back to the steady clock.
void setWaitClock(WaitClock* clock);

// Waits `seconds` from now and calls `report` with the whole seconds left, once at the
// start and once per second.
template <class Report>
void waitReporting(std::uint32_t seconds, Report&& report)
{
    WaitClock& clock = waitClock();
    const std::uint64_t start = clock.tick();
    const std::uint64_t total = std::uint64_t{seconds} * 1000;
    for (std::uint64_t elapsed = 0; elapsed < total; elapsed = clock.tick() - start) {
        report(static_cast<std::uint32_t>(seconds - elapsed / 1000));
        const std::uint64_t toNextSecond = 1000 - elapsed % 1000;
        clock.sleep(static_cast<std::uint32_t>(toNextSecond < total - elapsed ? toNextSecond : total - elapsed));
    }
}

}  // namespace kv::zmt
