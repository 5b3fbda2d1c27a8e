/*
 * Sends CIP messages through the real DTL32 library to simulated devices and checks what the
 * caller gets back: reply bytes, result codes, and headline and detail texts. The fixture starts
 * the network, loads and binds the library and opens driver 0 as SIM-1; after that, tests route
 * messages with SetTarget and build object addresses with CPath. Refusals are provoked by queueing
 * faults on a simulated device just before a send. The capture fixture runs the same setup with a
 * packet file, then has tshark decode the traffic, so the wire format is judged by an independent
 * decoder. The path encoding test needs none of this.
 */
#include "drivers/zmt/DtlLibrary.h"
#include "drivers/zmt/ZMT.h"
#include "drivers/zmt/ZMTConnected.h"
#include "drivers/zmt/tests/ZmtFixture.h"

#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kv::zmt {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(PathTest, SegmentsInEachWidth)
{
    struct Row {
        const char* what;
        std::uint32_t cls, instance;
        std::optional<std::uint32_t> attribute;
        Bytes bytes;
    };
    // The first byte counts the 16-bit words that follow, not bytes. Each value takes the
    // narrowest segment that holds it, and the wider forms insert a zero pad byte before the
    // little-endian value. In the 32-bit row, class 0x100 takes 4 bytes and instance 0x12345678
    // takes 6, so 10 bytes give a count of 5. The limits row pins the edges: 0xFF still fits 8
    // bits, 0xFFFF still fits 16, and 0x10000 needs 32.
    const Row rows[] = {
        {"8-bit", 1, 1, 7, {3, 0x20, 0x01, 0x24, 0x01, 0x30, 0x07}},
        {"16-bit instance", 0xA1, 0x0102, std::nullopt, {3, 0x20, 0xA1, 0x25, 0x00, 0x02, 0x01}},
        {"32-bit instance", 0x100, 0x12345678, std::nullopt,
         {5, 0x21, 0x00, 0x00, 0x01, 0x26, 0x00, 0x78, 0x56, 0x34, 0x12}},
        {"limits", 0xFF, 0xFFFF, 0x10000, {6, 0x20, 0xFF, 0x25, 0x00, 0xFF, 0xFF, 0x32, 0x00, 0x00, 0x00, 0x01, 0x00}},
    };
    for (const auto& row : rows) {
        CPath path;
        path.AddClass(row.cls);
        path.AddInstance(row.instance);
        if (row.attribute)
            path.AddAttribute(*row.attribute);
        // Length() includes the leading count byte, so the comparison covers the whole buffer as
        // it goes into a request.
        EXPECT_EQ(Bytes(path.Data(), path.Data() + path.Length()), row.bytes) << row.what;
    }
}

class ZmtMessagingTest : public ::testing::Test {
protected:
    // The order matters: the devices must be listening before DRIVER_OPEN, and the library must be
    // bound before dtl() can be called. bindDtl reports success with a false value, hence
    // ASSERT_FALSE. A failed assertion here skips the test body, but GoogleTest still calls
    // TearDown.
    void SetUp() override
    {
        network_.start(pcap_);
        ASSERT_TRUE(library_.loadByName(kv::testing::buildBinFolder(), "DTL32.DLL")) << library_.error();
        ASSERT_FALSE(bindDtl(library_));
        ASSERT_EQ(dtl().INIT_QSI_EX(0, 0, 0), 0);
        ASSERT_EQ(dtl().DRIVER_OPEN(0, "SIM-1", 5000), 0);
        zmt_.SetTarget("Conduvo API!SIM-1 1 0");
    }
    void TearDown() override
    {
        // The target record is given back while the driver is open and the library initialised.
        // zmt_ itself is destroyed only after TearDown, when UNINIT has already run.
        zmt_.ReleaseDtsa();
        dtl().DRIVER_CLOSE(0, 5000);
        dtl().UNINIT(0);
    }
    // Builds a path to class 1, the CIP Identity object. Without an attribute the path stops at
    // the instance, as service 0x01 (Get_Attributes_All) needs; service 0x0E
    // (Get_Attribute_Single) names an attribute as well.
    static CPath identity(std::uint32_t instance, std::optional<std::uint32_t> attribute = std::nullopt)
    {
        CPath p;
        p.AddClass(1);
        p.AddInstance(instance);
        if (attribute)
            p.AddAttribute(*attribute);
        return p;
    }

    // Handed to the network in SetUp, so a derived fixture that wants a capture has to assign it
    // before calling the base SetUp.
    std::filesystem::path pcap_;
    testing::SimulatedNetwork network_{2};
    dynlib::Library library_;
    CZMT zmt_;
};

TEST_F(ZmtMessagingTest, RouteTextsBecomeTargets)
{
    struct Row {
        const char* route;
        std::uint32_t driver;
        Bytes bytes;
    };
    // Spaces, tabs, dots and backslashes all separate the parts, and the driver may be given by
    // name or by number, as in 0x0. Route numbers are cut to one byte: 260 is 0x104, which leaves
    // 4. An unknown driver name still yields a target with its route bytes parsed, but with
    // DTL32_NO_DRIVER as the driver id.
    const Row rows[] = {
        {"Conduvo API!SIM-1 1 0", 0, {1, 0}},
        {"SIM-1.1.4", 0, {1, 4}},
        {"0x0\t1 260", 0, {1, 4}},
        {"Conduvo API!SIM-1\\1\\1", 0, {1, 1}},
        {"NONE 1 0", DTL32_NO_DRIVER, {1, 0}},
    };
    for (const auto& row : rows) {
        CZMT zmt;
        zmt.SetTarget(row.route);
        ASSERT_NE(zmt.Target(), nullptr) << row.route;
        EXPECT_EQ(zmt.Target()->driverId, row.driver) << row.route;
        EXPECT_EQ(Bytes(zmt.Target()->route, zmt.Target()->route + zmt.Target()->routeLength), row.bytes) << row.route;
    }
    // Compares the pointers, not the contents: setting an identical route must not replace the
    // record, so a pointer obtained earlier stays valid.
    const DTL32_DTSA* first = zmt_.Target();
    zmt_.SetTarget("Conduvo API!SIM-1 1 0");
    EXPECT_EQ(zmt_.Target(), first) << "the same route keeps its record";
}

TEST_F(ZmtMessagingTest, SendReturnsTheReplyOfTheRoutedDevice)
{
    std::array<std::uint8_t, 8> reply{};
    // The length works both ways: it carries the buffer size in and the reply size out. It
    // therefore has to be set again before another send, or the previous reply's size would act as
    // the limit.
    std::uint32_t length = reply.size();
    ASSERT_EQ(zmt_.Send(0x0E, identity(1, 6), nullptr, 0, reply.data(), &length, 5000), kZmtSuccess);
    // The four bytes are a little-endian 32-bit value, 0x00001000.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + length), (Bytes{0x00, 0x10, 0, 0}));
    zmt_.SetTarget("Conduvo API!SIM-1 1 1");
    // A buffer too small for the reply is not an error: the send still succeeds and the length
    // stays within the 2 bytes offered.
    length = 2;
    ASSERT_EQ(zmt_.Send(0x01, identity(1), nullptr, 0, reply.data(), &length, 5000), kZmtSuccess);
    EXPECT_EQ(length, 2u) << "clamped to the buffer";
}

TEST_F(ZmtMessagingTest, StatusMapping)
{
    struct Row {
        std::uint8_t gs;
        std::vector<std::uint16_t> ext;
        Bytes data;
        int result;
        std::uint32_t headline;
        std::string detail;
    };
    // For general status 0x01 the extended status picks the text: a known word has its own error,
    // an unknown one gives #11002, and a missing one falls back to #11001, as the unlisted status
    // 0x1F does. Status 0x04 reads the remaining path size from the reply data, so {3} prints 3
    // words and empty data prints 0. 0x14 shares result and text with 0x09. The ES part appears
    // only when an extended word was returned.
    const Row rows[] = {
        {0x01, {0x0204}, {}, 2, 7, "Error #11003: Unconnected Send timed out waiting for a response.\r\n  GS=0x01, ES=0x0204"},
        {0x01, {0x0311}, {}, 2, 10, "Error #11004: Destination in IOI invalid.\r\n  GS=0x01, ES=0x0311"},
        {0x01, {0x0318}, {}, 2, 151, "Error #11010: Path to self invalid.\r\n  GS=0x01, ES=0x0318"},
        {0x01, {0x0100}, {}, 2, 8, "Error #11002: Unknown Extended Status error code received.\r\n  GS=0x01, ES=0x0100"},
        {0x01, {}, {}, 2, 8, "Error #11001: Unknown General Status error code received.\r\n  GS=0x01"},
        {0x04, {}, {3}, 2, 5, "Error #11005: Invalid IOI segment type.\r\n  Remaining Path: 3 word(s).\r\n  GS=0x04"},
        {0x04, {}, {}, 2, 5, "Error #11005: Invalid IOI segment type.\r\n  Remaining Path: 0 word(s).\r\n  GS=0x04"},
        {0x05, {}, {}, 7, 10, "Error #11004: Destination in IOI invalid.\r\n  GS=0x05"},
        {0x08, {}, {}, 6, 10, "Error #11008: Service not supported.\r\n  GS=0x08"},
        {0x09, {}, {}, 8, 10, "Error #11009: Attribute Id not supported.\r\n  GS=0x09"},
        {0x14, {0x0001}, {}, 8, 10, "Error #11009: Attribute Id not supported.\r\n  GS=0x14, ES=0x0001"},
        {0x0C, {}, {}, 2, 6, "Error #11006: Service cannot be performed while object is in current state.\r\n  GS=0x0C"},
        {0x10, {}, {}, 2, 6, "Error #11007: Service cannot be performed while device is in current state.\r\n  GS=0x10"},
        {0x1F, {}, {}, 2, 8, "Error #11001: Unknown General Status error code received.\r\n  GS=0x1F"},
    };
    for (const auto& row : rows) {
        // With uses = 1 the fault is spent by this row's send, so it cannot answer the next row's
        // request.
        network_.devices_[0]->faults().add({.service = 0x0E, .generalStatus = row.gs, .extendedStatus = row.ext,
                                            .data = row.data, .uses = 1});
        std::array<std::uint8_t, 8> reply{};
        std::uint32_t length = reply.size();
        EXPECT_EQ(zmt_.Send(0x0E, identity(1, 1), nullptr, 0, reply.data(), &length, 5000), row.result) << row.detail;
        EXPECT_EQ(zmt_.Headline(), row.headline) << row.detail;
        EXPECT_EQ(zmt_.Detail(), row.detail);
    }
}

TEST_F(ZmtMessagingTest, LibraryFailuresCarryItsText)
{
    // A silent device forces the library's own timeout, kept to 100 here so the test stays quick.
    // The detail then ends with the library's text for error 18 in place of a CIP status.
    network_.devices_[0]->faults().add({.kind = cipsim::Fault::Kind::Silent, .uses = 1});
    EXPECT_EQ(zmt_.Send(0x0E, identity(1, 1), nullptr, 0, nullptr, nullptr, 100), kZmtFailure);
    EXPECT_EQ(zmt_.Headline(), 149u);
    EXPECT_EQ(zmt_.Detail(), "Error #11000: Call to DTL_ZMT_MSG_CB failed.\r\n  Conduvo Error: " + dtlErrorText(18));

    CZMT unknown;
    // A driver name that is not configured gives kZmtRouteError, which callers can tell from the
    // kZmtFailure above although both show headline 149.
    unknown.SetTarget("Conduvo API!NOPE 1 0");
    EXPECT_EQ(unknown.Send(0x0E, identity(1, 1), nullptr, 0, nullptr, nullptr, 5000), kZmtRouteError);
    EXPECT_EQ(unknown.Headline(), 149u);
}

// Messages on the connection: the reply, a device's refusal with its status words, and the
// library's refusal once the connection is closed.
TEST_F(ZmtMessagingTest, ConnectedSendResults)
{
    CZMTConnected connection;
    connection.SetTarget("Conduvo API!SIM-1 1 0");
    CPath router;
    router.AddClass(2);
    router.AddInstance(1);
    ASSERT_EQ(connection.ForwardOpen(1, router, {1, 2, 3, 0, 2, 0, 1, 490, 3000000, 2, 0, 1, 490, 3000000}, 5000),
              kZmtSuccess);

    std::array<std::uint8_t, 8> reply{};
    std::uint32_t length = reply.size();
    ASSERT_EQ(connection.Send(0x0E, identity(1, 6), nullptr, 0, reply.data(), &length, 5000), kZmtSuccess);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + length), (Bytes{0x00, 0x10, 0, 0}));

    // The same status 0x0C on an unconnected send is translated to error #11006. On a connection
    // the detail shows the raw general and extended status instead, and the length drops to 0 so
    // that stale reply bytes are not taken for data.
    network_.devices_[0]->faults().add({.service = 0x0E, .generalStatus = 0x0C, .extendedStatus = {0x0001}, .uses = 1});
    length = reply.size();
    EXPECT_EQ(connection.Send(0x0E, identity(1, 6), nullptr, 0, reply.data(), &length, 5000), kZmtFailure);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(connection.GeneralStatus(), 0x0C);
    EXPECT_EQ(connection.Detail(), "An error occurred in the target or bridge node\r\nwhile attempting to send the "
                                   "connected message.\r\n\r\nGeneral Status: 0x0C\r\nExtended Status: 0x0001\r\n\r\n");

    // Closing first makes the next send fail in the library with a bad connection error, which has
    // its own result code and wording, distinct from a refusal by the device.
    ASSERT_EQ(connection.ForwardClose(connection.ConnectionId(), 5000), kZmtSuccess);
    length = reply.size();
    EXPECT_EQ(connection.Send(0x0E, identity(1, 6), nullptr, 0, reply.data(), &length, 5000), kZmtBadConnection);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(connection.Detail(),
              "Connected Message failed in Conduvo driver.\r\n\r\n" + dtlErrorText(DTL32_E_BAD_CONNECTION));
}

// tshark decodes what the driver and the device exchanged: services, classes, instances,
// attributes, and no malformed packet.
class ZmtCaptureTest : public ZmtMessagingTest {
protected:
    void SetUp() override
    {
        // Must precede the base SetUp, which starts the network with this path.
        pcap_ = root_.path() / "zmt.pcap";
        ZmtMessagingTest::SetUp();
    }
    kv::testing::TempMachineRoot root_;
};

TEST_F(ZmtCaptureTest, DissectorsSeeTheExpectedRequests)
{
    std::array<std::uint8_t, 260> reply{};
    std::uint32_t length = reply.size();
    ASSERT_EQ(zmt_.Send(0x01, identity(1), nullptr, 0, reply.data(), &length, 5000), kZmtSuccess);
    length = reply.size();
    ASSERT_EQ(zmt_.Send(0x0E, identity(1, 100), nullptr, 0, reply.data(), &length, 5000), kZmtSuccess);
    CPath nvs;
    nvs.AddClass(0xA1);
    nvs.AddInstance(1);
    const std::uint8_t update[8] = {4, 0, 0, 0, 0, 0, 0, 0};
    length = reply.size();
    ASSERT_EQ(zmt_.Send(0x4B, nvs, update, sizeof update, reply.data(), &length, 5000), kZmtSuccess);

    CZMTConnected connection;
    connection.SetTarget("Conduvo API!SIM-1 1 0");
    CPath router;
    router.AddClass(2);
    router.AddInstance(1);
    ASSERT_EQ(connection.ForwardOpen(1, router, {1, 2, 3, 0, 2, 0, 1, 490, 3000000, 2, 0, 1, 490, 3000000}, 5000), 0);
    length = reply.size();
    ASSERT_EQ(connection.Send(0x0E, identity(1, 7), nullptr, 0, reply.data(), &length, 5000), kZmtSuccess);
    ASSERT_EQ(connection.ForwardClose(connection.ConnectionId(), 5000), 0);
    // The adapter is stopped before tshark opens the capture, so the devices add no further
    // traffic while it is being read.
    network_.adapter_.stop();

    const std::string out = (root_.path() / "fields.txt").string();
    // The filter drops CIP responses, leaving one line per request. Fields are split by
    // semicolons, and repeated values within a field by commas, so a routed request lists the
    // outer service first, as in 0x52,0x0e. The second tshark run appends the number of malformed
    // packets as the last line.
    const std::string command = "tshark -r " + pcap_.string() +
                                " -Y 'cip && !(cip.rr == 1)' -T fields -E separator=';' -e enip.command -e cip.service"
                                " -e cip.class -e cip.instance -e cip.attribute > " + out +
                                " && tshark -r " + pcap_.string() + " -Y _ws.malformed | wc -l >> " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The first column separates the two transports: 0x006f carries unconnected requests,
    // including the opening and closing of the connection, and 0x0070 carries connected data.
    const std::string text = kv::testing::readFile(out);
    // command; service(s); classes; instances; attribute. Routed requests show the
    // Unconnected Send (0x52 to class 6) around the device's request.
    EXPECT_EQ(text,
              "0x006f;0x52,0x01;0x06,0x01;0x01,0x01;\n"      // Get_Attributes_All, identity 1
              "0x006f;0x52,0x0e;0x06,0x01;0x01,0x01;100\n"   // Get_Attribute_Single 100
              "0x006f;0x52,0x4b;0x06,0xa1;0x01,0x01;\n"      // Update to the flash class
              "0x006f;0x54;0x06,0x02;0x01,0x01;\n"           // Forward Open to the message router
              "0x0070;0x0e;0x02,0x01;0x01,0x01;7\n"          // connected Get_Attribute_Single 7
              "0x006f;0x4e;0x06,0x02,0x02;0x01,0x01,0x01;\n" // Forward Close
              "0\n");                                        // no malformed packet

    // The TCP framing is sound: tshark's expert analysis finds no error, warning or note
    // (an off-by-one handshake shows as "ACKed segment that wasn't captured").
    const std::string expert = (root_.path() / "expert.txt").string();
    // Error output goes into the same file, so a failing expectation prints tshark's own messages
    // too.
    ASSERT_EQ(std::system(("tshark -r " + pcap_.string() + " -q -z expert,note > " + expert + " 2>&1").c_str()), 0);
    std::ifstream expertIn(expert);
    std::stringstream expertText;
    expertText << expertIn.rdbuf();
    // tshark prints a section heading only for a severity that has entries, so a missing heading
    // means a count of zero.
    for (const char* section : {"Errors (", "Warns (", "Notes ("})
        EXPECT_EQ(expertText.str().find(section), std::string::npos) << expertText.str();
}

}  // namespace
}  // namespace kv::zmt
