/*
 * Supplies the time for activity records: the clock in whole seconds, its conversion to a local
 * DATE, and the rule for when a record's own date gives way to the current time.
 */
#include "Diagnostics/odbc/ActivityRecord.h"

#include <chrono>
#include <cmath>

namespace kv::odbc {

std::int64_t systemSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

DATE localDateFromSeconds(std::int64_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return 0.0;
    // Days from 1899-12-30 to the local calendar day, plus the fraction of that day.
    const auto day = std::chrono::year_month_day(std::chrono::year(tm.tm_year + 1900),
                                                 std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                                 std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
    if (!day.ok())
        return 0.0;
    const auto base = std::chrono::sys_days(std::chrono::year(1899) / 12 / 30);
    const double days = static_cast<double>((std::chrono::sys_days(day) - base).count());
    const double fraction = (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
    // Before the base date the fraction is subtracted, because a DATE's time of day counts by
    // magnitude: -1.25 is 06:00 on 1899-12-29.
    return days >= 0 ? days + fraction : days - fraction;
}

DATE ActivityRecord::orNow(DATE value, const Clock& clock)
{
    // NaN needs its own test, since it fails the comparison and would otherwise be replaced like
    // zero and negative values.
    if (std::isnan(value) || value > 0.0)
        return value;
    return localDateFromSeconds(clock());
}

}  // namespace kv::odbc
