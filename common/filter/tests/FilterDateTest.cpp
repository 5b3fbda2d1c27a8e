/*
 * Checks the date reader and writer against fixed texts. Each accepted text is read into numbers,
 * compared with the expected moment and written back, so both directions have to agree; a separate
 * test covers the years the writer refuses.
 */
#include "common/filter/FilterDate.h"

#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::filter {
namespace {

// Each text with the moment it names ("" when refused), as YYYY-MM-DD HH:MM:SS.
TEST(FilterDateTest, FormAndCenturyRule)
{
    // The rows take the century change at 68 and 69, leap days, each field just out of range, and
    // texts of the wrong shape, such as a four-digit year or a trailing space.
    const struct {
        std::u16string text;
        std::string moment;
    } rows[] = {
        {u"12/01/02 06:00:00", "2002-12-01 06:00:00"},
        {u"01/01/00 00:00:00", "2000-01-01 00:00:00"},
        {u"12/31/68 23:59:59", "2068-12-31 23:59:59"},
        {u"01/01/69 00:00:00", "1969-01-01 00:00:00"},
        {u"06/15/99 12:30:45", "1999-06-15 12:30:45"},
        {u"02/29/24 00:00:00", "2024-02-29 00:00:00"},
        {u"02/29/23 00:00:00", ""},
        {u"13/01/02 00:00:00", ""},
        {u"00/10/02 00:00:00", ""},
        {u"12/00/02 00:00:00", ""},
        {u"12/01/02 24:00:00", ""},
        {u"12/01/02 06:60:00", ""},
        {u"12/01/02 06:00:60", ""},
        {u"12/01/2002 06:00:00", ""},
        {u"12/01/02 6:00:00", ""},
        {u"12/01/02T06:00:00", ""},
        {u"12-01-02 06:00:00", ""},
        {u"1a/01/02 06:00:00", ""},
        {u"12/01/02 06:00:00 ", ""},
        {u"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(kv::text::utf16ToUtf8(row.text));
        FilterDate d;
        const bool ok = parseFilterDate(row.text, d);
        EXPECT_EQ(ok, !row.moment.empty());
        if (ok) {
            char text[32];
            // Zero padding matches the table's form; its 19 characters and the terminator fit in
            // the 32.
            std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute,
                          d.second);
            EXPECT_EQ(text, row.moment);
            // The writer gives back the very text it read.
            EXPECT_EQ(kv::text::utf16ToUtf8(formatFilterDate(d)), kv::text::utf16ToUtf8(row.text));
        }
    }
}

// 1968 and 2069 are the nearest years outside the range. Written as "68", the year 1968 would read
// back as 2068.
TEST(FilterDateTest, WriterRefusesYearsTwoDigitsCannotName)
{
    EXPECT_EQ(formatFilterDate({1968, 12, 31, 23, 59, 59}), u"");
    EXPECT_EQ(formatFilterDate({2069, 1, 1, 0, 0, 0}), u"");
    EXPECT_EQ(formatFilterDate({1969, 12, 31, 23, 5, 9}), u"12/31/69 23:05:09");
    EXPECT_EQ(formatFilterDate({2068, 1, 2, 3, 4, 5}), u"01/02/68 03:04:05");
}

}  // namespace
}  // namespace kv::filter
