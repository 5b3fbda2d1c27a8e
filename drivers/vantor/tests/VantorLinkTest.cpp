// The controller link: frames on the wire, the receiver's outcomes, the check-mode
// switch, the identify layouts and the speed search, against a line the test drives and
// against the simulated controller.
#include "drivers/vantor/tests/VantorRig.h"

#include "simulators/df1peer/VantorController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

namespace kv::vantor::testing {
namespace {

using namespace std::chrono_literals;
using sim::VantorConfig;
using sim::VantorController;

// CRC-16 of body + ETX as python3-crcmod's predefined "crc-16" computes it.
unsigned crcmodCrc16(const Bytes& body)
{
    std::string hex;
    char b[4];
    for (std::uint8_t v : body) {
        std::snprintf(b, sizeof b, "%02x", v);
        hex += b;
    }
    const std::string cmd = "/usr/bin/python3 -c \"import crcmod.predefined as p; "
                            "print(p.mkPredefinedCrcFun('crc-16')(bytes.fromhex('" + hex + "03')))\"";
    FILE* pipe = popen(cmd.c_str(), "r");
    // Starts outside the 16-bit range, so a failed start or unreadable output does not look like a
    // CRC that was computed.
    unsigned value = 0x10000;
    if (pipe) {
        if (std::fscanf(pipe, "%u", &value) != 1)
            value = 0x10000;
        pclose(pipe);
    }
    return value;
}

// The body and check bytes of one frame on the wire (DLE doubling undone).
struct Wire {
    Bytes body, check;
};
// Splits a raw frame: the two opening bytes are skipped, DLE ETX ends the body, and what follows
// is the check. 10 02 10 10 01 10 03 gives the body 10 01.
Wire unframe(const Bytes& raw)
{
    Wire w;
    std::size_t i = 2;
    for (; i + 1 < raw.size(); ++i) {
        // A doubled DLE is consumed as a pair below, so the DLE seen here begins a pair of its own
        // and an 03 behind a doubled DLE is not taken for the end.
        if (raw[i] == 0x10 && raw[i + 1] == 0x03)
            break;
        w.body.push_back(raw[i]);
        if (raw[i] == 0x10)
            ++i;
    }
    // The start is clamped to the size, so a frame that was cut off before DLE ETX gives an empty
    // check instead of an iterator past the end.
    w.check.assign(raw.begin() + static_cast<long>(std::min(raw.size(), i + 2)), raw.end());
    return w;
}

// Tests the device object directly, without the entry points. A test opens either a ScriptedLine
// on COM3, where it writes the answers byte by byte, or a simulated controller on COM4. The table
// is loaded in SetUp, because identify looks the controller up in it.
class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        CVantorDevice::setReadSlice(40ms);
        writeTable();
        ASSERT_TRUE(device.LoadDeviceTable());
    }
    void TearDown() override
    {
        CVantorDevice::setReadSlice(250ms);
        CVantorDevice::setSpeedIndex(kLoadSpeedIndex);
    }
    // A controller on COM4, the device's port opened on it.
    VantorController& controller(VantorConfig config)
    {
        config.pace = false;
        sim_ = std::make_unique<VantorController>(config);
        EXPECT_TRUE(sim_->start());
        mapCom(4, sim_->slavePath());
        CVantorDevice::setSpeedIndex(kLoadSpeedIndex);
        // Opening comes last: COM4 must already lead to the new simulator, and the port takes over
        // the read slice that SetUp has set.
        EXPECT_EQ(device.OpenPort(4), 0);
        return *sim_;
    }

    CVantorDevice device;
    RecordingWaits waits;
    std::unique_ptr<VantorController> sim_;
};

// The test plays the controller while the driver call runs in another thread, since the call
// blocks until it is answered. Frames are collected first and compared at the end with bodies
// built from the first transaction number.
TEST_F(Link, RequestFramesAreByteExactWithCrcFromCrcmod)
{
    ScriptedLine line(3);
    ASSERT_EQ(device.OpenPort(3), 0);
    std::vector<Wire> frames;
    std::vector<Bytes> raws;
    // Takes one request from the line and frames its body again; equal bytes mean that both the
    // DLE doubling and the check bytes are right. The raw form is kept for the length check at the
    // end.
    auto take = [&](bool crc) {
        Bytes raw = line.readFrame(crc);
        raws.push_back(raw);
        frames.push_back(unframe(raw));
        EXPECT_EQ(raw, frame(frames.back().body, crc)) << "frame " << frames.size();
    };
    // Builds the matching success reply: addresses swapped, 0x40 added to the command, status 0
    // and the same transaction number. A request beginning 00 3F 0F is answered by 3F 00 4F 00.
    // DLE ACK for the request goes out in front of it.
    auto answer = [&](bool crc) {
        const Bytes& b = frames.back().body;
        Bytes reply{b[1], b[0], static_cast<std::uint8_t>(b[2] | 0x40), 0, b[4], b[5]};
        Bytes out{0x10, 0x06};
        const Bytes f = frame(reply, crc);
        out.insert(out.end(), f.begin(), f.end());
        line.write(out);
    };

    // Identify in CRC mode, unanswered: sent twice with the next TNS, then the wake byte.
    auto identify = std::async(std::launch::async, [&] {
        return device.Identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    take(true);
    take(true);
    EXPECT_EQ(line.read(1, 1000), (Bytes{0xAA}));
    line.write({0x10, 0x06});  // an answer to the wake byte, but no reply to decode
    EXPECT_EQ(identify.get(), kNoValidReply);

    // Runs one complete exchange. `crc` has to match the port's current check mode, because it
    // decides how many check bytes are read and which kind of reply is sent.
    const auto request = [&](bool crc, const std::function<int()>& call) {
        auto result = std::async(std::launch::async, call);
        take(crc);
        answer(crc);
        EXPECT_EQ(result.get(), 0);
        EXPECT_EQ(line.read(2, 600), (Bytes{0x10, 0x06}));  // the driver acknowledges the reply
    };
    request(true, [&] { return device.EraseFlash(2, 0x00012345, 0x1000); });
    request(true, [&] {
        // The two leading bytes equal DLE, and so does one byte in the fields before them. Three
        // data bytes are therefore doubled on the wire, which the length check at the end counts.
        const std::uint8_t data[] = {0x10, 0x10, 0x01, 0x02};
        return device.TransferBlock(472, 944, 4, data);
    });
    // From here on requests carry a one-byte BCC. This is why the loop below splits the frames at
    // index 4.
    device.port()->SetBccMode();
    request(false, [&] { return device.ProgramFlash(1, 0x10, 0x3AC0); });
    request(false, [&] { return device.ResetProcessor(); });

    // The number is stored low byte first and grows by one with each request, the repeated
    // identify included, so frame i must carry tns + i. The cast in the loop lets it wrap at 16
    // bits.
    const std::uint16_t tns = static_cast<std::uint16_t>(frames[0].body[4] | frames[0].body[5] << 8);
    const std::vector<Bytes> data{
        {0x03},
        {0x03},
        {0x93, 0x01, 0x30, 0x02, 0x45, 0x23, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00},
        {0x00, 0xEC, 0x00, 0xD8, 0x01, 0x10, 0x00, 0x10, 0x10, 0x01, 0x02},
        {0x93, 0x02, 0x30, 0x01, 0x10, 0x00, 0x00, 0x00, 0xC0, 0x3A, 0x00, 0x00},
        {0x0A},
    };
    const std::uint8_t commands[] = {0x06, 0x06, 0x0F, 0x0F, 0x0F, 0x0F};
    // The counts are asserted because the loop and the length check index these lists without
    // further tests.
    ASSERT_EQ(frames.size(), data.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::uint16_t t = static_cast<std::uint16_t>(tns + i);
        Bytes body{0x00, 0x3F, commands[i], 0x00, static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8)};
        body.insert(body.end(), data[i].begin(), data[i].end());
        EXPECT_EQ(frames[i].body, body) << "frame " << i;
        if (i < 4) {
            const unsigned crc = crcmodCrc16(body);
            EXPECT_EQ(frames[i].check, (Bytes{static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)}))
                << "frame " << i;
        } else {
            EXPECT_EQ(frames[i].check, (Bytes{sim::Df1Peer::bcc(body)})) << "frame " << i;
        }
    }
    // Data DLEs are doubled on the wire, check bytes never.
    EXPECT_EQ(raws[3].size(), 2 + frames[3].body.size() + 3 + 2 + 2);
}

// Each row feeds bytes to a freshly opened port and checks the result, the stored data and the
// bytes sent back. The six header bytes are not stored, but a nonzero status is: status F0 with
// extended status 21 arrives as F0 21. A frame with either kind of check is accepted, although the
// port starts in CRC mode.
TEST_F(Link, ReceiveFrameOutcomes)
{
    const Bytes reply{0x3F, 0x00, 0x46, 0x00, 0x01, 0x00, 0xAA, 0xBB};
    Bytes badThenGood = frame(reply, true);
    // Damages the last check byte. The receiver answers NAK and keeps reading, so the good copy
    // behind it still gives result 0, and both NAK and ACK are seen on the line.
    badThenGood[badThenGood.size() - 1] ^= 0xFF;
    const Bytes good = frame(reply, true);
    badThenGood.insert(badThenGood.end(), good.begin(), good.end());
    // Bytes in front of DLE STX are skipped, even a DLE followed by something else.
    Bytes noiseThenGood{0x55, 0x10, 0x41, 0x03};
    noiseThenGood.insert(noiseThenGood.end(), good.begin(), good.end());

    struct Row {
        const char* name;
        Bytes in;
        std::size_t capacity;
        int result;
        Bytes stored;
        Bytes sentBack;
    };
    const Row rows[] = {
        {"ACK", {0x10, 0x06}, 256, 0, {}, {}},
        {"NAK", {0x10, 0x15}, 256, kLinkNak, {}, {}},
        {"nothing", {}, 256, kLinkNoAnswer, {}, {}},
        {"CRC frame", good, 256, 0, {0xAA, 0xBB}, {0x10, 0x06}},
        {"BCC frame", frame(reply, false), 256, 0, {0xAA, 0xBB}, {0x10, 0x06}},
        {"status", frame({0x3F, 0x00, 0x4F, 0xF0, 0x01, 0x00, 0x21}, true), 256, kLinkStatus, {0xF0, 0x21},
         {0x10, 0x06}},
        {"DLE in data", frame({0x3F, 0x00, 0x46, 0x00, 0x10, 0x00, 0x10, 0xAB}, false), 256, 0, {0x10, 0xAB},
         {0x10, 0x06}},
        {"longer than the buffer", good, 1, kLinkOverflow, {0xAA}, {}},
        {"DLE alone in data", {0x10, 0x02, 0x3F, 0x00, 0x46, 0x00, 0x01, 0x00, 0x10, 0x41}, 256, kLinkFraming, {}, {}},
        {"DLE alone in header", {0x10, 0x02, 0x3F, 0x10, 0x46}, 256, kLinkFraming, {}, {}},
        {"bad check, then good", badThenGood, 256, 0, {0xAA, 0xBB}, {0x10, 0x15, 0x10, 0x06}},
        {"noise first", noiseThenGood, 256, 0, {0xAA, 0xBB}, {0x10, 0x06}},
        {"ENQ repeats the last control", {0x10, 0x05, 0x10, 0x06}, 256, 0, {}, {0x10, 0x15}},
    };
    for (const Row& row : rows) {
        // The port is opened anew for each row, since the receiver remembers its last answer. The
        // ENQ row relies on this: with no frame received yet, the repeated answer is a NAK.
        ScriptedLine line(3);
        ASSERT_EQ(device.OpenPort(3), 0);
        line.write(row.in);
        std::uint8_t buffer[256] = {};
        // `length` is the capacity on entry and the number of stored bytes on return.
        std::size_t length = row.capacity;
        EXPECT_EQ(device.port()->ReceiveFrame(buffer, length, 1000), row.result) << row.name;
        if (row.result == 0 || row.result == kLinkStatus) {
            EXPECT_EQ(Bytes(buffer, buffer + length), row.stored) << row.name;
        }
        // Asks for more bytes than a row expects, so that an extra answer would show up; for a
        // framing error or an overflow nothing may come back.
        EXPECT_EQ(line.read(8, 100), row.sentBack) << row.name;
    }
}

// A reply's first check byte waits for a second one: in BCC mode, where a second byte
// comes only from a CRC-16 reply right behind the first, four character times at the
// line's speed (at most a read slice, 40 ms here); in CRC-16 mode, where it is expected,
// the slice.
TEST_F(Link, SecondCheckByteWaitFollowsTheLineSpeed)
{
    ScriptedLine line(3);
    ASSERT_EQ(device.OpenPort(3), 0);
    struct Row {
        const char* settings;
        bool crc;
        long microseconds;
    };
    const Row rows[] = {
        {"38400,n,8,1", false, 1042}, {"19200,n,8,1", false, 2084}, {"9600,n,8,1", false, 4167},
        {"2400,n,8,1", false, 16667}, {"2400,n,8,2", false, 18334}, {"600,n,8,1", false, 40000},
        {"38400,n,8,1", true, 40000}, {"2400,n,8,1", true, 40000},
    };
    CDf1Port& port = *device.port();
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.settings) + (row.crc ? " CRC" : " BCC"));
        ASSERT_EQ(port.SetSettings(row.settings), 0);
        if (row.crc)
            port.SetCrcMode();
        else
            port.SetBccMode();
        EXPECT_EQ(port.SecondCheckByteWait(), std::chrono::microseconds(row.microseconds));
    }
}

// Here a good frame came first, so ENQ brings its ACK again instead of the NAK of a fresh port.
// The DLE ACK behind the ENQ is what ends the second call.
TEST_F(Link, EnqAfterAGoodFrameRepeatsItsAck)
{
    ScriptedLine line(3);
    ASSERT_EQ(device.OpenPort(3), 0);
    line.write(frame({0x3F, 0x00, 0x46, 0x00, 0x01, 0x00, 0x01}, true));
    std::uint8_t buffer[16];
    std::size_t length = sizeof buffer;
    ASSERT_EQ(device.port()->ReceiveFrame(buffer, length, 1000), 0);
    EXPECT_EQ(line.read(2), (Bytes{0x10, 0x06}));
    line.write({0x10, 0x05, 0x10, 0x06});
    // The first call replaced the capacity with the number of bytes it stored, so it has to be set
    // again.
    length = sizeof buffer;
    EXPECT_EQ(device.port()->ReceiveFrame(buffer, length, 1000), 0);
    EXPECT_EQ(line.read(2), (Bytes{0x10, 0x06}));
}

TEST_F(Link, NakToCrcSwitchesToBccAndFlashLayoutIsRead)
{
    auto& sim = controller({.speed = 2400});
    std::uint16_t code = 0;
    // Flash mode, then the controller speaks BCC: the identify after it is NAKed once.
    ASSERT_EQ(device.RequestFlashMode(&code, 64, 2, 0), 0);
    EXPECT_FALSE(device.port()->IsCrcMode());
    EXPECT_TRUE(sim.inFlashMode());
    EXPECT_EQ(waits.slept, (std::vector<long>{5000}));
    const auto requests = sim.requests();
    // The simulator logs two requests: the flash mode request in CRC mode and the identify that
    // got through in BCC mode. The identify it refused with NAK is not among them.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].crc);
    EXPECT_EQ(requests[0].data, (Bytes{0x07, 64, 2, 0}));
    EXPECT_FALSE(requests[1].crc);

    std::array<std::array<char, 50>, 50> text{};
    std::array<char*, 50> lines{};
    for (std::size_t i = 0; i < 50; ++i)
        lines[i] = text[i].data();
    std::int32_t count = 0;
    std::uint16_t segment = 0;
    // This identify goes out in BCC mode and is decoded in the flash layout, which also supplies
    // the largest segment, here 944.
    ASSERT_EQ(device.Identify(nullptr, nullptr, lines.data(), &count, nullptr, &segment), 0);
    EXPECT_EQ(segment, 944);
    std::vector<std::string> got(lines.begin(), lines.begin() + count);
    EXPECT_EQ(got, (std::vector<std::string>{"C/B", "00C0FFEE", "VAN-1 flash", "Series: C", "Revision: B",
                                             "SN: 00C0FFEE", "Mode: Program Load", "Reason in flash mode: By request"}));
}

// Series and revision share one byte: the upper three bits are the series, the lower five the
// revision. 0x5B splits into 2 (C) and 27 (BB, as AA is 26), and 0x00 gives A/A. The "SN: " line
// appears for VAN-1 even with an empty serial number, but not for VAN-2.
TEST_F(Link, RunLayoutIdentifyFillsListsAndLines)
{
    struct Row {
        const char* name;
        VantorConfig config;
        int result;
        std::vector<std::string> lines;
        std::uint16_t productCode;
        std::uint8_t series, revision;
    };
    const Row rows[] = {
        {"revision 0x5B, subrevision 3", {.mode = 6, .revision = 0x5B, .subrevision = 3}, 0,
         {"C/BB.3", "", "VAN-1", "Series: C", "Revision: BB.3", "SN: ", "Mode: Remote Run"}, 0x51, 2, 27},
        {"identifier with an extension byte", {.runId = {0x3E, 0x12}, .revision = 0x00}, 0,
         {"A/A", "", "VAN-2", "Series: A", "Revision: A", "Mode: Run"}, 0x52, 0, 0},
        {"not in the table", {.runId = {0x77}}, kNotInTable, {}, 0, 0, 0},
    };
    for (const Row& row : rows) {
        controller(row.config);
        std::array<std::array<std::uint8_t, 50>, 159> slots{};
        std::array<std::uint8_t*, 159> info{};
        for (std::size_t i = 0; i < info.size(); ++i)
            info[i] = slots[i].data();
        std::array<std::array<char, 50>, 50> text{};
        std::array<char*, 50> lines{};
        for (std::size_t i = 0; i < 50; ++i)
            lines[i] = text[i].data();
        std::int32_t slotCount = 0, lineCount = 0;
        std::uint32_t status = 0;
        ASSERT_EQ(device.Identify(info.data(), &slotCount, lines.data(), &lineCount, &status, nullptr), row.result)
            << row.name;
        // An unknown controller has no lists to compare.
        if (row.result != 0)
            continue;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + lineCount), row.lines) << row.name;
        EXPECT_EQ(slotCount, 5);
        EXPECT_EQ(status, 7u);
        // Slot values are stored low byte first, in the order vendor, product type, product code,
        // series and revision.
        EXPECT_EQ(slots[0][0] | slots[0][1] << 8, 1) << row.name;
        EXPECT_EQ(slots[1][0] | slots[1][1] << 8, 14) << row.name;
        EXPECT_EQ(slots[2][0] | slots[2][1] << 8, row.productCode) << row.name;
        EXPECT_EQ(slots[3][0], row.series) << row.name;
        EXPECT_EQ(slots[4][0], row.revision) << row.name;
    }
}

// Each reply is correctly framed and acknowledged but one byte short of its layout, or empty.
// Identify has to report it as no valid reply instead of decoding bytes that did not arrive.
TEST_F(Link, RepliesShorterThanTheLayoutAreNoValidReply)
{
    struct Row {
        const char* name;
        bool crc;
        std::size_t dataBytes;
    };
    // The run layout reads up to byte 14 (15 bytes), the flash layout up to byte 15.
    const Row rows[] = {{"run layout", true, 14}, {"flash layout", false, 15}, {"empty", true, 0}};
    for (const Row& row : rows) {
        ScriptedLine line(3);
        ASSERT_EQ(device.OpenPort(3), 0);
        if (!row.crc)
            device.port()->SetBccMode();
        auto result = std::async(std::launch::async, [&] {
            return device.Identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        });
        const Wire request = unframe(line.readFrame(row.crc));
        ASSERT_GE(request.body.size(), 6u) << row.name;
        // Repeats the request's transaction number, so that the length is what sets this reply
        // apart from a valid one.
        Bytes reply{0x3F, 0x00, 0x46, 0x00, request.body[4], request.body[5]};
        Bytes data(row.dataBytes, 0);
        if (!data.empty())
            data[1] = 0x5A;
        reply.insert(reply.end(), data.begin(), data.end());
        Bytes out{0x10, 0x06};
        const Bytes f = frame(reply, row.crc);
        out.insert(out.end(), f.begin(), f.end());
        line.write(out);
        EXPECT_EQ(result.get(), kNoValidReply) << row.name;
    }
}

// The caller gets the reason through `code`: extended status 0x21 arrives as 0x21F0. A refused
// controller stays out of flash mode.
TEST_F(Link, FlashModeRefusalsCarryTheirCode)
{
    for (std::uint8_t ext : {std::uint8_t{0x21}, std::uint8_t{0x1F}}) {
        auto& sim = controller({});
        sim.refuseFlashMode(ext);
        std::uint16_t code = 0;
        EXPECT_EQ(device.RequestFlashMode(&code, 0, 0, 0), kLinkStatus);
        EXPECT_EQ(code, 0xF0 | ext << 8);
        EXPECT_FALSE(sim.inFlashMode());
    }
}

TEST_F(Link, BaudRateChange)
{
    auto& sim = controller({.speed = 19200});
    ASSERT_EQ(device.FindBaudRate(), 0);
    std::uint16_t code = 0;
    ASSERT_EQ(device.RequestFlashMode(&code, 0, 0, 0), 0);
    // 57600 is not in kSpeeds and is refused without a wait: the two waits checked below belong to
    // the flash mode request and to the change that succeeded.
    EXPECT_EQ(device.ChangeBaudRate("57600"), kLinkBadSettings);
    ASSERT_EQ(device.ChangeBaudRate("38400"), 0);
    EXPECT_EQ(sim.speed(), 38400u);
    EXPECT_EQ(CVantorDevice::speedIndex(), 0);
    EXPECT_EQ(waits.slept, (std::vector<long>{5000, 5000}));
    EXPECT_EQ(device.Identify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    const auto requests = sim.requests();
    ASSERT_GE(requests.size(), 4u);
    // Counted from the end, as the search and the flash mode request logged others before. The
    // last entry is the closing identify; the two before it make up the speed change, and the 0x08
    // near the end of the first is the code of 38400 in kSpeeds.
    EXPECT_EQ(requests[requests.size() - 3].data, (Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x10, 0x00, 0x08, 0x00}));
    EXPECT_EQ(requests[requests.size() - 2].data, (Bytes{0x8F, 0x01, 0x00, 0x00}));
}

// The search asks whether anything speaks the protocol at a speed, not whether the controller is
// known. With a silent line the remembered index stays where it was.
TEST_F(Link, SpeedSearchEndsWhereSomethingAnswers)
{
    // Nothing on the line: no speed.
    {
        ScriptedLine line(3);
        ASSERT_EQ(device.OpenPort(3), 0);
        EXPECT_EQ(device.FindBaudRate(), kNoValidReply);
        EXPECT_EQ(CVantorDevice::speedIndex(), kLoadSpeedIndex);
    }
    // An unknown controller ends the search at its speed.
    controller({.speed = 600, .runId = {0x77}});
    EXPECT_EQ(device.FindBaudRate(), 0);
    EXPECT_EQ(CVantorDevice::speedIndex(), 6);
}

// The parameter is an index into kSpeeds, not a baud rate.
class SpeedSearch : public Link, public ::testing::WithParamInterface<int> {};

TEST_P(SpeedSearch, FindsTheControllerAtEverySpeed)
{
    const int index = GetParam();
    auto& sim = controller({.speed = static_cast<std::uint32_t>(std::stoul(kSpeeds[index].text))});
    ASSERT_EQ(device.FindBaudRate(), 0);
    EXPECT_EQ(CVantorDevice::speedIndex(), index);
    const auto requests = sim.requests();
    // One logged request also means that the tries at other speeds left no trace in the
    // controller.
    ASSERT_EQ(requests.size(), 1u);  // only the identify at its own speed reached it
    EXPECT_EQ(requests[0].data, (Bytes{0x03}));
}

// The range excludes its end, so it gives 0 to 7 for the eight entries of kSpeeds and has to grow
// with that table. The speed text becomes part of the test name, as in At9600.
INSTANTIATE_TEST_SUITE_P(AllSpeeds, SpeedSearch, ::testing::Range(0, 8),
                         [](const auto& info) { return std::string("At") + kSpeeds[info.param].text; });

}  // namespace
}  // namespace kv::vantor::testing
