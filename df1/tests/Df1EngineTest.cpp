/*
 * Tests the DF1 engine without a port or a real timer: the harness fills the channel table with
 * callbacks that record what the engine sends, delivers and returns. Bytes enter through feed and
 * time through advance, and both run the transmitter through pump, so answers are on the wire when
 * they return. A test builds a harness, may change its control block, calls startUp, and then
 * compares the records with the expected bytes and results. Packets live in the harness until the
 * test ends, so the raw pointers given to the engine stay valid.
 */
#include "df1/Df1Engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

using namespace kv::df1;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Drives the engine as the link layer does, on a fake millisecond clock: collects each
// transmit burst onto `wire`, fires the link timer when the clock passes its deadline.
class EngineHarness {
public:
    // The table keeps this as its context and ecb keeps the address of table, so a harness must
    // stay where it was built. Timing tests count on the default baud index 4.
    explicit EngineHarness(bool crc = true, std::uint8_t baudIndex = 4)
    {
        table.context = this;
        // This 250 ms timer is why tests call advance(250) before they expect a queued command on
        // the wire. The comma expression lets a void call end in the 0 that the slot returns.
        table.slots[InitChannelHW] = [](void* c, std::intptr_t) -> std::intptr_t { return self(c).startTimer(250), 0; };
        table.slots[LEDCmd] = [](void* c, std::intptr_t on) -> std::intptr_t { return self(c).led.push_back(on != 0), 0; };
        table.slots[EnableXmtrRqst] = [](void* c, std::intptr_t) -> std::intptr_t { return self(c).burst.clear(), 0; };
        table.slots[DisableXmtrRqst] = [](void* c, std::intptr_t) -> std::intptr_t { return self(c).send(), 0; };
        table.slots[IntDisableCtrl] = [](void*, std::intptr_t) -> std::intptr_t { return 0; };
        table.slots[StartLinkTimer] = [](void* c, std::intptr_t ms) -> std::intptr_t { return self(c).startTimer(ms), 0; };
        table.slots[PutXmitByte] = [](void* c, std::intptr_t b) -> std::intptr_t {
            auto& h = self(c);
            h.burst.push_back(static_cast<std::uint8_t>(b));
            // Tells pump that a byte was put and the engine wants another XmtChar.
            h.filling = true;
            return 0;
        };
        table.slots[AllocRcvBuffer] = [](void* c, std::intptr_t) -> std::intptr_t {
            auto& h = self(c);
            // Returning 0 plays the case where the link layer has no free buffer.
            if (!h.haveRcvBuffers)
                return 0;
            h.buffers.push_back(std::make_unique<PacketBuffer>());
            std::memset(h.buffers.back().get(), 0, sizeof(PacketBuffer));
            return reinterpret_cast<std::intptr_t>(h.buffers.back().get());
        };
        table.slots[ProcessRcvdPkt] = [](void* c, std::intptr_t p) -> std::intptr_t {
            // Stores a copy, so later use of the buffer cannot change what a test inspects.
            self(c).delivered.push_back(*reinterpret_cast<PacketBuffer*>(p));
            return 0;
        };
        table.slots[GetNextXmitMsg] = [](void* c, std::intptr_t) -> std::intptr_t {
            auto& h = self(c);
            if (h.outgoing.empty())
                return 0;
            PacketBuffer* p = h.outgoing.front();
            h.outgoing.pop_front();
            return reinterpret_cast<std::intptr_t>(p);
        };
        table.slots[ReturnBuffer] = [](void* c, std::intptr_t p) -> std::intptr_t {
            // Just the result byte is kept; the packet itself remains in buffers.
            self(c).returned.push_back(reinterpret_cast<PacketBuffer*>(p)->result);
            return 0;
        };
        table.slots[LinkFatal] = [](void*, std::intptr_t) -> std::intptr_t { return 0; };
        ecb.table = &table;
        ecb.baudIndex = baudIndex;
        ecb.configBits = kCfgDuplicateDetect | kCfgNoEmbedded | (crc ? kCfgCrc : 0);
    }

    std::uint8_t startUp() { return EngineControl(START_UP, ecb); }

    // A command packet: DST 1, SRC 0, CMD, STS 0, the TNS, then the data.
    PacketBuffer& queueCommand(std::uint8_t cmd, std::uint16_t tns, const Bytes& data = {})
    {
        // The packet is on the heap, so the pointer in outgoing and the returned reference survive
        // growth of the vector.
        auto& p = *buffers.emplace_back(std::make_unique<PacketBuffer>());
        std::memset(&p, 0, sizeof p);
        p.dst = 1;
        p.cmd = cmd;
        p.tnsLow = tns & 0xFF;
        p.tnsHigh = tns >> 8;
        // The 4 stands for CMD, STS and the two TNS bytes, so one data byte gives a count of 5.
        // The data must fit in kMaxDataBytes, as nothing here checks it.
        p.count = static_cast<std::uint16_t>(4 + data.size());
        // An empty vector may give a null data pointer, which memcpy must not get even for length
        // 0.
        if (!data.empty())
            std::memcpy(p.data, data.data(), data.size());
        outgoing.push_back(&p);
        return p;
    }

    // Moves the clock forward, firing the link timer at each deadline on the way.
    void advance(long ms)
    {
        // Steps from deadline to deadline, not straight to the end, so that a timer restarted in
        // between also fires at its exact time. With a deadline at 250 and a restart for 20 ms,
        // advance(300) fires at 250 and 270.
        long until = now + ms;
        while (deadline && *deadline <= until) {
            now = *deadline;
            // Cleared before the call because the engine may start the timer again inside it;
            // clearing afterwards would wipe the new deadline.
            deadline.reset();
            LinkTimerExpired(ecb);
            pump();
        }
        now = until;
    }

    void feed(const Bytes& bytes)
    {
        for (std::uint8_t b : bytes) {
            // Pumping after each byte lets the engine answer before the next one arrives.
            RcvChar(b, ecb);
            pump();
        }
    }

    // Empties wire, so the next call shows just what came later; bursts keeps the whole history.
    Bytes takeWire() { return std::exchange(wire, {}); }

    EngineControlBlock ecb;
    ChannelTable table;
    Bytes wire;
    // Runs parallel to bursts: the same index gives the start time and the bytes of one burst.
    std::vector<long> burstTimes;
    std::vector<Bytes> bursts;
    std::vector<bool> led;
    std::vector<std::uint8_t> returned;
    std::vector<PacketBuffer> delivered;
    std::vector<long> timerStarts;
    std::deque<PacketBuffer*> outgoing;
    bool haveRcvBuffers = true;
    long now = 0;
    // Empty while no timer runs. There is one link timer, so a new start replaces the old
    // deadline.
    std::optional<long> deadline;

private:
    static EngineHarness& self(void* c) { return *static_cast<EngineHarness*>(c); }

    void startTimer(std::intptr_t ms)
    {
        timerStarts.push_back(ms);
        // A start with 0 is recorded but leaves a running deadline as it is.
        if (ms != 0)
            deadline = now + ms;
    }

    void send()
    {
        wire.insert(wire.end(), burst.begin(), burst.end());
        bursts.push_back(burst);
        burstTimes.push_back(now);
        burst.clear();
        filling = false;
    }

    void pump()
    {
        // filling is cleared before XmtChar so that it shows whether this call put another byte.
        // The loop ends when a call puts none or closes the burst through send.
        while (filling) {
            filling = false;
            XmtChar(ecb);
        }
    }

    Bytes burst;
    bool filling = false;
    std::vector<std::unique_ptr<PacketBuffer>> buffers;
};

const Bytes kDleAck{0x10, 0x06};
const Bytes kDleNak{0x10, 0x15};
const Bytes kDleEnq{0x10, 0x05};

// A reply frame DST 0, SRC 1, CMD 0x46, STS 0, the TNS, data.
Bytes replyFrame(std::uint16_t tns, const Bytes& data, CheckKind kind = CheckKind::Crc)
{
    // The TNS goes low byte first: 0x1234 becomes 34 12.
    Bytes body{0x00, 0x01, 0x46, 0x00, static_cast<std::uint8_t>(tns), static_cast<std::uint8_t>(tns >> 8)};
    body.insert(body.end(), data.begin(), data.end());
    return encodeFrame(body, kind);
}

}  // namespace

TEST(Df1Engine, StartUpChecks)
{
    struct Row {
        const char* name;
        void (*change)(EngineHarness&);
        std::uint8_t result;
    };
    const Row rows[] = {
        {"valid", [](EngineHarness&) {}, 0},
        {"signature", [](EngineHarness& h) { h.ecb.signature = 'X'; }, 2},
        {"baud index 0", [](EngineHarness& h) { h.ecb.baudIndex = 0; }, 2},
        {"baud index 10", [](EngineHarness& h) { h.ecb.baudIndex = 10; }, 2},
        {"option bit 1", [](EngineHarness& h) { h.ecb.options = 0x02; }, 1},
        {"max data 3", [](EngineHarness& h) { h.ecb.maxDataSize = 3; }, 4},
        {"table count 30", [](EngineHarness& h) { h.table.count = 30; }, 1},
        {"no ReturnBuffer", [](EngineHarness& h) { h.table.slots[ReturnBuffer] = nullptr; }, 1},
    };
    for (const Row& row : rows) {
        // A new harness per row keeps one row's change out of the next.
        EngineHarness h;
        row.change(h);
        EXPECT_EQ(h.startUp(), row.result) << row.name;
    }
    // Command 9 gives 2 although the control block is valid.
    EngineHarness h;
    EXPECT_EQ(EngineControl(9, h.ecb), 2);
}

// The BCC is the two's complement of the sum of the body bytes, without the framing: 01 + 00 + 06
// + 00 + 34 + 12 = 4D in hexadecimal, and 100 - 4D = B3. With CRC two check bytes follow instead
// of one.
TEST(Df1Engine, SendsExampleFrameWithCrcOrBcc)
{
    for (bool crc : {true, false}) {
        EngineHarness h(crc);
        ASSERT_EQ(h.startUp(), 0);
        h.queueCommand(0x06, 0x1234);
        h.advance(250);
        Bytes expected{0x10, 0x02, 0x01, 0x00, 0x06, 0x00, 0x34, 0x12, 0x10, 0x03};
        if (crc)
            expected.insert(expected.end(), {0x95, 0xAF});
        else
            expected.push_back(0xB3);
        EXPECT_EQ(h.takeWire(), expected) << (crc ? "CRC" : "BCC");
        EXPECT_EQ(h.led, (std::vector<bool>{true, false}));
        h.feed(kDleAck);
        EXPECT_EQ(h.returned, (std::vector<std::uint8_t>{kResultAcked}));
    }
}

TEST(Df1Engine, DleInBodyDoubledAndCountedOnce)
{
    EngineHarness h(false);
    h.startUp();
    h.queueCommand(0x10, 0x0010, {0x10});
    h.advance(250);
    // The body holds 0x10 in CMD, the low TNS byte and the data. Each goes out twice but is summed
    // once: 01 + 10 + 10 + 10 = 31 in hexadecimal, so the BCC is CF.
    const std::uint8_t bcc = static_cast<std::uint8_t>(-(0x01 + 0x10 + 0x10 + 0x10));
    EXPECT_EQ(h.takeWire(), (Bytes{0x10, 0x02, 0x01, 0x00, 0x10, 0x10, 0x00, 0x10, 0x10, 0x00, 0x10, 0x10,
                                   0x10, 0x03, bcc}));
}

// An ENQ makes the receiver repeat its last answer, be it ACK or NAK. A repeated frame is
// acknowledged again but delivered once, because a sender whose ACK got lost sends the same frame
// again.
TEST(Df1Engine, ReceiverAnswers)
{
    Bytes good = replyFrame(7, {1, 2, 3});
    Bytes badCrc = good;
    // Flips the last check byte, so the framing stays whole and just the CRC fails.
    badCrc.back() ^= 0xFF;
    Bytes dleStxInData = replyFrame(8, {1});
    // Offset 8 is the first data byte: two bytes of DLE STX and six of header come before it. The
    // frame must get one NAK and leave the receiver ready for the next.
    dleStxInData.insert(dleStxInData.begin() + 8, {0x10, 0x02});
    // The body has only DST and SRC, so it ends before CMD.
    Bytes tooShort{0x10, 0x02, 0x00, 0x01, 0x10, 0x03, 0x00, 0x00};
    // One byte over kMaxDataBytes; the next line has exactly 251, which with CMD, STS and TNS
    // makes the 255 of kMaxFromCmd.
    Bytes tooLong = replyFrame(9, Bytes(252, 0x55));
    Bytes longest = replyFrame(9, Bytes(251, 0x55));

    struct Row {
        const char* name;
        std::vector<Bytes> input;
        Bytes answer;
        std::size_t delivered;
    };
    const Row rows[] = {
        {"good frame", {good}, kDleAck, 1},
        {"bad CRC", {badCrc}, kDleNak, 0},
        {"ENQ after NAK", {badCrc, kDleEnq}, Bytes{0x10, 0x15, 0x10, 0x15}, 0},
        {"ENQ after ACK", {good, kDleEnq}, Bytes{0x10, 0x06, 0x10, 0x06}, 1},
        {"duplicate", {good, good}, Bytes{0x10, 0x06, 0x10, 0x06}, 1},
        {"DLE STX in data, then good", {dleStxInData, good}, Bytes{0x10, 0x15, 0x10, 0x06}, 1},
        {"too short", {tooShort}, kDleNak, 0},
        {"252 data bytes", {tooLong}, kDleNak, 0},
        {"251 data bytes", {longest}, kDleAck, 1},
    };
    for (const Row& row : rows) {
        EngineHarness h;
        h.startUp();
        for (const Bytes& b : row.input)
            h.feed(b);
        EXPECT_EQ(h.takeWire(), row.answer) << row.name;
        EXPECT_EQ(h.delivered.size(), row.delivered) << row.name;
    }
}

TEST(Df1Engine, ReceivedFrameLandsInPacketBuffer)
{
    EngineHarness h;
    h.startUp();
    // The 0x10 in the data travels doubled, so this also shows that the second one is dropped: 4
    // header bytes and 2 data bytes give count 6.
    h.feed(replyFrame(0x1234, {0x10, 0x20}));
    ASSERT_EQ(h.delivered.size(), 1u);
    const PacketBuffer& p = h.delivered[0];
    EXPECT_EQ(p.dst, 0);
    EXPECT_EQ(p.src, 1);
    EXPECT_EQ(p.cmd, 0x46);
    EXPECT_EQ(p.tnsLow, 0x34);
    EXPECT_EQ(p.tnsHigh, 0x12);
    EXPECT_EQ(p.count, 6);
    EXPECT_EQ(p.data[0], 0x10);
    EXPECT_EQ(p.data[1], 0x20);
}

TEST(Df1Engine, WithoutBufferDuplicateAckedOtherNaked)
{
    EngineHarness h;
    h.startUp();
    Bytes good = replyFrame(7, {1});
    h.feed(good);
    // A duplicate needs no buffer, as it is not delivered, so it still gets an ACK. The frame with
    // TNS 8 is new and has nowhere to go, so it gets a NAK.
    h.haveRcvBuffers = false;
    h.feed(good);
    h.feed(replyFrame(8, {1}));
    EXPECT_EQ(h.takeWire(), (Bytes{0x10, 0x06, 0x10, 0x06, 0x10, 0x15}));
}

TEST(Df1Engine, NoAckGivesThreeEnqs128TicksApartThenResult7)
{
    EngineHarness h;
    h.startUp();
    h.queueCommand(0x06, 1);
    h.advance(250);
    long frameSent = h.burstTimes.at(0);
    // Long enough for three ENQs 2561 ms apart and the wait after the last one. The four bursts
    // are the frame and its ENQs, so the frame itself is not resent.
    h.advance(20000);
    ASSERT_EQ(h.bursts.size(), 4u);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(h.bursts[i], kDleEnq);
        // The per-character time (1 ms at index 4), then 128 ticks of 20 ms.
        EXPECT_EQ(h.burstTimes[i] - h.burstTimes[i - 1], 1 + 128 * 20) << "ENQ " << i;
    }
    EXPECT_EQ(h.returned, (std::vector<std::uint8_t>{kResultNoAck}));
    EXPECT_GT(h.burstTimes[3], frameSent);
}

TEST(Df1Engine, EnqAnsweredWithAckCompletes)
{
    EngineHarness h;
    h.startUp();
    h.queueCommand(0x06, 1);
    // Stops at 2811 ms, exactly when the first ENQ goes out. The ACK then answers the ENQ and
    // completes the packet without a resend.
    h.advance(250 + 1 + 128 * 20);
    ASSERT_EQ(h.bursts.size(), 2u);
    h.feed(kDleAck);
    EXPECT_EQ(h.returned, (std::vector<std::uint8_t>{kResultAcked}));
}

TEST(Df1Engine, FourNaksGiveResult8)
{
    EngineHarness h;
    h.startUp();
    h.queueCommand(0x06, 1, {0xAA});
    h.advance(250);
    // The first three NAKs each cause an identical resend, which with the first transmission makes
    // four bursts; the fourth NAK ends the packet.
    for (int i = 0; i < 4; ++i)
        h.feed(kDleNak);
    ASSERT_EQ(h.bursts.size(), 4u);
    for (const Bytes& b : h.bursts)
        EXPECT_EQ(b, h.bursts[0]);
    EXPECT_EQ(h.returned, (std::vector<std::uint8_t>{kResultNaked}));
}

TEST(Df1Engine, ResponseQueuedWhileSendingFollowsTheBurst)
{
    EngineHarness h;
    h.startUp();
    h.queueCommand(0x06, 1, Bytes(10, 0x33));
    h.advance(250);
    // Removes the command frame, so that the later check sees just the answer to the incoming
    // frame.
    h.takeWire();
    // The command still waits for its ACK when this frame arrives. The engine must answer it
    // without losing that wait, so the ACK fed next still completes the command.
    h.feed(replyFrame(1, {}));
    h.feed(kDleAck);
    EXPECT_EQ(h.takeWire(), kDleAck);
    ASSERT_EQ(h.delivered.size(), 1u);
    EXPECT_EQ(h.returned, (std::vector<std::uint8_t>{kResultAcked}));
}

TEST(Df1Engine, ShutDownReturnsPacketAwaitingAck)
{
    EngineHarness h;
    h.startUp();
    h.queueCommand(0x06, 1);
    h.advance(250);
    // Shutting down hands back the unacknowledged packet with its own result, so its owner learns
    // that it will not be completed.
    EXPECT_EQ(EngineControl(SHUT_DOWN, h.ecb), 0);
    EXPECT_EQ(h.returned, (std::vector<std::uint8_t>{kResultShutDown}));
    EXPECT_FALSE(h.led.back());
}
