/*
 * Checks how the text of a creation schedule is parsed and how it decides whether a buffer file is
 * due for replacement. NextTime is given a file's creation time, the text and the current time,
 * and sets a flag when a scheduled time has passed since the file was made; a text it refuses
 * gives a code instead. Parse is also tested alone, through the fields it fills. The current time
 * is passed in and the fixture sets the time zone to UTC, so the results depend on neither the
 * clock nor the zone of the machine.
 */
#include "Diagnostics/odbc/CreationSchedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kv::odbc {
namespace {

std::int64_t utc(int y, int mo, int d, int h, int mi)
{
    std::tm tm{};
    // A tm counts years from 1900 and months from 0, so December 2026 is stored as 126 and 11.
    tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi;
    return timegm(&tm);
}

class CreationScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Now is Thursday 17 December 2026, 10:05; each schedule's last creation time is given.
TEST_F(CreationScheduleTest, TheWritersSchedulesGiveTheLastCreationTime)
{
    // At 10:05 the time 12:30 has not yet come, so its last occurrence is on the 16th. A weekday
    // without a time, such as "sat", means midnight of that day.
    const std::int64_t now = utc(2026, 12, 17, 10, 5);
    const struct {
        const char* text;
        std::int64_t scheduled;
    } cases[] = {
        {":00", utc(2026, 12, 17, 10, 0)},
        {"00:00", utc(2026, 12, 17, 0, 0)},
        {"Sun 00:00", utc(2026, 12, 13, 0, 0)},
        {"1 00:00", utc(2026, 12, 1, 0, 0)},
        {"12:30", utc(2026, 12, 16, 12, 30)},
        {"sat", utc(2026, 12, 12, 0, 0)},
        {"9:00:59 ignored", utc(2026, 12, 17, 9, 0)},
    };
    for (const auto& c : cases) {
        CreationSchedule schedule;
        // Starts as the opposite of the expected value, so a call that left the flag alone would
        // fail the check.
        bool due = true;
        ASSERT_EQ(schedule.NextTime(c.scheduled, c.text, due, now), S_OK) << c.text;
        EXPECT_FALSE(due) << c.text << ": a file made at the scheduled time is current";
        ASSERT_EQ(schedule.NextTime(c.scheduled - 1, c.text, due, now), S_OK) << c.text;
        EXPECT_TRUE(due) << c.text << ": a file made a second earlier is due";
    }
}

TEST_F(CreationScheduleTest, RefusedTextsGiveTheirCodes)
{
    // Texts that can be read but name a year, a month, a weekday with a day, or a day above 28
    // have codes of their own. Day 28 is the last one that every month has.
    const struct {
        const char* text;
        HRESULT code;
    } cases[] = {
        {"", kScheduleUnparsable},
        {"  ,", kScheduleUnparsable},
        {"noon", kScheduleUnparsable},
        {"Su 00:00", kScheduleUnparsable},
        {"24:00", kScheduleUnparsable},
        {"10:60", kScheduleUnparsable},
        {":5", kScheduleUnparsable},
        {"Sun Sun", kScheduleUnparsable},
        {"1:00 2:00", kScheduleUnparsable},
        {"123 00:00", kScheduleUnparsable},
        {"00:00?", kScheduleUnparsable},
        {"32", kScheduleUnparsable},
        {"2026 00:00", kScheduleHasYear},
        {"Jan 00:00", kScheduleHasMonth},
        {"Sun 1 00:00", kScheduleWeekdayAndDay},
        {"29 00:00", kScheduleDayAbove28},
        {"28 00:00", S_OK},
        {"Mon Dec", kScheduleHasMonth},
    };
    for (const auto& c : cases) {
        CreationSchedule schedule;
        bool due = false;
        EXPECT_EQ(schedule.NextTime(0, c.text, due, utc(2026, 12, 17, 10, 5)), c.code) << '"' << c.text << '"';
    }
}

TEST_F(CreationScheduleTest, ParseReadsEachItem)
{
    CreationSchedule s;
    // After a year the 3 is read as the month, stored from 0 as 2, and the day stays not given.
    // The year 2027 is stored as 127, and weekdays count from Sunday as 0.
    ASSERT_TRUE(s.Parse("Tue, 2027 3 7:45:10"));
    EXPECT_EQ(s.weekday, 2);
    EXPECT_EQ(s.year, 127);
    EXPECT_EQ(s.month, 2);
    EXPECT_EQ(s.hour, 7);
    EXPECT_EQ(s.minute, 45);
    EXPECT_EQ(s.second, 10);
    EXPECT_EQ(s.day, CreationSchedule::kNotGiven);
    // A number standing alone is a day of the month.
    ASSERT_TRUE(s.Parse("15"));
    EXPECT_EQ(s.day, 15);
    EXPECT_FALSE(s.Parse("1979"));
}

}  // namespace
}  // namespace kv::odbc
