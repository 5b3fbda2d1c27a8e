/*
 * Exercises the DF1 peer through a real pseudo-terminal. The fixture starts a peer, opens its
 * slave end raw, and the tests write frames there and compare the bytes that come back; the pacing
 * test sets up its own peer to give it a baud rate, and the check functions are tested without a
 * line.
 */
#include "simulators/df1peer/Df1Peer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using kv::sim::Bytes;
using kv::sim::Df1Peer;
using namespace std::chrono_literals;

namespace {

// The library's end of the line, driven by hand with literal frames.
class PeerLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.start());
        fd = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0);
        termios t{};
        tcgetattr(fd, &t);
        // Without raw mode the terminal would echo input, translate some byte values and hold
        // bytes back until a newline.
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    void TearDown() override { close(fd); }

    void send(const Bytes& b) { ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size())); }

    // Reads until `count` bytes came or a second passed.
    Bytes receive(std::size_t count)
    {
        Bytes out;
        while (out.size() < count) {
            pollfd p{fd, POLLIN, 0};
            // The one-second limit starts anew for each chunk, and on a timeout the caller gets
            // what has come so far.
            if (poll(&p, 1, 1000) <= 0)
                break;
            std::uint8_t buf[300];
            // Reads no more than is still missing, so later bytes stay for the next receive.
            ssize_t n = read(fd, buf, std::min(sizeof buf, count - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    Df1Peer peer;
    int fd = -1;
};

// Echo command 06 00 with data AB to station 1, TNS 0x0102, and its CRC.
const Bytes kEchoBody{0x01, 0x00, 0x06, 0x00, 0x02, 0x01, 0x00, 0xAB};

}  // namespace

TEST(Df1PeerChecks, ExampleFrame)
{
    Bytes body{0x01, 0x00, 0x06, 0x00, 0x34, 0x12};
    // The bytes add up to 0x4D, and the BCC is the two's complement of that: 0x100 - 0x4D = 0xB3.
    EXPECT_EQ(Df1Peer::bcc(body), 0xB3);
    EXPECT_EQ(Df1Peer::crc(body), 0xAF95);
}

TEST_F(PeerLine, AcksAndAnswersEcho)
{
    Bytes frame = peer.frame(kEchoBody);
    send(frame);
    // Addresses swapped, 0x06 | 0x40 = 0x46, same TNS; the data comes back without the function
    // code.
    Bytes expectedReply = peer.frame({0x00, 0x01, 0x46, 0x00, 0x02, 0x01, 0xAB});
    Bytes got = receive(2 + expectedReply.size());
    Bytes expected{0x10, 0x06};
    expected.insert(expected.end(), expectedReply.begin(), expectedReply.end());
    EXPECT_EQ(got, expected);
    send({0x10, 0x06});
    // The same frame again: acknowledged, not answered.
    send(frame);
    EXPECT_EQ(receive(2), (Bytes{0x10, 0x06}));
    // Two bytes read would look the same if a reply followed, so the peer's own record has to show
    // the duplicate.
    EXPECT_TRUE(peer.waitFor([](const auto& t) { return t.back().kind == "duplicate"; }, 2s));
}

TEST_F(PeerLine, NaksBadCheckAndRepeatsItOnEnq)
{
    Bytes frame = peer.frame(kEchoBody);
    // Spoils just the last check byte; the frame's delimiters stay intact, so the peer still sees
    // a complete frame.
    frame.back() ^= 0xFF;
    send(frame);
    EXPECT_EQ(receive(2), (Bytes{0x10, 0x15}));
    send({0x10, 0x05});
    EXPECT_EQ(receive(2), (Bytes{0x10, 0x15}));
}

TEST_F(PeerLine, ReplyStatusKnob)
{
    peer.replyStatus(0xF0, 0x06);
    send(peer.frame(kEchoBody));
    // The extended status 0x06 takes the place of the echoed AB.
    Bytes reply = peer.frame({0x00, 0x01, 0x46, 0xF0, 0x02, 0x01, 0x06});
    Bytes got = receive(2 + reply.size());
    EXPECT_EQ(Bytes(got.begin() + 2, got.end()), reply);
}

TEST(Df1PeerPacing, PacesBytesAtTheBaudRate)
{
    Df1Peer peer({true, 9600});
    ASSERT_TRUE(peer.start());
    int fd = open(peer.slavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    peer.sendRaw(Bytes(480, 0x55));  // 0.5 s at 960 bytes per second
    auto start = std::chrono::steady_clock::now();
    std::size_t got = 0;
    while (got < 480) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 2000), 0);
        std::uint8_t buf[512];
        got += static_cast<std::size_t>(std::max<ssize_t>(0, read(fd, buf, sizeof buf)));
    }
    auto took = std::chrono::steady_clock::now() - start;
    // 480 bytes of 10 bits at 9600 baud take 0.5 s. The margin allows for the clock starting after
    // sendRaw; with no upper bound, a slow machine does not fail the test.
    EXPECT_GE(took, 450ms);
    close(fd);
}
