// OLE automation dates. A DATE counts days since 1899-12-30 00:00; its fraction is the
// time of day. Before that day the fraction still counts forward from midnight but the
// sign applies to the whole value: -1.25 is 1899-12-29 06:00 (day -1, then a quarter).
// Valid dates run from 100-01-01 to 9999-12-31 (proleptic Gregorian calendar).
#pragma once

#include "platform/com/Variant.h"

#include <chrono>

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1..12
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;        // 1..31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Both return FALSE for a date outside the valid range or a field out of range.
// VariantTimeToSystemTime rounds to the nearest second, as Windows does.
INT VariantTimeToSystemTime(DATE vtime, SYSTEMTIME* lpSystemTime);
INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, DATE* pvtime);

// The current time, in UTC and in the local time zone of the C library (TZ).
void GetSystemTime(SYSTEMTIME* lpSystemTime);
void GetLocalTime(SYSTEMTIME* lpSystemTime);

namespace kv::com {

// A DATE read as UTC, to and from a point in time (millisecond precision).
DATE dateFromTimePoint(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point timePointFromDate(DATE date);

// Local wall-clock time <-> UTC through the C library's time zone (TZ). A local time
// that does not exist or exists twice around a daylight-saving change resolves as
// mktime does. Both return false for a date outside the valid range.
bool localDateToUtc(DATE local, DATE* utc);
bool utcDateToLocal(DATE utc, DATE* local);

}  // namespace kv::com
