// The driver through the real WZDF1F32.so over a pseudo-terminal pair to a Mintrel
// controller behind df1peer. The entry points are compiled into this program, so that
// the cases can shorten the driver's waits.
#include "drivers/common/NvsDriver.h"
#include "drivers/common/tests/RecordingHost.h"
#include "drivers/nimbrel/ErrorTable.h"
#include "drivers/nimbrel/NimbrelDriver.h"
#include "platform/dynlib/Library.h"
#include "platform/registry/Registry.h"
#include "platform/serial/ComPort.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/Df1Peer.h"
#include "simulators/df1peer/Mintrel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

namespace kv::nimbrel {
namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::Mintrel;
using Command = Mintrel::Command;

// What the host was told; it answers Yes to every question.
struct Host : kv::drivers::testing::RecordingHost {
    Host() { answer = NVS_IDYES; }
};

// The host's side of Identify: storage for the slots and lines, and the arrays of pointers that
// the driver takes. The pointers refer to this same object's arrays, so a copy would still write
// into the original.
struct InfoLists {
    InfoLists()
    {
        for (auto& s : slots)
            slotPointers.push_back(s);
        for (auto& l : lines)
            linePointers.push_back(l);
    }
    std::uint8_t slots[NVS_DEVICE_INFO_SLOTS][NVS_DEVICE_INFO_SLOT_SIZE] = {};
    char lines[NVS_MORE_INFO_LINES][NVS_MORE_INFO_LINE_SIZE] = {};
    std::vector<std::uint8_t*> slotPointers;
    std::vector<char*> linePointers;
    std::int32_t slotCount = 0, lineCount = 0;
    // Starts at a value that no case expects, so a status left unwritten shows up in the
    // comparison.
    std::uint32_t status = 0xFF;

    std::vector<std::string> text() const
    {
        return {std::begin(lines), std::begin(lines) + lineCount};
    }
    std::uint16_t u16(int slot) const { return static_cast<std::uint16_t>(slots[slot][0] | (slots[slot][1] << 8)); }
};

// The seed is fixed, so each run sends the same bytes. Varied content matters: with a constant
// fill, a block stored at the wrong address could go unnoticed.
Bytes randomImage(std::size_t size)
{
    std::mt19937 random(7);
    Bytes image(size);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(random());
    return image;
}

// A controller on COM2, the driver initialised with waits of 0 and echoes of 50 ms.
class Rig {
public:
    // slavePath() is read after start(), and the port map entry made from it must exist before the
    // driver opens COM2. The waits are set before NVS_Initialize, which leaves them as they are.
    explicit Rig(sim::MintrelConfig config = {}, std::uint32_t echoTimeoutMs = 50) : controller(std::move(config))
    {
        peer.attach(&controller);
        EXPECT_TRUE(peer.start());
        registry::Key key;
        EXPECT_EQ(registry::Key::create(registry::Hive::LocalMachine, serial::kPortMapKey, key), 0);
        EXPECT_EQ(key.setString("COM2", peer.slavePath()), 0);
        theDriver().SetWaits({0ms, 0ms, echoTimeoutMs, 1000});
        // Marks to tell written from unwritten: the mask must come back as 77 and the reserved
        // word as 0.
        std::uint32_t mask = 77, reserved = 77;
        EXPECT_EQ(NVS_Initialize(Host::box, reinterpret_cast<intptr_t>(&host), Host::event,
                                 reinterpret_cast<intptr_t>(&host), &mask, 0, &reserved, nullptr),
                  0u);
        EXPECT_EQ(mask, 77u) << "the driver writes no event mask";
        EXPECT_EQ(reserved, 0u);
        // A valid script with a delay of 5, which gives the first block 5000 ms. The name is
        // fixed, so each Rig writes the file afresh and a test may replace it.
        script = std::filesystem::temp_directory_path() / "mintrel.nvs";
        std::ofstream(script) << "[Device]\nNewRevision=2.1\n[Update1]\nHeaderTransferDelay=5\n";
    }
    ~Rig()
    {
        // The driver lets go of the port while the peer is still running; stopping the peer first
        // would take the line away under it.
        EXPECT_EQ(NVS_Uninitialize(), 0u);
        peer.stop();
    }

    std::uint32_t identify(const std::string& route, InfoLists& lists)
    {
        // The handle holds only a pointer, so this copy must live until the call returns.
        std::string text = route;
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = text.data();
        return NVS_Identify(&handle, lists.slotPointers.data(), &lists.slotCount, lists.linePointers.data(),
                            &lists.lineCount, &lists.status);
    }

    // Program, update, every block and the reset; the first failing call's result.
    std::uint32_t update(const std::string& route, const Bytes& image, std::uint16_t instance = 1)
    {
        std::string text = route;
        HandleTypeStruct2 handle{};
        handle.hType = 1;
        handle.pad1.pszRoute = text.data();
        if (auto rc = NVS_Program(Host::step, reinterpret_cast<intptr_t>(&host), 0, script.c_str()))
            return rc;
        std::uint16_t chunk = 0;
        if (auto rc = NVS_Update(&handle, instance, 2, 1, "image.bin", static_cast<std::uint32_t>(image.size()), 0, 30,
                                 &chunk))
            return rc;
        EXPECT_EQ(chunk, 242);
        // Steps by the block size that Update gave. The last block may be shorter: 486 bytes go
        // out as 242, 242 and 2.
        for (std::size_t at = 0; at < image.size(); at += chunk) {
            const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, image.size() - at));
            if (auto rc = NVS_Transfer(&handle, instance, static_cast<std::uint32_t>(at), image.data() + at, length))
                return rc;
        }
        return NVS_Reset(&handle);
    }

    Host host;
    // Declared before the peer, which is given a pointer to it: members are destroyed in reverse
    // order, so the peer goes first.
    Mintrel controller;
    sim::Df1Peer peer;
    std::filesystem::path script;
};

TEST(NimbrelDriver, ReportErrorFollowsTheTableRow)
{
    Rig rig;
    // DTL_C_CONNECT 46: an invalid route, told to nobody.
    EXPECT_EQ(theDriver().ReportError(46, 0, kContextConnect, 4), 4u);
    EXPECT_TRUE(rig.host.events.empty());
    EXPECT_TRUE(rig.host.boxes.empty());
    // 47: two events, then the box with the library's text of the code appended.
    EXPECT_EQ(theDriver().ReportError(47, 0, kContextConnect, 64), 3u);
    const std::string text = "A connection was already established with the device, reconnection is not necessary."
                             "\r\n";
    ASSERT_EQ(rig.host.events.size(), 2u);
    EXPECT_EQ(rig.host.events[0].code, 64u);
    EXPECT_EQ(rig.host.events[0].status, 2u);
    EXPECT_EQ(rig.host.events[0].text.substr(0, text.size()), text);
    EXPECT_GT(rig.host.events[0].text.size(), text.size());
    EXPECT_EQ(rig.host.events[1].text, "Error Code: 47 Extended Error Code: 0 Context: 3");
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].text, rig.host.events[0].text);
    EXPECT_EQ(rig.host.boxes[0].caption, "Nimbrel");
    EXPECT_EQ(rig.host.boxes[0].style, 0x30u);
    EXPECT_EQ(rig.host.boxes[0].help, findError(3, 47, 0).stringId);
}

TEST(NimbrelDriver, InitialiseAcceptsALibraryAlreadyInitialised)
{
    // The test holds the library too, so it stays loaded and initialised across the driver's
    // own initialisation: DTL_INIT answers 39, which is no error.
    dynlib::Library library;
    ASSERT_TRUE(library.load(kv::testing::buildBinFolder() / "WZDF1F32.so")) << library.error();
    auto init = library.symbol<decltype(&::DTL_INIT)>("DTL_INIT");
    auto uninit = library.symbol<decltype(&::DTL_UNINIT)>("DTL_UNINIT");
    ASSERT_EQ(init(0), 0);
    {
        // The inner scope ends the driver's use of the library before the test's own uninit below,
        // so each init is paired.
        Rig rig;
        EXPECT_TRUE(rig.host.events.empty());
        InfoLists lists;
        EXPECT_EQ(rig.identify("2 1", lists), 0u);
    }
    uninit(0);
}

TEST(NimbrelDriver, IdentifyDecodesTheController)
{
    // One controller and all that Identify should make of it: lines, status, identity, events, and
    // the commands the controller saw, in order.
    struct Row {
        const char* name;
        sim::MintrelConfig config;
        std::vector<std::string> lines;
        // 3 when the identity was read and matched a known model, 1 when it was read but no model
        // is known.
        std::uint32_t status;
        std::uint16_t vendor, type, code;
        std::vector<std::string> events;
        std::vector<Command> commands;
    };
    sim::MintrelConfig c1;
    c1.catalog = "MT-C1";
    sim::MintrelConfig frnInReply;
    frnInReply.catalog = "MT-B1";
    // The FRN 3.2 comes in the identify reply itself, so the driver has no need of the status file
    // and the row expects a single command.
    frnInReply.frnInIdentify = true;
    frnInReply.frnMajor = 3;
    frnInReply.frnMinor = 2;
    sim::MintrelConfig unknown;
    unknown.catalog = "XY-99";
    sim::MintrelConfig noOs;
    noOs.noOsLines = true;
    sim::MintrelConfig shortReply;
    // Too short for a catalog: the call still succeeds, with two "N/A" lines and no identity.
    shortReply.identifyLength = 20;
    // The identity event shows the row's numbers in hex: type 14 is 0x000E and code 39 is 0x0027.
    const Row rows[] = {
        {"MT-A1: status file read",
         {},
         {"1.10", "N/A", "Mintrel Alto", "Processor Unit", "Catalog #: MT-A1", "OS: 501", "FRN #: 1.10"},
         3, 1, 14, 39,
         {"Current OS version: 1.10", "VID=0x0001, PT=0x000E, PC=0x0027"},
         {Command::Identify, Command::StatusFile}},
        {"MT-C1: hardware address as line 1",
         c1,
         {"1.10", "0000BC1A2B3C", "Mintrel Cento", "Processor Unit", "Catalog #: MT-C1", "OS: 501", "FRN #: 1.10"},
         3, 1, 12, 185,
         {"Current OS version: 1.10", "VID=0x0001, PT=0x000C, PC=0x00B9"},
         {Command::Identify, Command::HardwareAddress, Command::StatusFile}},
        {"'T' flag: the FRN from the identify reply, nothing more read",
         frnInReply,
         {"3.2", "N/A", "Mintrel Basso", "Processor Unit", "Catalog #: MT-B1     T", "FRN #: 3.2"},
         3, 1, 14, 46,
         {"Current OS version: 3.2", "VID=0x0001, PT=0x000E, PC=0x002E"},
         {Command::Identify}},
        {"unknown catalog: no identity",
         unknown,
         {"1.10", "N/A", "Unknown", "Processor Unit", "Catalog #: XY-99", "OS: 501", "FRN #: 1.10"},
         1, 0, 0, 0,
         {"Current OS version: 1.10", "VID=0x0000, PT=0x0000, PC=0x0000"},
         {Command::Identify, Command::StatusFile}},
        {"newline and 0: no OS lines",
         noOs,
         {"N/A", "N/A", "Mintrel Alto", "Processor Unit", "Catalog #: MT-A1"},
         3, 1, 14, 39,
         {"VID=0x0001, PT=0x000E, PC=0x0027"},
         {Command::Identify}},
        {"short reply: two lines",
         shortReply,
         {"N/A", "N/A"},
         1, 0, 0, 0,
         {"VID=0x0000, PT=0x0000, PC=0x0000"},
         {Command::Identify}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(row.config);
        InfoLists lists;
        ASSERT_EQ(rig.identify("2 1", lists), 0u);
        std::vector<std::string> lines = lists.text();
        // Trailing blanks are not compared. A line of blanks alone becomes empty, because
        // find_last_not_of gives npos and npos + 1 is 0.
        for (std::string& l : lines)
            l.erase(l.find_last_not_of(' ') + 1);
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(lists.status, row.status);
        // The driver sets the count to 6 only with a known model; otherwise the 0 from InfoLists
        // stands.
        EXPECT_EQ(lists.slotCount, row.status == 3 ? 6 : 0);
        EXPECT_EQ(lists.u16(0), row.vendor);
        EXPECT_EQ(lists.u16(1), row.type);
        EXPECT_EQ(lists.u16(2), row.code);
        std::vector<std::string> events;
        for (const Host::Event& e : rig.host.events) {
            EXPECT_EQ(e.code, 4u);
            EXPECT_EQ(e.status, 0u);
            events.push_back(e.text);
        }
        EXPECT_EQ(events, row.events);
        // Also fixes the order: the hardware address is read before the status file, and nothing
        // more is read when the reply is enough.
        EXPECT_EQ(rig.controller.received(), row.commands);
        EXPECT_TRUE(rig.host.boxes.empty());
    }
}

TEST(NimbrelDriver, RoutesThatDoNotParseAreRefusedBeforeAnythingIsSent)
{
    Rig rig;
    // Each breaks a different rule: no text, port 0, a port that is no number, speed index 3, no
    // speed index, a speed index that is no number.
    for (const char* route : {"", "0 1", "x 1", "2 3", "2", "2 y"}) {
        SCOPED_TRACE(route);
        rig.host.clear();
        InfoLists lists;
        EXPECT_EQ(rig.identify(route, lists), 3u);
        // The image has an even size and the script is valid, so only the route can be the cause.
        EXPECT_EQ(rig.update(route, Bytes(484, 1)), 3u);
        // Each refusal gives two events and a box: events 0 and 1 come from Identify with code 4,
        // events 2 and 3 from Update with code 64.
        ASSERT_EQ(rig.host.boxes.size(), 2u);
        EXPECT_EQ(rig.host.boxes[0].text, "Invalid parameter received from the user interface.");
        EXPECT_EQ(rig.host.events[1].text, "Error Code: 3 Extended Error Code: 0 Context: 1");
        EXPECT_EQ(rig.host.events[0].code, 4u);
        EXPECT_EQ(rig.host.events[2].code, 64u);
    }
    EXPECT_TRUE(rig.controller.received().empty());
    // The peer's transcript is empty too, so the refusal comes before any exchange on the line.
    EXPECT_TRUE(rig.peer.transcript().empty());
}

TEST(NimbrelDriver, UpdateAtEachSpeedArrivesByteForByte)
{
    struct Row {
        const char* route;
        std::size_t size;
        // The rates the controller ran at, in order. It starts at 19200 and is back there after
        // the reset, so a row with another speed lists three.
        std::vector<std::uint32_t> rates;
    };
    // 256 KiB is 262144 bytes, 1083 full blocks and one of 58 bytes; 4840 is exactly 20 full
    // blocks. Both a short and a full last block are covered.
    const Row rows[] = {
        {"2 1", 256 * 1024, {19200}},
        {"2 2", 256 * 1024, {19200, 38400, 19200}},
        {"2 0", 4840, {19200, 9600, 19200}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.route);
        sim::MintrelConfig config;
        // The controller reports FRN 2.1 after the update, which lets the last check tell the new
        // firmware from the old 1.10.
        config.frnAfterUpdate = {{2, 1}};
        Rig rig(config);
        InfoLists before;
        ASSERT_EQ(rig.identify(row.route, before), 0u);
        const Bytes image = randomImage(row.size);
        ASSERT_EQ(rig.update(row.route, image), 0u) << (rig.host.events.empty() ? "" : rig.host.events[0].text);
        EXPECT_EQ(rig.controller.segment("$OP SYS"), image);
        EXPECT_EQ(rig.controller.rates(), row.rates);
        EXPECT_EQ(rig.controller.resets(), 1);
        EXPECT_EQ(theDriver().SpeedIndex(), row.route[2] - '0');
        // The question for the Alto before the download, and no failure.
        ASSERT_EQ(rig.host.boxes.size(), 1u);
        EXPECT_EQ(rig.host.boxes[0].help, kQuestionDualCore);
        EXPECT_EQ(rig.host.boxes[0].style, 0x34u);
        for (const Host::Event& e : rig.host.events)
            EXPECT_NE(e.status, 2u) << e.text;
        const std::size_t blocks = (row.size + 241) / 242;
        EXPECT_TRUE(rig.host.hasProgress("Transmitting OS update command."));
        EXPECT_TRUE(rig.host.hasProgress("Transmitting OS Chunk 1 of " + std::to_string(blocks)));
        // The block count equals the total after the last block, so Reset reports 100 percent.
        EXPECT_EQ(rig.host.progress.back(),
                  std::make_pair(100u, std::string("Update complete. Please verify this new firmware update before "
                                                   "using the target device in its intended application.")));
        // Back at 19200 baud: the controller answers the identification with its new FRN.
        InfoLists after;
        ASSERT_EQ(rig.identify(row.route, after), 0u);
        EXPECT_STREQ(after.lines[0], "2.1");
    }
}

TEST(NimbrelDriver, SegmentsByInstanceAndOddSizes)
{
    Rig rig;
    InfoLists lists;
    ASSERT_EQ(rig.identify("2 1", lists), 0u);
    // 486 bytes: blocks of 242, 242 and 2 bytes into the test monitor.
    const Bytes image = randomImage(486);
    ASSERT_EQ(rig.update("2 1", image, 2), 0u);
    EXPECT_EQ(rig.controller.segment("$TSTMON"), image);
    EXPECT_TRUE(rig.host.hasProgress("Transmitting Test Monitor Chunk 3 of 3"));
    EXPECT_TRUE(rig.host.boxes.empty()) << "no question for other segments";

    // 485 bytes: refused before the download starts.
    const auto before = rig.controller.received().size();
    rig.host.clear();
    // Instance 3 exists, so the odd size alone is the cause.
    EXPECT_EQ(rig.update("2 1", randomImage(485), 3), 3u);
    EXPECT_EQ(rig.controller.received().size(), before);
    ASSERT_EQ(rig.host.events.size(), 2u);
    EXPECT_EQ(rig.host.events[0].code, 64u);
    EXPECT_EQ(rig.host.events[1].text, "Error Code: 3 Extended Error Code: 0 Context: 1");
    // An instance without a segment, likewise.
    EXPECT_EQ(rig.update("2 1", image, 4), 3u);
    EXPECT_EQ(rig.controller.received().size(), before);

    // A 1-byte block, and a block beyond the counted ones, are refused.
    std::string route = "2 1";
    HandleTypeStruct2 handle{};
    handle.hType = 1;
    handle.pad1.pszRoute = route.data();
    std::uint16_t chunk = 0;
    // 484 bytes count as two blocks, so the 1-byte block below is refused for its odd length and
    // not for its number.
    ASSERT_EQ(NVS_Update(&handle, 3, 1, 1, "x", 484, 0, 30, &chunk), 0u);
    rig.host.clear();
    EXPECT_EQ(NVS_Transfer(&handle, 3, 0, image.data(), 1), 3u);
    EXPECT_EQ(rig.host.events.at(0).code, 128u);
    // The refusal disconnected the driver. This Update connects again and starts a new count of
    // one block, which the second Transfer exceeds.
    ASSERT_EQ(NVS_Update(&handle, 3, 1, 1, "x", 242, 0, 30, &chunk), 0u);
    EXPECT_EQ(NVS_Transfer(&handle, 3, 0, image.data(), 242), 0u);
    EXPECT_EQ(NVS_Transfer(&handle, 3, 242, image.data(), 242), 3u);
    EXPECT_EQ(rig.controller.segment("$HTMLFL"), Bytes(image.begin(), image.begin() + 242));
}

TEST(NimbrelDriver, QuestionAnsweredNoEndsTheUpdateDisconnected)
{
    struct Row {
        const char* catalog;
        std::uint32_t question;
    };
    // Two catalogs for the two questions: the MT-C1 has one of its own, the MT-B2 shares the other
    // with further models.
    for (const Row row : {Row{"MT-C1", kQuestionDualCoreAndMemoryModule}, Row{"MT-B2", kQuestionDualCore}}) {
        SCOPED_TRACE(row.catalog);
        sim::MintrelConfig config;
        config.catalog = row.catalog;
        Rig rig(config);
        InfoLists lists;
        ASSERT_EQ(rig.identify("2 1", lists), 0u);
        rig.host.answer = NVS_IDNO;
        EXPECT_EQ(rig.update("2 1", Bytes(484, 5)), 3u);
        ASSERT_EQ(rig.host.boxes.size(), 1u);
        EXPECT_EQ(rig.host.boxes[0].text, loadString(row.question));
        EXPECT_EQ(rig.host.boxes[0].caption, "Nimbrel");
        EXPECT_EQ(rig.host.boxes[0].style, 0x34u);
        EXPECT_EQ(rig.host.boxes[0].help, row.question);
        // The question comes before the start command, so a No must leave no trace of a download
        // at the controller.
        const auto received = rig.controller.received();
        EXPECT_EQ(std::count(received.begin(), received.end(), Command::StartDownload), 0);
        // Disconnected: the next identification connects again.
        ASSERT_EQ(rig.identify("2 1", lists), 0u);
    }
}

TEST(NimbrelDriver, ControllerFaultsGoThroughTheErrorTable)
{
    // A controller command made to fail, and the places where the failure must show: text, event
    // code, last progress text and numbers.
    struct Row {
        const char* name;
        Command command;
        std::uint8_t sts, ext;
        std::string text;
        std::uint32_t event;
        std::string progress;
        std::string detail;
    };
    // The extended codes follow the status bytes. With sts 0xF0 the code is 0x200 plus ext, so
    // 0x0B gives 523; in the other rows it is 0x100 plus sts, so 0x10 gives 272 and 0x20 gives
    // 288.
    const Row rows[] = {
        {"start download in the wrong state", Command::StartDownload, 0xF0, 0x0B,
         "Command ignored, controller is not in the correct state.", 64, "Unable to start the OS update.",
         "Error Code: 24 Extended Error Code: 523 Context: 4"},
        {"corrupt block", Command::WriteBlock, 0xF0, 0x0E,
         "The download received is corrupted or incompatible with controller.", 128, "Error occurred during transfer",
         "Error Code: 24 Extended Error Code: 526 Context: 4"},
        {"speed change refused", Command::ChangeSpeed, 0xF0, 0x12, "Invalid parameter in command.", 64,
         "Unable to change the baud rate on the controller", "Error Code: 24 Extended Error Code: 530 Context: 4"},
        {"reset refused", Command::EndDownload, 0x10, 0, "Illegal command format.", 256,
         "Error encountered reseting device", "Error Code: 24 Extended Error Code: 272 Context: 4"},
        {"program locked", Command::WriteBlock, 0xF0, 0x1B, "Another process has the program locked.", 128,
         "Error occurred during transfer", "Error Code: 24 Extended Error Code: 539 Context: 4"},
        {"unlisted status: default row", Command::WriteBlock, 0x20, 0, "Unknown error occured.", 128,
         "Error occurred during transfer", "Error Code: 24 Extended Error Code: 288 Context: 4"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        InfoLists lists;
        // Speed index 2 is needed for the ChangeSpeed row: at 19200 the driver sends no speed
        // command.
        ASSERT_EQ(rig.identify("2 2", lists), 0u);
        // Set after the identification, so that only the update meets the fault; the host's record
        // is cleared below for the same reason.
        rig.controller.fail(row.command, row.sts, row.ext);
        rig.host.answer = NVS_IDYES;
        rig.host.clear();
        // Ten full blocks. The first failing call ends the update, so the two events of a single
        // report are expected.
        EXPECT_EQ(rig.update("2 2", Bytes(2420, 3)), 3u);
        ASSERT_EQ(rig.host.events.size(), 2u);
        EXPECT_EQ(rig.host.events[0].text.substr(0, row.text.size()), row.text);
        EXPECT_EQ(rig.host.events[0].code, row.event);
        EXPECT_EQ(rig.host.events[1].text, row.detail);
        EXPECT_EQ(rig.host.boxes.back().text, rig.host.events[0].text);
        EXPECT_EQ(rig.host.progress.back().second, row.progress);
        // The driver has disconnected: an identification connects again, at 19200 baud
        // unless the fault came after the speed change.
        if (row.command == Command::StartDownload || row.command == Command::ChangeSpeed) {
            EXPECT_EQ(rig.identify("2 2", lists), 0u);
        }
    }
}

// The serial line goes away during the transfer (the far end of the pseudo-terminal
// closes, as an unplugged adapter does): the user is told that the connection to the
// device was lost, not that the port is in use.
TEST(NimbrelDriver, ALineLostDuringTheTransferSaysTheConnectionWasLost)
{
    Rig rig;
    InfoLists lists;
    ASSERT_EQ(rig.identify("2 1", lists), 0u);
    rig.host.clear();
    std::string route = "2 1";
    HandleTypeStruct2 handle{};
    handle.hType = 1;
    handle.pad1.pszRoute = route.data();
    // Six blocks, of which three go through before the line is cut and the fourth meets the loss.
    const Bytes image = randomImage(242 * 6);
    std::uint16_t chunk = 0;
    ASSERT_EQ(NVS_Program(Host::step, rig.host.context(), 0, rig.script.c_str()), 0u);
    ASSERT_EQ(NVS_Update(&handle, 1, 2, 1, "image.bin", static_cast<std::uint32_t>(image.size()), 0, 30, &chunk), 0u);
    for (std::uint32_t at = 0; at < 3 * 242u; at += chunk)
        ASSERT_EQ(NVS_Transfer(&handle, 1, at, image.data() + at, chunk), 0u);
    // The Rig's destructor calls stop() again, so the peer has to accept a second stop.
    rig.peer.stop();
    EXPECT_EQ(NVS_Transfer(&handle, 1, 3 * 242, image.data() + 3 * 242, chunk), 3u);

    // The table's text, then a line break, then the library's own text for code 24.
    const std::string text = "The connection to the device was lost.\r\nDTL_E_FAIL - I/O completed with errors";
    ASSERT_EQ(rig.host.events.size(), 2u);
    EXPECT_EQ(rig.host.events[0].code, 128u);
    EXPECT_EQ(rig.host.events[0].text, text);
    EXPECT_EQ(rig.host.events[1].text, "Error Code: 24 Extended Error Code: 65 Context: 4");
    ASSERT_FALSE(rig.host.boxes.empty());
    EXPECT_EQ(rig.host.boxes.back().text, text);
    EXPECT_EQ(rig.host.progress.back().second, "Error occurred during transfer");
}

TEST(NimbrelDriver, ResetWaitsForAnEcho)
{
    struct Row {
        int unanswered;
        std::uint32_t result;
    };
    // With 3 unanswered the fourth echo succeeds; with 60 the driver uses up all its tries and
    // returns 3.
    for (const Row row : {Row{3, 0}, Row{60, 3}}) {
        SCOPED_TRACE(row.unanswered);
        Rig rig;
        InfoLists lists;
        ASSERT_EQ(rig.identify("2 1", lists), 0u);
        rig.controller.restartEchoes(row.unanswered);
        EXPECT_EQ(rig.update("2 1", Bytes(484, 9)), row.result);
        // One echo more than the unanswered ones, but at most the driver's limit: 3 gives 4, and
        // 60 gives 60 rather than 61.
        const int echoes = std::min(row.unanswered + 1, 60);
        // The last echo may still be on the line when the driver gives up on it.
        EXPECT_TRUE(rig.controller.waitForReceived(Command::Echo, echoes, 10s));
        const auto received = rig.controller.received();
        // The exact count also shows that the driver stops at the first answer.
        EXPECT_EQ(std::count(received.begin(), received.end(), Command::Echo), echoes);
    }
}

TEST(NimbrelDriver, ProgramNeedsTheFirstTransferDelay)
{
    Rig rig;
    // First no such key at all, then a value that does not start with a digit.
    for (const char* text : {"[Device]\nNewRevision=2.1\n", "HeaderTransferDelay=soon\n"}) {
        SCOPED_TRACE(text);
        rig.host.clear();
        // The temporary stream is closed at the end of the statement, so the new text is in the
        // file before Program reads it.
        std::ofstream(rig.script) << text;
        // The progress context can be 0 here, because Program stores the callback without calling
        // it.
        EXPECT_EQ(NVS_Program(Host::step, 0, 0, rig.script.c_str()), 3u);
        ASSERT_EQ(rig.host.events.size(), 2u);
        EXPECT_EQ(rig.host.events[0].code, 32u);
        EXPECT_EQ(rig.host.events[0].text, "Unable to find first transfer delay value in script file.");
    }
}

TEST(NimbrelDriver, ServicesNotOffered)
{
    // No Rig is built: these entry points answer 2 without an initialised driver.
    EXPECT_EQ(NVS_Validate(), 2u);
    EXPECT_EQ(NVS_Connect("2 1", 0), 2u);
    EXPECT_EQ(NVS_Disconnect(nullptr), 2u);
}

}  // namespace
}  // namespace kv::nimbrel
