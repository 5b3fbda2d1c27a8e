/*
 * Converts DATE values to and from calendar fields, time points and the local time zone. A DATE
 * isn't linear below zero, so arithmetic is done on a straight day count: dateToLinear comes
 * first, and dateFromLinear last when the result is a DATE again. Calendar fields are computed
 * here with integer day counts, while zone changes go through shiftDate and the C library. The
 * conversions that return a success flag check their input first and write their output only when
 * they succeed.
 */
#include "platform/com/OleDate.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace {

constexpr double kUnixEpochDate = 25569.0;  // 1970-01-01 as a linear day count
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr double kMinDate = -657434.0;  // 0100-01-01
constexpr double kMaxDate = 2958466.0;  // 10000-01-01 (exclusive)

// Days since 1899-12-30 counted straight through, and back: a negative DATE has its
// fraction counting forward from its day's midnight.
double dateToLinear(DATE date)
{
    // For -1.25, day is -1 and day - date is 0.25, which gives -0.75: a quarter day after the
    // midnight that starts day -1.
    if (date >= 0)
        return date;
    const double day = std::trunc(date);
    return day + (day - date);
}

DATE dateFromLinear(double days)
{
    if (days >= 0)
        return days;
    // floor finds the midnight before the moment: -0.75 gives day -1 and a fraction of 0.25, hence
    // -1.25. A negative count therefore never yields a DATE between -1 and 0.
    const double day = std::floor(days);
    return day - (days - day);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so a leap day comes last and doesn't shift the other months.
    // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t* y, unsigned* m, unsigned* d)
{
    z += 719468;
    // Division truncates toward zero, so a negative count is lowered first to land in the era
    // below. That keeps doe within 0 to 146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Taking out the leap days before dividing by 365 gives the year within the era. For day 0,
    // doe is 135080 and yoe (135080 - 92 + 3) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<std::int64_t>(yoe) + era * 400 + (*m <= 2);
}

// m must be 1 to 12, since it indexes the table unchecked.
unsigned daysInMonth(std::int64_t y, unsigned m)
{
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

bool inRange(DATE date)
{
    // The limits apply to the linear count: -657434.5 is noon on the first valid day and becomes
    // -657433.5, although the raw value lies below kMinDate. NaN and infinities fail isfinite.
    const double linear = dateToLinear(date);
    return std::isfinite(linear) && linear >= kMinDate && linear < kMaxDate;
}

// Seconds since 1970-01-01 of a linear day count, rounded to the nearest second.
std::int64_t unixSeconds(double linear)
{
    return std::llround((linear - kUnixEpochDate) * kSecondsPerDay);
}

// Moves a DATE by whole seconds through `shift` (time_t to time_t), keeping its fraction
// of a second apart: the C library's broken-down time only holds whole seconds.
template <class Shift>
bool shiftDate(DATE in, DATE* out, Shift shift)
{
    if (!out || !inRange(in))
        return false;
    const double seconds = (dateToLinear(in) - kUnixEpochDate) * kSecondsPerDay;
    // floor keeps the split-off fraction at zero or above before 1970 too: -0.25 seconds becomes
    // -1 and 0.75.
    const double whole = std::floor(seconds);
    std::time_t shifted = 0;
    if (!shift(static_cast<std::time_t>(whole), &shifted))
        return false;
    *out = dateFromLinear((static_cast<double>(shifted) + (seconds - whole)) / kSecondsPerDay + kUnixEpochDate);
    return true;
}

void fillSystemTime(const std::tm& tm, long milliseconds, SYSTEMTIME* st)
{
    st->wYear = static_cast<WORD>(tm.tm_year + 1900);
    st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st->wDay = static_cast<WORD>(tm.tm_mday);
    st->wHour = static_cast<WORD>(tm.tm_hour);
    st->wMinute = static_cast<WORD>(tm.tm_min);
    st->wSecond = static_cast<WORD>(tm.tm_sec);
    st->wMilliseconds = static_cast<WORD>(milliseconds);
}

void now(SYSTEMTIME* st, bool local)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    if (local)
        localtime_r(&ts.tv_sec, &tm);
    else
        gmtime_r(&ts.tv_sec, &tm);
    fillSystemTime(tm, ts.tv_nsec / 1000000, st);
}

}  // namespace

INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime)
{
    if (!lpSystemTime || !inRange(vtime))
        return FALSE;
    const std::int64_t seconds = unixSeconds(dateToLinear(vtime));
    std::int64_t days = seconds / kSecondsPerDay;
    std::int64_t secondOfDay = seconds % kSecondsPerDay;
    // The remainder takes the sign of seconds, so times before 1970 borrow a day: -1 gives day -1
    // and second 86399, which is 1969-12-31 23:59:59.
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        --days;
    }
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, &year, &month, &day);
    if (year < 100 || year > 9999)  // rounding up past the last second
        return FALSE;
    lpSystemTime->wYear = static_cast<WORD>(year);
    lpSystemTime->wMonth = static_cast<WORD>(month);
    lpSystemTime->wDay = static_cast<WORD>(day);
    // days % 7 can be as low as -6, and adding 7 makes it non-negative. Day -1 gives (-1 + 7 + 4)
    // % 7 = 3, a Wednesday.
    lpSystemTime->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
    lpSystemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    lpSystemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    lpSystemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    lpSystemTime->wMilliseconds = 0;
    return TRUE;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DATE* pvtime)
{
    if (!lpSystemTime || !pvtime)
        return FALSE;
    const SYSTEMTIME& st = *lpSystemTime;
    // The month is tested before daysInMonth uses it as an index. wDayOfWeek and wMilliseconds are
    // neither checked nor used.
    if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
        st.wDay > daysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59)
        return FALSE;
    const auto days = static_cast<double>(daysFromCivil(st.wYear, st.wMonth, st.wDay)) + kUnixEpochDate;
    // The time is added to the linear count before the sign rule applies: 1899-12-29 06:00 is -1 +
    // 0.25 = -0.75, stored as -1.25.
    const double seconds = st.wHour * 3600.0 + st.wMinute * 60.0 + st.wSecond;
    *pvtime = dateFromLinear(days + seconds / kSecondsPerDay);
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* lpSystemTime)
{
    now(lpSystemTime, false);
}

void GetLocalTime(SYSTEMTIME* lpSystemTime)
{
    now(lpSystemTime, true);
}

namespace kv::com {

DATE dateFromTimePoint(std::chrono::system_clock::time_point t)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    return dateFromLinear(static_cast<double>(ms) / (kSecondsPerDay * 1000.0) + kUnixEpochDate);
}

std::chrono::system_clock::time_point timePointFromDate(DATE date)
{
    // A day fraction is rarely exact in binary, so rounding brings back the intended millisecond
    // where truncation could lose one.
    const auto ms = std::llround((dateToLinear(date) - kUnixEpochDate) * kSecondsPerDay * 1000.0);
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

bool localDateToUtc(DATE local, DATE* utc)
{
    // gmtime_r only splits the wall-clock count into fields, with no zone applied; mktime then
    // reads those fields as local time.
    return shiftDate(local, utc, [](std::time_t wallClock, std::time_t* real) {
        std::tm tm{};
        if (!gmtime_r(&wallClock, &tm))
            return false;
        // A negative value lets mktime work out whether daylight saving applies.
        tm.tm_isdst = -1;
        // -1 is also a valid result, one second before the epoch, so errno is cleared first to
        // tell that from a failure.
        errno = 0;
        *real = mktime(&tm);
        return !(*real == static_cast<std::time_t>(-1) && errno != 0);
    });
}

bool utcDateToLocal(DATE utc, DATE* local)
{
    // The reverse trick: localtime_r applies the zone, and timegm reads the fields as if they were
    // UTC. Two hours east of UTC, 0 becomes 7200.
    return shiftDate(utc, local, [](std::time_t real, std::time_t* wallClock) {
        std::tm tm{};
        if (!localtime_r(&real, &tm))
            return false;
        *wallClock = timegm(&tm);
        return true;
    });
}

}  // namespace kv::com
