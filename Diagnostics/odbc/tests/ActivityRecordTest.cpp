/*
 * Checks how ActivityRecord's setters fit values into fixed fields: texts are cut and
 * zero-terminated, 16-bit numbers become signed, and missing times are filled from a clock passed
 * in by the test.
 */
#include "Diagnostics/odbc/ActivityRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kv::odbc {
namespace {

std::u16string text(const char16_t* field)
{
    return field;
}

TEST(ActivityRecord, TextsAreCutAtTheirCapacityAndKeepTheirZero)
{
    ActivityRecord r;
    EXPECT_EQ(text(r.RecordID), u"");
    EXPECT_EQ(r.ChainTime, 0.0);
    EXPECT_EQ(r.TimeStmp, 0.0);

    // Of 40 characters 37 are kept, and index 37 holds the terminating zero.
    const std::u16string forty(40, u'a');
    r.SetRecordID(forty);
    EXPECT_EQ(text(r.RecordID), forty.substr(0, 37));
    EXPECT_EQ(r.RecordID[37], u'\0');

    r.SetLocation(u"LINE-1");
    // An empty text must clear the whole field, not just its first character, so nothing of LINE-1
    // remains.
    r.SetLocation(u"");
    for (char16_t c : r.Location)
        EXPECT_EQ(c, u'\0');

    // A surrogate pair that does not fit whole is left out.
    r.SetLocation(std::u16string(14, u'x') + u"\U0001F600");
    EXPECT_EQ(text(r.Location), std::u16string(14, u'x'));
}

TEST(ActivityRecord, SixteenBitValuesAreSignExtended)
{
    ActivityRecord r;
    // 65535 has all 16 bits set and reads as -1; 32768 has only the sign bit and reads as -32768.
    r.SetAudience(65535);
    r.SetSeverity(32768);
    r.SetVerbosity(3);
    r.SetSequenceNumber(2);
    EXPECT_EQ(r.Audience, -1);
    EXPECT_EQ(r.Severity, -32768);
    EXPECT_EQ(r.Verbosity, 3);
    EXPECT_EQ(r.SequenceNumber, 2);
}

TEST(ActivityRecord, NoTimeStandsForTheCurrentLocalTime)
{
    setenv("TZ", "UTC", 1);
    tzset();
    const Clock clock = [] { return std::int64_t{1765802096}; };  // 2025-12-15 12:34:56 UTC
    // OLE dates count days from 30 December 1899, with the time as a fraction: 45296 of 86400
    // seconds here.
    const DATE expected = 46006.0 + (12 * 3600 + 34 * 60 + 56) / 86400.0;
    const struct {
        DATE given;
        // Zero and negative dates mean no time; 0.5 is positive and is kept.
        DATE stored;
    } cases[] = {{0.0, expected}, {-1.0, expected}, {0.5, 0.5}, {46000.25, 46000.25}};
    for (const auto& c : cases) {
        ActivityRecord r;
        r.SetTimeStmp(c.given, clock);
        r.SetChainTime(c.given, clock);
        EXPECT_DOUBLE_EQ(r.TimeStmp, c.stored) << c.given;
        EXPECT_DOUBLE_EQ(r.ChainTime, c.stored) << c.given;
    }
    ActivityRecord r;
    // NaN is stored unchanged, not replaced by the clock; isnan is needed because NaN never equals
    // itself.
    r.SetTimeStmp(std::nan(""), clock);
    EXPECT_TRUE(std::isnan(r.TimeStmp));
}

}  // namespace
}  // namespace kv::odbc
