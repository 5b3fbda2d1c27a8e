/*
 * Converts between the seventeen-character date text and its six numbers. Reading checks the
 * length and separators first, so that digit pairs can be taken at fixed offsets, then the clock
 * ranges, then the calendar; the output is assigned only after all checks pass.
 */
#include "common/filter/FilterDate.h"

#include <chrono>

namespace kv::filter {

namespace {

int twoDigits(std::u16string_view s, std::size_t at)
{
    if (s[at] < u'0' || s[at] > u'9' || s[at + 1] < u'0' || s[at + 1] > u'9')
        return -1;
    return (s[at] - u'0') * 10 + (s[at + 1] - u'0');
}

}  // namespace

bool parseFilterDate(std::u16string_view s, FilterDate& out)
{
    if (s.size() != 17 || s[2] != u'/' || s[5] != u'/' || s[8] != u' ' || s[11] != u':' || s[14] != u':')
        return false;
    const int month = twoDigits(s, 0), day = twoDigits(s, 3), year = twoDigits(s, 6);
    const int hour = twoDigits(s, 9), minute = twoDigits(s, 12), second = twoDigits(s, 15);
    if (month < 0 || day < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0
        || second > 59)
        return false;
    // The two digits pick the century: 68 gives 2068 and 69 gives 1969.
    const int fullYear = year < 69 ? 2000 + year : 1900 + year;
    const std::chrono::year_month_day date{std::chrono::year(fullYear), std::chrono::month(unsigned(month)),
                                           std::chrono::day(unsigned(day))};
    // ok() refuses month 13 and day 0 and knows leap years: 02/29/24 passes, 02/29/23 does not.
    if (!date.ok())
        return false;
    out = {fullYear, month, day, hour, minute, second};
    return true;
}

std::u16string formatFilterDate(const FilterDate& d)
{
    if (d.year < 1969 || d.year > 2068)
        return {};
    std::u16string out;
    const auto put = [&out](int n, char16_t after) {
        out += char16_t(u'0' + n / 10 % 10);
        out += char16_t(u'0' + n % 10);
        if (after)
            out += after;
    };
    put(d.month, u'/');
    put(d.day, u'/');
    put(d.year % 100, u' ');
    put(d.hour, u':');
    put(d.minute, u':');
    // A zero separator adds nothing, so the text ends with the seconds.
    put(d.second, 0);
    return out;
}

}  // namespace kv::filter
