// A host for driving the driver's entry points in tests: it records the events, message
// boxes and progress texts that the driver reports, runs the driver's waits on a clock
// that only moves when asked, and writes update scripts.
#pragma once

#include "drivers/common/NvsDriver.h"
#include "drivers/common/tests/RecordingHost.h"
#include "drivers/zmt/WaitClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace kv::zmt::testing {

using Host = kv::drivers::testing::RecordingHost;

// Time moves by `stepPerTick` on every reading and by the full amount of every sleep.
class ManualClock final : public WaitClock {
public:
    explicit ManualClock(std::uint64_t stepPerTick = 0) : step_(stepPerTick) { setWaitClock(this); }
    ~ManualClock() override { setWaitClock(nullptr); }
    std::uint64_t tick() override
    {
        std::lock_guard lock(mutex_);
        return now_ += step_;
    }
    void sleep(std::uint32_t ms) override
    {
        std::lock_guard lock(mutex_);
        now_ += ms;
        sleeps_.push_back(ms);
    }
    std::vector<std::uint32_t> sleeps() const
    {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    std::uint64_t step_;
    std::uint64_t now_ = 1000000;
    std::vector<std::uint32_t> sleeps_;
};

inline std::filesystem::path writeScript(const std::filesystem::path& file, const std::string& text)
{
    std::ofstream(file) << text;
    return file;
}

// The device information and more-information buffers of a host.
struct InfoLists {
    std::vector<std::array<std::uint8_t, NVS_DEVICE_INFO_SLOT_SIZE>> slots{NVS_DEVICE_INFO_SLOTS};
    std::vector<std::uint8_t*> slotPointers;
    std::vector<std::array<char, NVS_MORE_INFO_LINE_SIZE>> lines{NVS_MORE_INFO_LINES};
    std::vector<char*> linePointers;
    std::int32_t slotCount = 0, lineCount = 0;
    std::uint32_t validate = 0;

    InfoLists()
    {
        for (auto& s : slots) {
            s.fill(0xEE);
            slotPointers.push_back(s.data());
        }
        for (auto& l : lines)
            linePointers.push_back(l.data());
    }
    std::uint16_t u16(int slot) const { return static_cast<std::uint16_t>(slots[slot][0] | slots[slot][1] << 8); }
    std::uint8_t u8(int slot) const { return slots[slot][0]; }
    std::string line(int i) const { return lines[i].data(); }
};

}  // namespace kv::zmt::testing
