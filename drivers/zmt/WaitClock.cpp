/*
 * Hands out the driver's current clock, which is the steady one until another is installed through
 * an atomic pointer. An installed clock stays the caller's property and must outlive every wait
 * that uses it.
 */
#include "drivers/zmt/WaitClock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kv::zmt {

namespace {

class SteadyClock final : public WaitClock {
public:
    std::uint64_t tick() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleep(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SteadyClock steady;
std::atomic<WaitClock*> installed{nullptr};

}  // namespace

WaitClock& waitClock()
{
    WaitClock* clock = installed;
    return clock ? *clock : steady;
}

void setWaitClock(WaitClock* clock)
{
    installed = clock;
}

}  // namespace kv::zmt
