/*
 * Checks that times are formatted with English C-locale names under a German process locale, that
 * a result too long for its limit comes back empty, and that a time point is turned into local
 * time.
 */
#include "platform/text/TimeFormat.h"

#include "platform/testing/ProcessLocale.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kv::text {
namespace {

// 1999-12-31 (a Friday) 23:59:58
std::tm newYearsEve()
{
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so 99 and 11 mean December 1999.
    tm.tm_year = 99;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 58;
    // strftime takes %A from this field and does not work it out from the date.
    tm.tm_wday = 5;
    tm.tm_yday = 364;
    return tm;
}

// Runs with the process locale set to German, so that a formatter that follows setlocale
// would show German names.
class GermanProcessLocale : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!german_.error().empty())
            GTEST_SKIP() << german_.error();
    }

    // Must stay declared before german_, whose initializer uses its path.
    kv::testing::TempMachineRoot root_;
    kv::testing::ProcessLocale german_{root_.path() / "locale", "de_DE"};
};

TEST_F(GermanProcessLocale, FormatsInTheCLocale)
{
    const std::tm tm = newYearsEve();
    char german[64];
    // Proves that German names are really in force; without this the cases below could pass
    // trivially.
    ASSERT_GT(std::strftime(german, sizeof german, "%A", &tm), 0u);
    ASSERT_STREQ(german, "Freitag");

    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"%c", "Fri Dec 31 23:59:58 1999"},
        {"%A %B", "Friday December"},
        {"%a %b %d", "Fri Dec 31"},
        {"%x %X", "12/31/99 23:59:58"},
        {"%p", "PM"},
        {"%Y-%m-%d %H:%M:%S", "1999-12-31 23:59:58"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTimeC(c.format, tm), c.expected) << c.format;
}

TEST(TimeFormat, ResultThatDoesNotFitIsEmpty)
{
    const std::tm tm = newYearsEve();
    // The text has ten characters and the limit also counts the terminating null, so 11 fits and
    // 10 does not.
    EXPECT_EQ(formatTimeC("%Y-%m-%d", tm, 11), "1999-12-31");
    EXPECT_EQ(formatTimeC("%Y-%m-%d", tm, 10), "");
    EXPECT_EQ(formatTimeC("%c", tm, 0), "");
}

TEST(TimeFormat, TimePointIsShownInLocalTime)
{
    // Pins local time to UTC, so 24 hours after the epoch is midnight on January 2.
    setenv("TZ", "UTC", 1);
    tzset();
    const auto epoch = std::chrono::system_clock::time_point{};
    EXPECT_EQ(formatLocalTimeC("%c", epoch + std::chrono::hours(24)), "Fri Jan  2 00:00:00 1970");
}

}  // namespace
}  // namespace kv::text
