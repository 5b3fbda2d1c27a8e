// A driver's host in tests: records the events, message boxes and progress that a driver
// reports through the NVS callbacks, and answers every box with `answer`.
#pragma once

#include "drivers/common/NvsDriver.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv::drivers::testing {

struct RecordingHost {
    struct Event {
        std::uint32_t code, status;
        std::string text;
    };
    struct Box {
        std::string text, caption;
        std::uint32_t style, help;
    };
    // Held by the three callbacks while they append, so a driver may report from several threads.
    // The queries and clear do not take it, so call them when no callback can be running.
    std::mutex mutex;
    std::vector<Event> events;
    std::vector<Box> boxes;
    std::vector<std::pair<std::uint32_t, std::string>> progress;  // percent, text
    std::uint32_t answer = NVS_IDOK;

    // The context must be the value from context(), since it is cast back without a check. Text
    // and caption are copied into strings, so they may change after the call but must not be null.
    static std::uint32_t box(intptr_t ctx, const char* text, const char* caption, std::uint32_t style,
                             std::uint32_t help)
    {
        auto& h = *reinterpret_cast<RecordingHost*>(ctx);
        std::lock_guard lock(h.mutex);
        h.boxes.push_back({text, caption, style, help});
        // Read under the lock; a test that wants another button pressed sets answer before the
        // driver asks.
        return h.answer;
    }
    static std::uint32_t event(intptr_t ctx, std::uint32_t code, std::uint32_t status, const char* text)
    {
        auto& h = *reinterpret_cast<RecordingHost*>(ctx);
        std::lock_guard lock(h.mutex);
        h.events.push_back({code, status, text});
        return 0;
    }
    static std::uint32_t step(intptr_t ctx, std::uint32_t percent, const char* text)
    {
        auto& h = *reinterpret_cast<RecordingHost*>(ctx);
        std::lock_guard lock(h.mutex);
        h.progress.emplace_back(percent, text);
        return 0;
    }
    // Hand this to the driver together with the callbacks. The object must outlive the driver's
    // last report.
    intptr_t context() { return reinterpret_cast<intptr_t>(this); }

    bool hasEvent(const std::string& text) const
    {
        // Compares the whole text, not a part of it, and ignores code and status.
        return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.text == text; });
    }
    bool hasProgress(const std::string& text) const
    {
        return std::any_of(progress.begin(), progress.end(), [&](const auto& p) { return p.second == text; });
    }
    // Keeps answer, so a choice made for the boxes also holds for the next step of a test.
    void clear()
    {
        events.clear();
        boxes.clear();
        progress.clear();
    }
};

}  // namespace kv::drivers::testing
