/*
 * Turns a schedule text into calendar items and decides from them whether the newest buffer file
 * is out of date. Parse reads the text from left to right into the public items, each starting as
 * kNotGiven. NextTime calls Parse itself, rejects combinations that do not repeat regularly, and
 * overwrites the current local time with the given items. It then steps back by the schedule's
 * period until the result is not after now, and compares the file's time with it.
 */
#include "Diagnostics/odbc/CreationSchedule.h"

#include <cctype>
#include <ctime>

namespace kv::odbc {

namespace {

constexpr const char* kWeekdays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// Compares three upper-case letters and returns the index, or -1 when no name fits; SUN gives 0
// and DEC gives 11.
int lookup(const char* const* names, int count, const char name[4])
{
    for (int i = 0; i < count; ++i) {
        if (names[i][0] == name[0] && names[i][1] == name[1] && names[i][2] == name[2])
            return i;
    }
    return -1;
}

// Sets an item once; a second setting makes the text invalid.
bool setOnce(int& item, int value)
{
    if (item != CreationSchedule::kNotGiven)
        return false;
    item = value;
    return true;
}

}  // namespace

bool CreationSchedule::Parse(std::string_view text)
{
    // Clearing all items first lets one object parse several texts without leftovers from the last
    // one.
    second = minute = hour = day = month = year = weekday = kNotGiven;
    if (text.empty())
        return false;
    bool any = false;
    std::size_t i = 0;
    const auto digitsAt = [&](std::size_t at, std::size_t count) {
        if (at + count > text.size())
            return false;
        for (std::size_t k = 0; k < count; ++k) {
            if (!isDigit(text[at + k]))
                return false;
        }
        // The run of digits must end here, so asking for two digits in "123" fails.
        return at + count == text.size() || !isDigit(text[at + count]);
    };
    const auto number = [&](std::size_t at, std::size_t count) {
        int v = 0;
        for (std::size_t k = 0; k < count; ++k)
            v = v * 10 + (text[at + k] - '0');
        return v;
    };
    // Minutes and optional seconds after a colon at i; true ends the parse.
    const auto readTimeAfterColon = [&](bool hourGiven) -> int {
        ++i;  // the colon
        if (!digitsAt(i, 2))
            return hourGiven ? 0 : -1;  // "hh:" alone
        const int m = number(i, 2);
        if (m > 59 || !setOnce(minute, m))
            return -1;
        i += 2;
        if (i < text.size() && text[i] == ':') {
            if (!digitsAt(i + 1, 2))
                return -1;
            const int s = number(i + 1, 2);
            if (s > 59 || !setOnce(second, s))
                return -1;
            return 1;  // the rest is not read
        }
        return 0;
    };
    while (i < text.size()) {
        const char c = text[i];
        if (isSeparator(c)) {
            ++i;
            continue;
        }
        any = true;
        if (isLetter(c)) {
            std::size_t end = i;
            while (end < text.size() && isLetter(text[end]))
                ++end;
            // Names need at least three letters and are told apart by the first three alone, so
            // "Sun", "SUNDAY" and "sund" mean the same.
            if (end - i < 3)
                return false;
            const char name[4] = {static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))),
                                  static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1]))),
                                  static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2]))), 0};
            const int w = lookup(kWeekdays, 7, name);
            // A second weekday name falls through to the months, matches none of them and makes
            // the text invalid.
            if (w >= 0 && !Given(weekday)) {
                weekday = w;
            } else {
                const int m = lookup(kMonths, 12, name);
                if (m < 0 || !setOnce(month, m))
                    return false;
            }
            i = end;
        } else if (c == ':') {
            const int r = readTimeAfterColon(false);
            if (r < 0)
                return false;
            if (r > 0)
                return true;
        } else if (isDigit(c)) {
            std::size_t end = i;
            while (end < text.size() && isDigit(text[end]))
                ++end;
            const std::size_t count = end - i;
            const int value = number(i, count);
            if (end < text.size() && text[end] == ':') {
                // Digits directly before a colon are the hour, from 0 to 23 and at most two digits
                // long.
                if (count > 2 || value > 23 || !setOnce(hour, value))
                    return false;
                i = end;
                const int r = readTimeAfterColon(true);
                if (r < 0)
                    return false;
                if (r > 0)
                    return true;
            } else if (count == 4) {
                // Years are kept as years since 1900: 1999 becomes 99 and 2100 becomes 200. The
                // limits therefore admit 1980 to 2100.
                int y = value;
                if (y > 100)
                    y -= 1900;
                if (y < 80 || y > 200 || !setOnce(year, y))
                    return false;
                i = end;
            } else if (count <= 2) {
                // A short number that ends the text can only be the day.
                if (end == text.size()) {
                    if (value < 1 || value > 31 || !setOnce(day, value))
                        return false;
                } else if (isSeparator(text[end]) || text[end] == '-') {
                    // The items already set decide what a short number means: the month if the
                    // year is known, else the day, else a two-digit year. "1999 05-17" gives year
                    // 99, month 4 and, as the last number, day 17.
                    if (Given(year) && !Given(month)) {
                        if (value < 1 || value > 12)
                            return false;
                        month = value - 1;
                    } else if (!Given(day)) {
                        if (value < 1 || value > 31)
                            return false;
                        day = value;
                    } else if (count == 2) {
                        if (!setOnce(year, value))
                            return false;
                    } else {
                        return false;
                    }
                    if (text[end] == '-')
                        ++end;
                } else {
                    return false;
                }
                i = end;
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    // A text of separators alone has set nothing and is invalid.
    return any;
}

HRESULT CreationSchedule::NextTime(std::int64_t newestFile, std::string_view text, bool& newFileDue, std::int64_t now)
{
    newFileDue = false;
    if (!Parse(text))
        return kScheduleUnparsable;
    // The order of these checks decides which code is returned when several apply. A day above 28
    // is refused because not every month has one.
    if (Given(year))
        return kScheduleHasYear;
    if (Given(month))
        return kScheduleHasMonth;
    if (Given(weekday) && Given(day))
        return kScheduleWeekdayAndDay;
    if (Given(day) && day > 28)
        return kScheduleDayAbove28;

    const std::time_t nowT = static_cast<std::time_t>(now);
    std::tm tm{};
    if (localtime_r(&nowT, &tm) == nullptr)
        return kScheduleUnparsable;
    // Schedules work to the minute: seconds given in the text play no part in the result.
    tm.tm_sec = 0;
    const bool dayGiven = Given(weekday) || Given(day);
    std::int64_t period;
    // The smallest unit left open sets the period: a minute alone repeats hourly, a minute with an
    // hour daily. A minute with only a day or weekday means the hour after midnight, and the
    // longer period is set further down.
    if (Given(minute)) {
        tm.tm_min = minute;
        period = 3600;
        if (Given(hour)) {
            tm.tm_hour = hour;
            period = 86400;
        } else if (dayGiven) {
            tm.tm_hour = 0;
            period = 86400;
        }
    } else if (Given(hour)) {
        tm.tm_min = 0;
        tm.tm_hour = hour;
        period = 86400;
    } else if (dayGiven) {
        tm.tm_min = 0;
        tm.tm_hour = 0;
        period = 604800;
    } else {
        return kScheduleUnparsable;  // only seconds: nothing to schedule by
    }
    if (Given(weekday)) {
        period = 604800;
        // Moves to the wanted weekday of the current week, counted from Sunday. On Wednesday the
        // 10th, "Sun" gives 10 + 0 - 3 = 7 and "Fri" gives 12, which the loop below takes back a
        // week to the 5th. A result below 1 is carried into the previous month by mktime.
        tm.tm_mday += weekday - tm.tm_wday;
    } else if (Given(day)) {
        tm.tm_mday = day;
        // 2592000 seconds are 30 days, the step used when the day still lies ahead in this month.
        period = 2592000;
    }
    // The date may have moved across a clock change, so mktime has to work out daylight saving
    // time itself.
    tm.tm_isdst = -1;
    const std::time_t scheduledT = std::mktime(&tm);
    if (scheduledT == static_cast<std::time_t>(-1))
        return kScheduleUnparsable;
    std::int64_t scheduled = scheduledT;
    // At 10:05, ":15" first gives 10:15, which is still ahead, and one step of 3600 seconds makes
    // it 09:15.
    while (scheduled > now)
        scheduled -= period;
    // A file made exactly at the scheduled time is not due. With ":00" at 10:05, one from 09:59:59
    // is due and one from 10:00:00 is not.
    newFileDue = newestFile < scheduled;
    return S_OK;
}

}  // namespace kv::odbc
