/*
 * Checks the byte layout of frames from both sides: what encode writes must decode to the same
 * message, and payloads that are cut short, altered or too long must be refused. Most cases start
 * from one valid sample frame and spoil a single thing; the property tests build their bytes by
 * hand, so they do not depend on encode.
 */
#include "platform/transport/Frame.h"

#include <gtest/gtest.h>

namespace {

using kv::transport::Frame;

Frame sample()
{
    Frame f;
    f.kind = Frame::Kind::Request;
    f.id = 7;
    f.message.setProperty("MSGTYPE", "3");
    f.message.setProperty("transid", "-1");
    f.message.body() = {1, 2, 3, 0, 255};
    return f;
}

// Drops the length prefix, because decode takes only what follows it.
std::vector<std::uint8_t> payload(const Frame& f)
{
    auto bytes = f.encode();
    return {bytes.begin() + Frame::kPrefixSize, bytes.end()};
}

TEST(Frame, RoundTripsPropertiesAndBody)
{
    const Frame f = sample();
    const auto bytes = f.encode();
    // The prefix is little-endian and does not count its own 4 bytes.
    ASSERT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, bytes.size() - 4);
    const auto back = Frame::decode(payload(f));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->kind, Frame::Kind::Request);
    EXPECT_EQ(back->id, 7u);
    EXPECT_EQ(back->message.properties(), f.message.properties());
    EXPECT_EQ(back->message.body(), f.message.body());
}

TEST(Frame, EveryTruncationIsRefused)
{
    const auto bytes = payload(sample());
    // Stops one short of the full size, which is the one length that must decode.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(Frame::decode(std::span(bytes).first(n))) << n;
}

TEST(Frame, MalformedHeadersAreRefused)
{
    struct Case {
        const char* what;
        // The payload starts with the kind at 0, the id at 1, the property count at 5 and the
        // length of the first name at 9. Overwriting one of them leaves the rest valid, so the
        // refusal is due to that field.
        std::size_t offset;  // into the payload
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"kind 0", 0, {0}},
        {"kind 4", 0, {4}},
        {"request without id", 1, {0, 0, 0, 0}},
        {"huge property count", 5, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"name longer than the frame", 9, {0xF0, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bytes = payload(sample());
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.offset));
        EXPECT_FALSE(Frame::decode(bytes));
    }
    auto trailing = payload(sample());
    trailing.push_back(0);
    EXPECT_FALSE(Frame::decode(trailing));
}

// Bytes as another peer may write them, put together here field by field.
std::vector<std::uint8_t> oneWayPayload(const std::vector<std::pair<std::string, std::string>>& properties)
{
    // Kind 1 with an id of 0, which a request may not have.
    std::vector<std::uint8_t> out{1, 0, 0, 0, 0};
    const auto u32 = [&](std::size_t v) {
        // Lowest byte first: 258 becomes 2, 1, 0, 0.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const auto text = [&](const std::string& t) {
        u32(t.size());
        out.insert(out.end(), t.begin(), t.end());
    };
    u32(properties.size());
    for (const auto& [name, value] : properties) {
        text(name);
        text(value);
    }
    // The body length comes last; 0 means no body bytes follow.
    u32(0);
    return out;
}

TEST(Frame, PropertiesKeepNameOrderAndTheLastValueOfAName)
{
    using Properties = kv::transport::Message::Properties;
    // Names sort by byte value, so capitals come before small letters: HRESULT, MSGTYPE, transid.
    // A repeated name appears once, with the value sent last.
    struct Case {
        const char* what;
        Properties sent, kept;
    } cases[] = {
        {"in order", {{"a", "1"}, {"b", "2"}}, {{"a", "1"}, {"b", "2"}}},
        {"out of order", {{"transid", "9"}, {"MSGTYPE", "1"}, {"HRESULT", "0"}},
         {{"HRESULT", "0"}, {"MSGTYPE", "1"}, {"transid", "9"}}},
        {"a name twice", {{"b", "1"}, {"a", "2"}, {"b", "3"}}, {{"a", "2"}, {"b", "3"}}},
        {"a name three times in a row", {{"a", "1"}, {"a", "2"}, {"a", "3"}}, {{"a", "3"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto back = Frame::decode(oneWayPayload(c.sent));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->message.properties(), c.kept);
        for (const auto& [name, value] : c.kept)
            EXPECT_EQ(back->message.property(name), value);
        EXPECT_FALSE(back->message.property("absent"));
    }

    kv::transport::Message set;
    // setProperty must keep the same rule as decode: the second b replaces 1 with 4, and a moves
    // to the front although it was set third.
    for (const auto& [name, value] : Properties{{"b", "1"}, {"c", "2"}, {"a", "3"}, {"b", "4"}})
        set.setProperty(name, value);
    EXPECT_EQ(set.properties(), (Properties{{"a", "3"}, {"b", "4"}, {"c", "2"}}));
}

}  // namespace
