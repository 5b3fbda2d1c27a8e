// When the adaptor starts a new buffer file: a schedule text such as ":00" (hourly),
// "00:00" (daily), "Sun 00:00" (weekly) or "1 00:00" (monthly) gives the last scheduled
// creation time before now; a newest file older than that is due for replacement.
#pragma once

#include "platform/com/ComTypes.h"

#include <cstdint>
#include <string_view>

namespace kv::odbc {

constexpr HRESULT kScheduleUnparsable = static_cast<HRESULT>(0x800433CA);
constexpr HRESULT kScheduleHasYear = static_cast<HRESULT>(0x800433CD);
constexpr HRESULT kScheduleHasMonth = static_cast<HRESULT>(0x800433CE);
constexpr HRESULT kScheduleWeekdayAndDay = static_cast<HRESULT>(0x800433CF);
constexpr HRESULT kScheduleDayAbove28 = static_cast<HRESULT>(0x800433D0);

class CreationSchedule {
public:
    static constexpr int kNotGiven = 255;

    // True when the text is a valid schedule; the items are then set.
    bool Parse(std::string_view text);

    // Whether a file created at `newestFile` (seconds since 1970) is older than the last
    // scheduled creation time at or before `now`.
    HRESULT NextTime(std::int64_t newestFile, std::string_view text, bool& newFileDue, std::int64_t now);

    int second = kNotGiven, minute = kNotGiven, hour = kNotGiven, day = kNotGiven;
    int month = kNotGiven;    // 0-11
    int year = kNotGiven;     // years since 1900
    int weekday = kNotGiven;  // 0 Sunday
    bool Given(int item) const { return item != kNotGiven; }
};

}  // namespace kv::odbc
