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

std::vector<std::uint8_t> payload(const Frame& f)
{
    auto bytes = f.encode();
    return {bytes.begin() + Frame::kPrefixSize, bytes.end()};
}

TEST(Frame, RoundTripsPropertiesAndBody)
{
    const Frame f = sample();
    const auto bytes = f.encode();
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
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(Frame::decode(std::span(bytes).first(n))) << n;
}

TEST(Frame, MalformedHeadersAreRefused)
{
    struct Case {
        const char* what;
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

}  // namespace
