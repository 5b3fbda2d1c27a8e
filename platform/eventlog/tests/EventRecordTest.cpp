/*
 * Checks the byte form of a single event record without any log or file. One sample record is
 * encoded, then decoded and compared, looked at by offset, or damaged in one place at a time to
 * see that decoding refuses it.
 */
#include "platform/eventlog/EventRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace kv::eventlog {
namespace {

// The values are picked for edge cases: an empty string between two others, which must not end the
// list, and contents of 143 bytes before the closing length, which need padding to reach a
// multiple of four.
EventRecord sample()
{
    EventRecord r;
    r.recordNumber = 7;
    r.timeGenerated = r.timeWritten = 1700000000;
    r.eventId = 0x01FF03E9;
    r.eventType = EVENTLOG_WARNING_TYPE;
    r.eventCategory = 3;
    r.sourceName = u"OrbisynDiagnostics";
    r.computerName = u"host1";
    r.strings = {u"first", u"", u"third %%"};
    r.data = {1, 2, 3, 4, 5};
    return r;
}

TEST(EventRecordTest, RoundTripKeepsEveryField)
{
    const auto bytes = encodeRecord(sample());
    EXPECT_EQ(bytes.size() % 4, 0u);
    EXPECT_EQ(validRecordLength(bytes.data(), bytes.size() + 0), bytes.size());
    EventRecord back;
    ASSERT_TRUE(decodeRecord(bytes.data(), bytes.size(), back));
    const EventRecord want = sample();
    EXPECT_EQ(back.recordNumber, want.recordNumber);
    EXPECT_EQ(back.eventId, want.eventId);
    EXPECT_EQ(back.eventType, want.eventType);
    EXPECT_EQ(back.eventCategory, want.eventCategory);
    EXPECT_EQ(back.sourceName, want.sourceName);
    EXPECT_EQ(back.computerName, want.computerName);
    EXPECT_EQ(back.strings, want.strings);
    EXPECT_EQ(back.data, want.data);
}

TEST(EventRecordTest, FixedPartHasTheDocumentedOffsets)
{
    const auto b = encodeRecord(sample());
    // Copies the four bytes out, as a vector of bytes promises no alignment for a wider read.
    const auto at32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, &b[at], 4); return v; };
    EXPECT_EQ(at32(0), b.size());
    EXPECT_EQ(at32(4), 0x654C664Cu);
    EXPECT_EQ(at32(8), 7u);
    EXPECT_EQ(at32(20), 0x01FF03E9u);
    EXPECT_EQ(b[26], 3);  // NumStrings
    // 56 fixed bytes, then 18 and 5 characters of two bytes, each name with its terminator: 56 +
    // 38 + 12 = 106.
    const std::uint32_t afterNames = 56 + 2 * (18 + 1) + 2 * (5 + 1);
    EXPECT_EQ(at32(44), afterNames);  // UserSidOffset: right after the names
    EXPECT_EQ(at32(36), at32(44));                  // no SID: strings follow at once
    EXPECT_EQ(at32(48), 5u);
    EXPECT_EQ(at32(b.size() - 4), b.size());
}

// Damaged bytes from a file are refused, never read past.
TEST(EventRecordTest, DamagedRecordsAreRefused)
{
    const auto good = encodeRecord(sample());
    const auto set32 = [](std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    // Each row breaks one rule and leaves the rest of the record good. The data length 0xFFFFFFF0
    // is chosen to wrap: added to an offset of 120 in 32 bits it gives 104, which looks in range.
    // The last row claims 200 strings where there are three.
    const struct {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    } cases[] = {
        {"cut short", [](auto& b) { b.resize(b.size() - 4); }},
        {"bad signature", [&](auto& b) { set32(b, 4, 0); }},
        {"trailing length differs", [&](auto& b) { set32(b, b.size() - 4, 12); }},
        {"length beyond the bytes", [&](auto& b) { set32(b, 0, std::uint32_t(b.size() + 4)); }},
        {"data past the end", [&](auto& b) { set32(b, 48, 0xFFFFFFF0); }},
        {"SID offset in the fixed part", [&](auto& b) { set32(b, 44, 8); set32(b, 40, 4); }},
        {"unterminated strings", [&](auto& b) { b[26] = 200; }},
    };
    for (const auto& c : cases) {
        auto bytes = good;
        c.damage(bytes);
        EventRecord out;
        EXPECT_FALSE(decodeRecord(bytes.data(), bytes.size(), out)) << c.name;
    }
}

}  // namespace
}  // namespace kv::eventlog
