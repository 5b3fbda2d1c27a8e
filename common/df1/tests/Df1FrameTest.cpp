/*
 * Tests the DF1 checks and framing against fixed bytes, and the CRC also against an independent
 * implementation run through a shell pipe. That last test needs python3 with crcmod when it runs
 * and fails without them.
 */
#include "common/df1/Df1Frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

using namespace kv::df1;

namespace {

const std::vector<std::uint8_t> kExampleBody{0x01, 0x00, 0x06, 0x00, 0x34, 0x12};

// CRC-16 of body+ETX as the Debian python3-crcmod's predefined "crc-16" computes it.
unsigned crcmodCrc16(const std::vector<std::uint8_t>& body)
{
    std::string hex;
    char b[4];
    for (std::uint8_t v : body) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    std::string cmd = "/usr/bin/python3 -c \"import crcmod.predefined as p; f=p.mkPredefinedCrcFun('crc-16'); "
                      "print(f(bytes.fromhex('" + hex + "03')))\"";
    FILE* pipe = popen(cmd.c_str(), "r");
    // 0x10000 does not fit in 16 bits, so no crc16() result can equal it and a helper that fails
    // to run shows up as a mismatch.
    if (!pipe)
        return 0x10000;
    unsigned value = 0x10000;
    if (std::fscanf(pipe, "%u", &value) != 1)
        value = 0x10000;
    pclose(pipe);
    return value;
}

}  // namespace

TEST(Df1Frame, ExampleBodyChecks)
{
    // The body sums to 0x4D, and 0x100 - 0x4D = 0xB3.
    EXPECT_EQ(bcc(kExampleBody), 0xB3);
    EXPECT_EQ(crc16(kExampleBody), 0xAF95);
    EXPECT_EQ(encodeFrame(kExampleBody, CheckKind::Crc),
              (std::vector<std::uint8_t>{0x10, 0x02, 0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x10, 0x03, 0x95, 0xAF}));
    EXPECT_EQ(encodeFrame(kExampleBody, CheckKind::Bcc),
              (std::vector<std::uint8_t>{0x10, 0x02, 0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x10, 0x03, 0xB3}));
}

TEST(Df1Frame, DleDoubledOnWireCountedOnceInCheck)
{
    std::vector<std::uint8_t> body{0x10, 0x00, 0x06, 0x00, 0x10, 0x00, 0x10};
    auto frame = encodeFrame(body, CheckKind::Bcc);
    // 3 DLEs in the body are doubled: 2 + 7 + 3 + 2 + 1 bytes.
    ASSERT_EQ(frame.size(), 15u);
    EXPECT_EQ(frame[2], 0x10);
    EXPECT_EQ(frame[3], 0x10);
    // The sum is 0x36, so the check is 0xCA; counting the doubled bytes too would give 0x66 and
    // 0x9A.
    EXPECT_EQ(frame.back(), static_cast<std::uint8_t>(-(0x10 + 0x06 + 0x10 + 0x10)));
}

TEST(Df1Frame, CrcAgreesWithCrcmod)
{
    std::mt19937 rng(7);
    // The empty body leaves the CRC of the ETX alone; the fixed seed above repeats the same random
    // body on each run.
    std::vector<std::vector<std::uint8_t>> bodies{kExampleBody, {}, std::vector<std::uint8_t>(251, 0x10)};
    std::vector<std::uint8_t> random(200);
    for (auto& b : random)
        b = static_cast<std::uint8_t>(rng());
    bodies.push_back(random);
    for (const auto& body : bodies)
        EXPECT_EQ(crc16(body), crcmodCrc16(body)) << "body of " << body.size() << " bytes";
}
