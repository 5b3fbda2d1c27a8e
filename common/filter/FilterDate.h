// The date form of filter values: "MM/DD/YY HH:MM:SS", as the C library's "%x %X" writes a
// moment in its default locale, always meaning UTC. A two-digit year follows strptime's %y
// rule: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
#pragma once

#include <string>
#include <string_view>

namespace kv::filter {

struct FilterDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// False when the text is not exactly in the form or names no moment of the calendar.
bool parseFilterDate(std::u16string_view text, FilterDate& out);

// The text of a moment in the form; empty when its year is outside 1969 to 2068, which two
// digits cannot name.
std::u16string formatFilterDate(const FilterDate& date);

}  // namespace kv::filter
