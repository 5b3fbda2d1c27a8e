// The Mintrel controller behind the station, driven by hand with literal frames: it
// listens only at its own line rate, which the speed-change command and the reset move.
#include "simulators/df1peer/Df1Peer.h"
#include "simulators/df1peer/Mintrel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using kv::sim::Bytes;
using kv::sim::Df1Peer;
using kv::sim::Mintrel;
using namespace std::chrono_literals;

namespace {

class MintrelLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer.attach(&controller);
        ASSERT_TRUE(peer.start());
        fd = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        setRate(B19200);
    }
    void TearDown() override { close(fd); }

    void setRate(speed_t rate)
    {
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        cfsetspeed(&t, rate);
        tcsetattr(fd, TCSANOW, &t);
    }

    // Sends a command body (DST SRC CMD STS TNS data) and reads the ACK and the reply frame
    // that should follow; empty when the controller keeps silent.
    Bytes transact(Bytes body, std::size_t replyData)
    {
        body[4] = tns++;
        const Bytes frame = peer.frame(body);
        EXPECT_EQ(write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        const std::size_t expected = 2 + 2 + 6 + replyData + 2 + 2;
        Bytes out;
        while (out.size() < expected) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 300) <= 0)
                break;
            std::uint8_t buf[300];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        if (!out.empty()) {
            const std::uint8_t ack[] = {0x10, 0x06};
            EXPECT_EQ(write(fd, ack, 2), 2);
        }
        return out;
    }

    Mintrel controller;
    Df1Peer peer;
    int fd = -1;
    std::uint8_t tns = 0;
};

// The ACK and a reply frame with no data, or with the echo's one byte.
constexpr std::size_t kEmptyReply = 2 + 2 + 6 + 2 + 2, kEchoReply = kEmptyReply + 1;

const Bytes kEcho{0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0xAB};

TEST_F(MintrelLine, ListensOnlyAtItsRate)
{
    EXPECT_EQ(transact(kEcho, 1).size(), kEchoReply);
    setRate(B38400);
    EXPECT_TRUE(transact(kEcho, 1).empty());
    EXPECT_TRUE(peer.waitFor([](const auto& t) { return t.back().kind == "wrongspeed"; }, 2s));

    // Switched to 38400 by the speed-change command sent at 19200.
    setRate(B19200);
    EXPECT_EQ(transact({0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0A, 1, 0, 1, 10}, 0).size(), kEmptyReply);
    EXPECT_TRUE(transact(kEcho, 1).empty());
    setRate(B38400);
    EXPECT_EQ(transact(kEcho, 1).size(), kEchoReply);

    // The reset of a download brings it back to 19200.
    EXPECT_EQ(transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x51, 0x00, '$', 'H', 'T', 'M', 'L', 'F', 'L', 0}, 0).size(),
              kEmptyReply);
    EXPECT_EQ(transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x52}, 0).size(), kEmptyReply);
    EXPECT_TRUE(transact(kEcho, 1).empty());
    setRate(B19200);
    EXPECT_EQ(transact(kEcho, 1).size(), kEchoReply);
    EXPECT_EQ(controller.rates(), (std::vector<std::uint32_t>{19200, 38400, 19200}));
    EXPECT_EQ(controller.resets(), 1);
}

TEST_F(MintrelLine, FlashCommandsInTheirOrder)
{
    // A block before the download starts: EXT STS 0x0B (not in the correct state).
    const Bytes early = transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x18, 0, 0, 0, 0, 1, 2}, 1);
    ASSERT_EQ(early.size(), kEchoReply);
    EXPECT_EQ(early[2 + 2 + 3], 0xF0);
    EXPECT_EQ(early[2 + 2 + 6], 0x0B);
    // An unknown segment: EXT STS 0x12.
    const Bytes unknown = transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x51, 0x00, 'X', 0}, 1);
    ASSERT_EQ(unknown.size(), kEchoReply);
    EXPECT_EQ(unknown[2 + 2 + 6], 0x12);
    transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x51, 0x00, '$', 'O', 'P', ' ', 'S', 'Y', 'S', 0}, 0);
    transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x18, 2, 0, 0, 0, 3, 4}, 0);
    transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x18, 0, 0, 0, 0, 1, 2}, 0);
    EXPECT_EQ(controller.segment("$OP SYS"), (Bytes{1, 2, 3, 4}));
    // After a reset the controller restarts: the echoes it was told to drop go unanswered.
    controller.restartEchoes(1);
    transact({0x01, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x52}, 0);
    EXPECT_EQ(transact(kEcho, 1), (Bytes{0x10, 0x06})) << "acknowledged, not answered";
    EXPECT_EQ(transact(kEcho, 1).size(), kEchoReply);
}

}  // namespace
