/*
 * Checks the DTL calls for session state, error texts, transactions, port settings and unsolicited
 * commands, comparing the result and status with what the DF1 peer logged. The DtlSession cases
 * open and close the library themselves, without a peer; the DtlLink cases start with a session
 * already connected. Many of these send a plain echo first, which uses up the first-transaction
 * rule of the process. An unsolicited command goes from the peer into the library's pool,
 * DTL_RECEIVE_W passes it to the registered handler, and the handler's reply is then looked for in
 * the peer's transcript.
 */
#include "df1/tests/DtlFixture.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace df1test;
using namespace std::chrono_literals;

namespace {

const Bytes kEcho{0x00, 0x12, 0x10, 0x34};  // echo with a DLE in its data

std::string errorText(std::int32_t code, int size = 256)
{
    // The 0x7F filler shows whether the library wrote a terminator. Without one, find gives npos
    // and the whole buffer comes back, filler included, so the comparison fails.
    std::string buffer(static_cast<std::size_t>(size), '\x7F');
    DTL_ERROR_S(code, buffer.data(), size);
    return buffer.substr(0, buffer.find('\0'));
}

}  // namespace

// The order of the calls is the test: each result depends on the state left by the calls before
// it, starting from a library that is not initialised.
TEST(DtlSession, StateChecks)
{
    kv::testing::TempMachineRoot root;
    EXPECT_EQ(DTL_C_CONNECT(0, nullptr, nullptr), DTL_E_NOINIT);
    EXPECT_EQ(DTL_DISCONNECT(0), DTL_E_NOINIT);
    EXPECT_EQ(DTL_INIT(0), 0);
    EXPECT_EQ(DTL_INIT(0), DTL_E_NOREINIT);
    EXPECT_EQ(DTL_C_CONNECT(0, "X", nullptr), DTL_E_NET_NAME);
    EXPECT_EQ(DTL_C_CONNECT(1, nullptr, nullptr), DTL_E_BADNIID);
    EXPECT_EQ(DTL_DISCONNECT(0), DTL_E_NOTCONNECT);
    DTSA_TYPE dtsa = serialDtsa(2);
    std::uint8_t reply[256];
    std::uint32_t length;
    std::int32_t status;
    EXPECT_EQ(DTL_PCCC_MSG_W(&dtsa, 6, kEcho.data(), 4, reply, &length, &status, 100), DTL_E_NOTCONNECT);
    EXPECT_EQ(DTL_C_CONNECT(0, "", nullptr), 0);
    EXPECT_EQ(DTL_C_CONNECT(0, nullptr, nullptr), DTL_E_NORECONN);
    // Connected, but with no handler registered, a receive is refused; registering a null handler
    // gives the same code and leaves none in place.
    EXPECT_EQ(DTL_RECEIVE_W(&status, 0), DTL_E_NO_HANDLER);
    EXPECT_EQ(DTL_UNSOL_GETALL(0, nullptr, &status, 0, 0), DTL_E_NO_HANDLER);
    EXPECT_EQ(DTL_DISCONNECT(0), 0);
    // DTL_UNINIT must clear the state behind DTL_E_NOREINIT, or the next DTL_INIT would fail. The
    // last DTL_UNINIT does the same for later cases, whose SetUp needs DTL_INIT to return 0.
    DTL_UNINIT(0);
    EXPECT_EQ(DTL_INIT(0), 0);
    DTL_UNINIT(0);
}

TEST(DtlSession, TextsAndStubs)
{
    EXPECT_EQ(errorText(0), "Operation Successful");
    EXPECT_EQ(errorText(416), "PCCCSTSA0 - No ACK received");
    EXPECT_EQ(errorText(262152), "DTL_ERROR_UNKNOWN - Unexpected communication error #262152");
    EXPECT_EQ(errorText(-2), "DTL_ERROR_UNKNOWN - Unexpected communication error #-2");
    const std::string version = "WZDF1F32.DLL --  1.99.04\n32-bit Windows DF1 Driver Library";
    // -1 is not treated as an unknown code, as -2 is: it returns the version text.
    EXPECT_EQ(errorText(-1), version);
    // A buffer of 10 takes nine characters and the terminator, so the text is cut after
    // "Operation".
    EXPECT_EQ(errorText(0, 10), "Operation");
    char text[100];
    // DTL_VERSION returns DTL_E_FAIL even though it fills in the text, so a caller cannot use the
    // result to tell whether the text is there.
    EXPECT_EQ(DTL_VERSION(text, sizeof text), DTL_E_FAIL);
    EXPECT_EQ(text, version);
    EXPECT_EQ(DTL_DRIVER_LIST(0, 0, 0), DTL_E_NOT_SUPPORTED);
    EXPECT_EQ(DTL_UNSOL_DEF(0, 0, 0, 0, 0, 0, 0, 0), DTL_E_NOT_SUPPORTED);
    EXPECT_EQ(DTL_LaunchConduvoHardwareConfigurationDialog(), DTL_E_NOT_SUPPORTED);
    EXPECT_EQ(DTL_CANCEL_ALL(), 0);
    EXPECT_EQ(DTL_GetDriverIDByDriverName("COM1"), 0);

    std::uint8_t normal[16] = {1, 5, 7, 0, 0x06, 0x00, 0x34, 0x12, 0xAA};
    DTL_MAKE_REPLY(normal, 0x210 + 0x10000);  // only the low 16 bits count: 528 = EXT 0x10
    // The addresses in bytes 0 and 2 change places and the command gains 0x40, so 0x06 becomes
    // 0x46. Status 528 is 512 + 0x10: the STS byte becomes 0xF0 and the 0x10 goes into byte 8,
    // over the 0xAA.
    EXPECT_EQ(normal[0], 7);
    EXPECT_EQ(normal[2], 1);
    EXPECT_EQ(normal[4], 0x46);
    EXPECT_EQ(normal[5], 0xF0);
    EXPECT_EQ(normal[8], 0x10);
}

TEST_F(DtlLink, EchoRoundTrip)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0) << status;
    EXPECT_EQ(status, 0);
    // The leading 0x00 is not part of the echo, so four bytes sent bring three back.
    ASSERT_EQ(replyLength, 3u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 3), (Bytes{0x12, 0x10, 0x34}));
    // 240 DLE bytes follow the 0x00. DF1 doubles a DLE in the data on the line, so a fault in the
    // doubling or its removal would change the length of the reply.
    Bytes big(241, 0x10);
    big[0] = 0x00;
    ASSERT_EQ(pccc(0x06, big), 0) << status;
    EXPECT_EQ(replyLength, 240u);
    // TNS counts up across the process, one for each frame.
    const std::vector<int> tns = transactionNumbers();
    ASSERT_EQ(tns.size(), 2u);
    // Compared with the number before it, not with a fixed value, because earlier cases in the
    // same process have moved the counter.
    EXPECT_EQ(tns[1], tns[0] + 1);
    // Disconnects before the events are read, so that the closing event 65 is there to be the last
    // one. TearDown disconnects again and ignores the result.
    DTL_DISCONNECT(0);
    std::lock_guard lock(eventsLock);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), std::make_pair(66u, 0u));
    EXPECT_EQ(events.back(), std::make_pair(65u, 0u));
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(0u, 1u)), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), std::make_pair(23u, 0u)), events.end());
}

TEST_F(DtlLink, TransactionNumbersStartAtZeroWhenTheLibraryIsLoaded)
{
    // The assertions need a process in which no earlier case has used a transaction number;
    // elsewhere the case ends here.
    if (!kv::testing::inFreshProcess())
        return;
    ASSERT_EQ(pccc(0x06, kEcho), 0) << status;
    ASSERT_EQ(pccc(0x06, kEcho), 0) << status;
    EXPECT_EQ(transactionNumbers(), (std::vector<int>{0, 1}));
}

TEST_F(DtlLink, ReplyStatuses)
{
    // Spends the first transaction of the process, which has its own time-out and repeat, so that
    // the 200 ms of the late reply row is the wait that applies.
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    struct Row {
        const char* name;
        void (*knob)(kv::sim::Df1Peer&);
        Bytes data;
        std::uint32_t timeoutMs;
        std::int32_t status;
    };
    // The expected status shows where the error came from: a plain STS is added to 256 (0x10 gives
    // 272) and an extended one to 512 (0x06 gives 518). The late reply row comes last, so no other
    // row runs while its reply is still due.
    const Row rows[] = {
        {"STS 0x10 from an unknown command", [](kv::sim::Df1Peer&) {}, {0x99}, 3000, 272},
        {"EXT STS 0x06", [](kv::sim::Df1Peer& p) { p.replyStatus(0xF0, 0x06); }, kEcho, 3000, 518},
        {"4 NAKs", [](kv::sim::Df1Peer& p) { p.nakFrames(4); }, kEcho, 3000, 258},
        {"late reply", [](kv::sim::Df1Peer& p) { p.replyDelay(1500ms); }, kEcho, 200, DTL_E_TIME},
    };
    for (const Row& row : rows) {
        row.knob(peer);
        EXPECT_EQ(pccc(0x06, row.data, row.timeoutMs), DTL_E_FAIL) << row.name;
        EXPECT_EQ(status, row.status) << row.name;
        peer.replyDelay(0ms);
    }
}

TEST_F(DtlLink, RecoversFromNaksAndBadChecks)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    // Three NAKs are still recovered from; the fourth, in ReplyStatuses, makes the transaction
    // fail with 258.
    peer.nakFrames(3);
    EXPECT_EQ(pccc(0x06, kEcho), 0) << status;
    peer.badCheck(1);  // the reply: NAKed by the library and sent again by the peer
    EXPECT_EQ(pccc(0x06, kEcho), 0) << status;
    peer.corruptNextData({0x10, 0x02});
    EXPECT_EQ(pccc(0x06, kEcho), 0) << status;
    auto t = peer.transcript();
    // One NAK for the bad check and one for the corrupted data; a lower bound, so further NAKs do
    // not fail the case.
    EXPECT_GE(std::count_if(t.begin(), t.end(), [](const auto& e) { return e.direction == '<' && e.kind == "nak"; }), 2);
}

TEST_F(DtlLink, RefusedArguments)
{
    // Too much data returns DTL_E_FAIL with the reason in status, while a bad port or address type
    // below is the return value itself.
    Bytes tooMuch(252, 0);
    EXPECT_EQ(pccc(0x06, tooMuch), DTL_E_FAIL);
    EXPECT_EQ(status, DTL_E_TOOBIG);
    EXPECT_EQ(pccc(0x06, kEcho, 1000, 9), DTL_E_BAD_COMPORT);
    EXPECT_EQ(pccc(0x06, kEcho, 1000, 65535), DTL_E_BAD_COMPORT);
    DTSA_TYPE station{};
    station.atype = 7;
    std::uint32_t length;
    EXPECT_EQ(DTL_PCCC_MSG_W(&station, 6, kEcho.data(), 4, reply.data(), &length, &status, 100),
              DTL_E_BAD_DTSA_TYPE);
    EXPECT_EQ(DTL_DRIVER_OPEN(0, "COMX", 0), DTL_E_BAD_COMPORT);
    EXPECT_EQ(DTL_DRIVER_OPEN(0, "COM9", 0), DTL_E_BAD_COMPORT);
    // The refusals happen before anything is sent: the peer has seen no frame.
    EXPECT_EQ(framesFromLibrary(), 0u);
}

TEST_F(DtlLink, SecondPortInSessionRefused)
{
    // COM3 is mapped so that the refusal comes from the session already being tied to COM2, not
    // from an unknown port. The last echo shows that the refusal leaves the session working.
    mapPort("COM3", "/dev/null");
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    EXPECT_EQ(pccc(0x06, kEcho, 1000, 3), DTL_E_NOS_COM_CHNG);
    EXPECT_EQ(pccc(0x06, kEcho), 0);
}

TEST_F(DtlLink, StationAddressUsesDriverOpenPort)
{
    // Ends the session from SetUp, so that DTL_DRIVER_OPEN alone provides the link. A station
    // address carries no port, and the transaction must take COM2 from that call.
    ASSERT_EQ(DTL_DISCONNECT(0), 0);
    ASSERT_EQ(DTL_DRIVER_OPEN(0, "COM2", 0), 0);
    DTSA_STATION a{};
    a.atype = DTL_DTSA_STATION;
    a.station = 1;
    DTSA_TYPE dtsa;
    std::memcpy(&dtsa, &a, sizeof dtsa);
    std::uint32_t length = 0;
    std::uint8_t answer[255];
    EXPECT_EQ(DTL_PCCC_MSG(&dtsa, 6, kEcho.data(), 4, answer, &length, &status, 3000, 0), 0) << status;
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(DTL_DRIVER_CLOSE(0, 0), 0);
}

TEST_F(DtlLink, Passthru)
{
    DTSA_TYPE dtsa = serialDtsa(2);
    DTL_PASSTHRU_BUFFER buffer{};
    buffer.Opt = DTL_PASSTHRU_READ;
    EXPECT_EQ(DTL_DEVICE_PASSTHRU_W(&dtsa, 118, &buffer, &status, 0), DTL_E_BAD_OPT);
    EXPECT_EQ(status, DTL_E_NOATMPT);
    ASSERT_EQ(DTL_DEVICE_PASSTHRU_W(&dtsa, 119, &buffer, &status, 0), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(buffer.ReadMark, 6);
    // These are the settings as loaded, which holds because TearDown puts them back after each
    // DtlLink case.
    EXPECT_EQ(buffer.BaudCode, 5);
    EXPECT_EQ(buffer.Config, 0x124u);

    struct Row {
        std::uint8_t baud;
        std::uint32_t config;
        std::int32_t result;
        std::int32_t status;
    };
    // Config is read by hex digit: parity lowest, then the check, then stop bits. A zero in one of
    // them gives 52, 53 or 54 in that order, and a refused baud code gives 51. The accepted row is
    // last, so the read that follows must return 9 and 0x121.
    const Row rows[] = {
        {8, 0x124, DTL_E_FAIL, 51}, {11, 0x124, DTL_E_FAIL, 51}, {5, 0x120, DTL_E_FAIL, 52},
        {5, 0x104, DTL_E_FAIL, 53}, {5, 0x024, DTL_E_FAIL, 54}, {9, 0x121, 0, 0},
    };
    for (const Row& row : rows) {
        buffer = {};
        buffer.Opt = DTL_PASSTHRU_WRITE;
        buffer.BaudCode = row.baud;
        buffer.Config = row.config;
        EXPECT_EQ(DTL_DEVICE_PASSTHRU_W(&dtsa, 119, &buffer, &status, 0), row.result) << int(row.baud);
        EXPECT_EQ(status, row.status) << int(row.baud) << " " << row.config;
    }
    buffer = {};
    buffer.Opt = DTL_PASSTHRU_READ;
    ASSERT_EQ(DTL_DEVICE_PASSTHRU_W(&dtsa, 119, &buffer, &status, 0), 0);
    EXPECT_EQ(buffer.BaudCode, 9);
    EXPECT_EQ(buffer.Config, 0x121u);

    buffer.Opt = 5;
    EXPECT_EQ(DTL_DEVICE_PASSTHRU_W(&dtsa, 119, &buffer, &status, 0), DTL_E_BAD_OPT);
    buffer.Opt = DTL_PASSTHRU_READ;
    DTSA_TYPE other = serialDtsa(9);
    EXPECT_EQ(DTL_DEVICE_PASSTHRU_W(&other, 119, &buffer, &status, 0), DTL_E_BAD_COMPORT);
    DTSA_SERIAL withNiid{};
    withNiid.atype = DTL_DTSA_SERIAL;
    withNiid.niid = 1;
    withNiid.port = 2;
    std::memcpy(&other, &withNiid, sizeof other);
    EXPECT_EQ(DTL_DEVICE_PASSTHRU_W(&other, 119, &buffer, &status, 0), DTL_E_BADNIID);
    // Only the type changes, and the bytes that gave DTL_E_BADNIID now give DTL_E_BAD_DTSA_TYPE,
    // so the type is checked before the NIID.
    other.atype = DTL_DTSA_STATION;
    EXPECT_EQ(DTL_DEVICE_PASSTHRU_W(&other, 119, &buffer, &status, 0), DTL_E_BAD_DTSA_TYPE);
}

TEST_F(DtlLink, AppliedSettingsShowInStty)
{
    struct Row {
        std::uint8_t baud;
        std::uint32_t config;
        std::uint32_t speed;
        std::vector<const char*> shown;
    };
    // A pseudo-terminal cannot carry parity, so even parity shows as -parenb there; stty
    // cannot show 14400 (set through BOTHER), so the line's speed is read as well.
    const Row rows[] = {
        {9, 0x121, 38400, {"speed 38400 baud", " cs8", "-cstopb", "-crtscts", "-ixon", "-ixoff"}},
        {10, 0x214, 14400, {" cs8", " cstopb"}},
    };
    for (const Row& row : rows) {
        DTSA_TYPE dtsa = serialDtsa(2);
        DTL_PASSTHRU_BUFFER buffer{};
        buffer.Opt = DTL_PASSTHRU_WRITE;
        buffer.BaudCode = row.baud;
        buffer.Config = row.config;
        ASSERT_EQ(DTL_DEVICE_PASSTHRU_W(&dtsa, 119, &buffer, &status, 0), 0);
        kv::sim::Df1Peer bccPeer({false, 0});
        // Bit 0x20 of the config selects CRC, which the fixture's peer speaks. 0x214 lacks it, so
        // COM2 is mapped to the second peer before the transaction opens the port.
        if (!(row.config & 0x20)) {
            ASSERT_TRUE(bccPeer.start());
            mapPort("COM2", bccPeer.slavePath());
        }
        kv::sim::Df1Peer& linePeer = (row.config & 0x20) ? peer : bccPeer;
        const std::string& path = linePeer.slavePath();
        ASSERT_EQ(pccc(0x06, kEcho), 0) << status;
        // Both ends of a pseudo-terminal share one set of line settings, so the speed set on the
        // library's end can be read at the peer's.
        EXPECT_EQ(kv::serial::lineSpeed(linePeer.masterFd()), row.speed);
        std::string shown;
        FILE* p = popen(("stty -a -F " + path + " 2>&1").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512];
        while (fgets(line, sizeof line, p))
            shown += line;
        pclose(p);
        std::printf("stty -F %s:\n%s", path.c_str(), shown.c_str());
        // The space in front of " cstopb" matters: without it the text would also match "-cstopb",
        // which means one stop bit.
        for (const char* part : row.shown)
            EXPECT_NE(shown.find(part), std::string::npos) << part;
        // The next row needs the port opened afresh to take its settings, and the library must let
        // go of the line before bccPeer is destroyed at the end of the pass.
        ASSERT_EQ(DTL_DISCONNECT(0), 0);
        ASSERT_EQ(DTL_C_CONNECT(0, nullptr, recordEvent), 0);
    }
}

TEST_F(DtlLink, DriverListShowsPortsThatCanBeOpened)
{
    kv::sim::Df1Peer other;
    ASSERT_TRUE(other.start());
    mapPort("COM1", other.slavePath());
    for (const char* absent : {"COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9"})
        mapPort(absent, "/nonexistent/tty");
    DTL_DRIVER_ENTRY entries[9] = {};
    // The count is the room in the array on entry and the number of entries on return. With room
    // for one, COM1 is written and entries[1] stays zero although COM2 could be opened too.
    std::uint32_t count = 1;
    ASSERT_EQ(DTL_DRIVER_LIST_EX(entries, &count, 0), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(entries[0].port, 1);
    EXPECT_EQ(entries[1].port, 0);
    count = 9;
    ASSERT_EQ(DTL_DRIVER_LIST_EX(entries, &count, 0), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(entries[1].port, 2);
    EXPECT_EQ(entries[1].w0, 271);
    EXPECT_EQ(entries[1].d20, 255u);
    EXPECT_STREQ(entries[1].description, "TK XJL Internal DF1 Driver");
    EXPECT_STREQ(entries[1].name, "COM2");
    EXPECT_EQ(entries[1].b124, 10);
    // A port held by another holder is not offered.
    kv::serial::ComPort holder;
    // COM2 can be taken here because this case sends no transaction, so the session has not opened
    // the port.
    ASSERT_EQ(holder.open(2), 0);
    count = 9;
    ASSERT_EQ(DTL_DRIVER_LIST_EX(entries, &count, 0), 0);
    EXPECT_EQ(count, 1u);
}

namespace {

// Set by the test before the command is sent; zero makes the handler leave the length as it was
// given.
std::uint32_t handlerLength = 0;

void unsolHandler(DTSA_TYPE* source, std::uint8_t* packet, std::uint32_t* length)
{
    EXPECT_EQ(reinterpret_cast<std::uint8_t*>(source)[12], 2);
    EXPECT_EQ(packet[1], 5);
    DTL_MAKE_REPLY(packet, 0);
    if (handlerLength)
        *length = handlerLength;
}

}  // namespace

TEST_F(DtlLink, UnsolicitedCommandReachesHandlerAndReplyReachesPeer)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    std::int32_t st;
    ASSERT_EQ(DTL_UNSOL_GETALL(0, unsolHandler, &st, 0, 0), 0);
    EXPECT_EQ(DTL_UNSOL_GETALL(0, unsolHandler, &st, 0, 0), DTL_E_GETALL_ACTIVE);

    for (std::uint32_t length : {0u, 100000u}) {
        handlerLength = length;
        // Gives the two passes different numbers, 0x700 and 0x705 (100000 % 7 is 5), so the reply
        // of the first cannot pass for that of the second.
        std::uint16_t tns = static_cast<std::uint16_t>(0x700 + length % 7);
        ASSERT_TRUE(sendCommandAndWaitForAck(tns));
        ASSERT_EQ(DTL_RECEIVE_W(&st, 0), 0);
        EXPECT_EQ(st, 0);
        ASSERT_TRUE(peer.waitFor([&](const auto& t) {
            return t.back().direction == '<' && t.back().kind == "frame" && t.back().body[2] == 0x4F;
        }, 5s));
        Bytes body = peer.transcript().back().body;
        EXPECT_EQ(body[0], 1);  // back to the station that asked
        EXPECT_EQ((body[4] | (body[5] << 8)), tns);
        // The length counts from CMD, and the two address bytes come on top. Left alone it is 7
        // (CMD, STS, two of TNS, three of data), so the body has 9 bytes; 100000 is cut to 255,
        // giving 257.
        EXPECT_EQ(body.size(), length ? 2u + 255u : 9u) << length;
    }
}

namespace {

void sourceHandler(DTSA_TYPE*, std::uint8_t* fromCmd, std::uint32_t length, std::uintptr_t context)
{
    EXPECT_EQ(context, 0x1234u);
    EXPECT_EQ(length, 7u);
    // Here the handler sets the reply bit itself, turning 0x0F into the 0x4F that the test waits
    // for; DTL_MAKE_REPLY is not used on this path.
    fromCmd[0] |= 0x40;
    DTL_SEND_REPLY(fromCmd, 0, 100000);  // more than a packet holds
}

}  // namespace

TEST_F(DtlLink, SourceHandlerReplyIsClampedToThePacket)
{
    ASSERT_EQ(pccc(0x06, kEcho), 0);
    ASSERT_EQ(DTL_UNSOL_SOURCE_REGISTER(0, 0, sourceHandler, 0x1234, 0), 0);
    EXPECT_EQ(DTL_UNSOL_SOURCE_REGISTER(0, 0, sourceHandler, 0x1234, 0), DTL_E_GETALL_ACTIVE);
    ASSERT_TRUE(sendCommandAndWaitForAck(0x0800));
    std::int32_t st;
    ASSERT_EQ(DTL_RECEIVE_W(&st, 0), 0);
    EXPECT_EQ(st, 0);
    ASSERT_TRUE(peer.waitFor([](const auto& t) {
        return t.back().direction == '<' && t.back().kind == "frame" && t.back().body[2] == 0x4F;
    }, 5s));
    EXPECT_EQ(peer.transcript().back().body.size(), 2u + 255u);
    // Unregistering must free the place, or the registration that follows would return
    // DTL_E_GETALL_ACTIVE as the second one did.
    EXPECT_EQ(DTL_UNSOL_SOURCE_UNREGISTER(0, 0), 0);
    EXPECT_EQ(DTL_UNSOL_SOURCE_REGISTER(0, 0, sourceHandler, 0x1234, 0), 0);
}
