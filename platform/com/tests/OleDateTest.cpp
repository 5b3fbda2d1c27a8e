/*
 * Converts between DATE values, SYSTEMTIME fields, system_clock time points and local time,
 * comparing both directions where a round trip is possible. A DATE counts days from 1899-12-30,
 * with the time of day as its fraction. Dates before day zero are the delicate part, because their
 * fraction still counts forward from midnight. The time zone tests change the process environment,
 * so their fixture restores it after each one.
 */
#include "platform/com/OleDate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

constexpr double kSecond = 1.0 / 86400;

struct DateCase {
    const char* name;
    DATE date;
    SYSTEMTIME time;  // wYear, wMonth, wDayOfWeek, wDay, wHour, wMinute, wSecond, wMilliseconds
};

// For a negative date the whole part selects the day and the size of the fraction gives the time:
// -1.25 is one day before day zero, 1899-12-29, at a quarter of the day, 06:00. Days 60 and 61 are
// 28 February and 1 March because 1900 had no leap day. In wDayOfWeek, 0 is Sunday.
const DateCase kDates[] = {
    {"day zero", 0.0, {1899, 12, 6, 30, 0, 0, 0, 0}},
    {"day one", 1.0, {1899, 12, 0, 31, 0, 0, 0, 0}},
    {"1900-01-01", 2.0, {1900, 1, 1, 1, 0, 0, 0, 0}},
    {"1900-02-28", 60.0, {1900, 2, 3, 28, 0, 0, 0, 0}},
    {"1900-03-01", 61.0, {1900, 3, 4, 1, 0, 0, 0, 0}},
    {"leap day 2000", 36585.5, {2000, 2, 2, 29, 12, 0, 0, 0}},
    {"evening", 45000.75, {2023, 3, 3, 15, 18, 0, 0, 0}},
    {"negative, quarter day", -1.25, {1899, 12, 5, 29, 6, 0, 0, 0}},
    {"negative, three quarters", -1.75, {1899, 12, 5, 29, 18, 0, 0, 0}},
    {"first valid day", -657434.0, {100, 1, 5, 1, 0, 0, 0, 0}},
    {"last valid second", 2958465.0 + 86399 * kSecond, {9999, 12, 5, 31, 23, 59, 59, 0}},
};

// SYSTEMTIME has no comparison operator, so the fields are compared one by one, the day of the
// week included.
bool sameTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDayOfWeek == b.wDayOfWeek && a.wDay == b.wDay &&
           a.wHour == b.wHour && a.wMinute == b.wMinute && a.wSecond == b.wSecond &&
           a.wMilliseconds == b.wMilliseconds;
}

std::string show(const SYSTEMTIME& t)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u dow %u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wDayOfWeek);
    return buffer;
}

TEST(OleDate, DateToSystemTimeAndBack)
{
    for (const auto& c : kDates) {
        SCOPED_TRACE(c.name);
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st));
        EXPECT_TRUE(sameTime(st, c.time)) << show(st) << " expected " << show(c.time);
        DATE back = 0;
        ASSERT_TRUE(SystemTimeToVariantTime(&c.time, &back));
        // A tolerance of 1e-9 days is about 0.09 milliseconds, well below the one-second steps
        // used in the table.
        EXPECT_NEAR(back, c.date, 1e-9);
    }
}

TEST(OleDate, FractionRoundsToNearestSecondAndIgnoresSign)
{
    struct Case {
        DATE date;
        WORD hour, minute, second;
    };
    // The first two rows sit on either side of the half second after noon. The last is 23:59:59.6
    // on day 0, which rounds up to midnight and so has to move the date on as well.
    const Case cases[] = {
        {0.5 + 0.4 * kSecond, 12, 0, 0},
        {0.5 + 0.6 * kSecond, 12, 0, 1},
        {-0.5, 12, 0, 0},  // same moment as 0.5
        {1.0 - 0.4 * kSecond, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st));
        EXPECT_EQ(st.wHour, c.hour);
        EXPECT_EQ(st.wMinute, c.minute);
        EXPECT_EQ(st.wSecond, c.second);
    }
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 - 0.4 * kSecond, &st));
    EXPECT_EQ(st.wDay, 31);  // rounding carried into the next day
}

TEST(OleDate, OutOfRangeIsRejected)
{
    SYSTEMTIME st{};
    // The two numbers lie one day outside the valid range on either side. NaN needs its own case
    // because every ordered comparison with it is false, so a check written as "below minimum or
    // above maximum" would let it through.
    for (DATE d : {-657435.0, 2958466.0, std::nan(""), HUGE_VAL}) {
        SCOPED_TRACE(d);
        EXPECT_FALSE(VariantTimeToSystemTime(d, &st));
    }
    // Each entry breaks one limit. 1900-02-29 is refused while the table above accepts 2000-02-29,
    // since a century year is a leap year only when divisible by 400.
    const SYSTEMTIME bad[] = {
        {99, 12, 0, 31, 0, 0, 0, 0},  {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 0, 0, 1, 0, 0, 0, 0},
        {2023, 2, 0, 29, 0, 0, 0, 0}, {1900, 2, 0, 29, 0, 0, 0, 0}, {2023, 4, 0, 31, 0, 0, 0, 0},
        {2023, 1, 0, 0, 0, 0, 0, 0},  {2023, 1, 0, 1, 24, 0, 0, 0}, {2023, 1, 0, 1, 0, 60, 0, 0},
        {2023, 1, 0, 1, 0, 0, 60, 0}, {10000, 1, 0, 1, 0, 0, 0, 0},
    };
    for (const auto& t : bad) {
        SCOPED_TRACE(show(t));
        DATE d = 0;
        EXPECT_FALSE(SystemTimeToVariantTime(&t, &d));
    }
}

TEST(OleDate, TimePointsAreUtc)
{
    using namespace std::chrono;
    // The clock's epoch, 1970-01-01, is 25569 days after day zero. For the next value, 1678903200
    // seconds are 19431.75 days, and 25569 + 19431.75 = 45000.75.
    EXPECT_EQ(kv::com::dateFromTimePoint(system_clock::time_point{}), 25569.0);
    const auto evening = system_clock::time_point(seconds(1678903200));  // 2023-03-15 18:00:00 UTC
    EXPECT_DOUBLE_EQ(kv::com::dateFromTimePoint(evening), 45000.75);
    EXPECT_EQ(kv::com::timePointFromDate(45000.75), evening);

    const auto early = system_clock::time_point(milliseconds(-2209226400000 + 123));  // 1899-12-29 06:00:00.123
    // The 123 milliseconds are subtracted because a later time of day makes a negative date
    // smaller. The round trip below must return them exactly, unlike VariantTimeToSystemTime,
    // which rounds to whole seconds.
    EXPECT_NEAR(kv::com::dateFromTimePoint(early), -1.25 - 0.123 / 86400, 1e-10);
    EXPECT_EQ(kv::com::timePointFromDate(kv::com::dateFromTimePoint(early)), early);
}

// Sets TZ for one test and restores it.
class TimeZone : public ::testing::Test {
protected:
    // TZ belongs to the whole process, and tzset makes the C library read it again after the
    // change.
    void use(const char* zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Initialized when the fixture is built, before a test body can call use(). It copies the text
    // because setenv may invalidate the pointer from getenv. An empty optional means TZ was not
    // set at all, so TearDown removes it instead of setting an empty string.
    std::optional<std::string> m_saved =
        std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(TimeZone, LocalAndUtcRoundTrip)
{
    // Five hours behind UTC in winter and four in summer, with the changes on the second Sunday in
    // March and the first Sunday in November.
    use("EST5EDT,M3.2.0,M11.1.0");
    struct Case {
        const char* name;
        DATE local;
        DATE utc;
    };
    // The negative row shows why an offset cannot simply be added to a DATE. Local 06:00 plus five
    // hours is 11:00, or about -1.458, whereas -1.25 + 5/24 is about -1.042, which means 01:00.
    const Case cases[] = {
        {"winter", 44941.5, 44941.5 + 5.0 / 24},                      // 2023-01-15 12:00
        {"summer", 45122.5, 45122.5 + 4.0 / 24},                      // 2023-07-15 12:00
        {"half second", 44941.5 + 0.5 * kSecond, 44941.5 + 5.0 / 24 + 0.5 * kSecond},
        {"before 1970", 18264.5, 18264.5 + 5.0 / 24},                 // 1950-01-01 12:00
        {"next day in UTC", 45000.0 + 22.0 / 24, 45001.0 + 2.0 / 24},  // 2023-03-15 22:00 EDT
        {"negative date", -1.25, -1.0 - (0.25 + 5.0 / 24)},           // 1899-12-29 06:00
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DATE utc = 0, local = 0;
        ASSERT_TRUE(kv::com::localDateToUtc(c.local, &utc));
        EXPECT_NEAR(utc, c.utc, 1e-9);
        ASSERT_TRUE(kv::com::utcDateToLocal(c.utc, &local));
        EXPECT_NEAR(local, c.local, 1e-9);
    }
    DATE out = 0;
    EXPECT_FALSE(kv::com::localDateToUtc(-700000.0, &out));
    EXPECT_FALSE(kv::com::utcDateToLocal(3e6, &out));
}

TEST_F(TimeZone, CurrentTimeAgreesWithTheClock)
{
    use("EST5EDT,M3.2.0,M11.1.0");
    // The readings before and after bracket the two system calls, so the UTC result can be checked
    // without knowing the exact time.
    const DATE before = kv::com::dateFromTimePoint(std::chrono::system_clock::now());
    SYSTEMTIME utcNow{}, localNow{};
    GetSystemTime(&utcNow);
    GetLocalTime(&localNow);
    const DATE after = kv::com::dateFromTimePoint(std::chrono::system_clock::now());
    DATE utc = 0, local = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&utcNow, &utc));
    ASSERT_TRUE(SystemTimeToVariantTime(&localNow, &local));
    // SYSTEMTIME's milliseconds are not part of the DATE: allow one second below, and
    // rounding of the two computations (seconds vs milliseconds since 1899) above.
    EXPECT_GE(utc, before - kSecond * 1.001);
    EXPECT_LE(utc, after + kSecond * 0.001);
    DATE localAsUtc = 0;
    ASSERT_TRUE(kv::com::localDateToUtc(local, &localAsUtc));
    // UTC and local time come from two separate clock reads. If a second boundary falls between
    // them they differ by one second, which the tolerance allows.
    EXPECT_NEAR(localAsUtc, utc, 1.001 * kSecond);
}

}  // namespace

