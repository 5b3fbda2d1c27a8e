// The driver's entry points (compiled into this program) against the simulated controller
// on a pseudo-terminal that COM2 leads to: identify, the checks of NVS_Program, a full
// update in segments, the reset, and the error reports.
#include "drivers/vantor/ScriptValues.h"
#include "drivers/vantor/VantorDriver.h"
#include "drivers/vantor/tests/VantorRig.h"

#include "common/product/InternalMode.h"
#include "platform/testing/Files.h"
#include "platform/ui/ScriptedPromptService.h"
#include "simulators/df1peer/VantorController.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kv::vantor::testing {
namespace {

using namespace std::chrono_literals;
using sim::VantorConfig;
using sim::VantorController;

// Script of the successful updates: the driver compares Identity1's vendor 1, product type 14 and
// product code 81 (0x51) with the identified controller. LastTransferDelay=2 becomes the two 1000
// ms waits that FullUpdateInSegments sees at the reset. The text ends in a newline, so that a test
// can append another section to it.
constexpr const char* kScript = R"([Device]
NumberUpdates=1
Identity1=1,14,81,2,1,VAN-1
NewRevision=C/C
[Update1]
MicroProcessor=1
LastTransferDelay=2
)";

// Calls the NVS_ entry points in sequence: initialize(), controller(), identify(), program(),
// update(). Later helpers rely on what earlier ones left behind: identify() fills `handle`, and
// update() passes that same handle on. The read slice, the speed index and the prompt service
// belong to the process, not to the fixture, which is why TearDown has to put them back.
class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slice applies to ports opened afterwards, so it is shortened before a test can make
        // the driver open one.
        CVantorDevice::setReadSlice(40ms);
        CVantorDevice::setSpeedIndex(kLoadSpeedIndex);
        setPromptService(prompts);
        folder = std::filesystem::path(std::getenv("HOME")) / "scripts";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // Null brings back the GUI program's service. The speed index is reset as well, because a
        // speed found by one test would otherwise be the starting point of the next.
        setPromptService(nullptr);
        CVantorDevice::setReadSlice(250ms);
        CVantorDevice::setSpeedIndex(kLoadSpeedIndex);
    }

    // Presets both outputs to 99, a value that no test expects, so that the 64 and the 0 checked
    // later must have been written by NVS_Initialize. A test has to write the device table first,
    // unless it is about the import of the registration file.
    std::uint32_t initialize()
    {
        mask = reserved = 99;
        return NVS_Initialize(Host::box, host.context(), Host::event, host.context(), &mask, 0, &reserved, nullptr);
    }
    // Replaces the simulated controller and points COM2 at the new pseudo-terminal. The returned
    // reference dies with the next call, and a test that calls this again must also identify
    // again. The speed index goes back to 2400 baud, so that the search does not profit from the
    // speed of the previous controller.
    VantorController& controller(VantorConfig config = {})
    {
        config.pace = false;
        sim = std::make_unique<VantorController>(config);
        EXPECT_TRUE(sim->start());
        mapCom(2, sim->slavePath());
        CVantorDevice::setSpeedIndex(kLoadSpeedIndex);
        return *sim;
    }
    // Identifies over `route`, where null stands for a handle without a route. The output pointers
    // are set up again on each call and the text lines are cleared, so that a string checked
    // afterwards comes from this call.
    std::uint32_t identify(const char* route = "COM2")
    {
        for (std::size_t i = 0; i < info.size(); ++i)
            info[i] = slots[i].data();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            text[i].fill(0);
            lines[i] = text[i].data();
        }
        slotCount = lineCount = 0;
        status = 0;
        // The handle keeps a raw pointer to the route and is used again by NVS_Update,
        // NVS_Transfer and NVS_Reset, so the characters live in a member instead of a local
        // string.
        route_ = route ? route : "";
        handle = {};
        handle.hType = 1;
        handle.pad1.pszRoute = route ? route_.data() : nullptr;
        return NVS_Identify(&handle, info.data(), &slotCount, lines.data(), &lineCount, &status);
    }
    // Writes the script under one fixed name, replacing the previous one. The temporary stream is
    // closed at the end of its statement, so the file is complete before its path is returned. The
    // folder matters too: zmt_num.bin is expected next to the script.
    std::string writeScript(const std::string& content)
    {
        const auto path = folder / "van.nvs";
        std::ofstream(path) << content;
        return path.string();
    }
    std::uint32_t program(const std::string& content = kScript)
    {
        // The path string is a temporary that lasts until NVS_Program returns; the pointer is good
        // for the duration of the call and no longer.
        return NVS_Program(Host::step, host.context(), 0, writeScript(content).c_str());
    }
    // NVS_Update and the blocks of the image, as the update control sends them.
    std::uint32_t update(const Bytes& image, std::uint32_t start)
    {
        std::uint16_t chunk = 0;
        if (const auto r = NVS_Update(&handle, 1, 0, 0, "", static_cast<std::uint32_t>(image.size()), start, 30, &chunk))
            return r;
        EXPECT_EQ(chunk, 236);
        // Offsets count from the start of the image, not from the flash address: an update to
        // 0x8000 also begins with offset 0. An image of 5764 bytes gives 24 blocks of 236 and a
        // last one of 100 at offset 5664. The first nonzero result ends the transfer and is handed
        // to the test.
        for (std::uint32_t offset = 0; offset < image.size(); offset += chunk) {
            const auto n = std::min<std::uint32_t>(chunk, static_cast<std::uint32_t>(image.size()) - offset);
            if (const auto r = NVS_Transfer(&handle, 1, offset, image.data() + offset, n))
                return r;
        }
        return 0;
    }
    // The last report: box headline id and the event's detail.
    std::pair<std::uint32_t, std::string> lastReport()
    {
        // Without a box or without an event there is nothing to compare, and {0, ""} matches no
        // expected report. Otherwise the caption, the style, the event code and the status are
        // checked here, so that tests compare just the headline id and the detail.
        if (host.boxes.empty() || host.events.empty())
            return {0, ""};
        EXPECT_EQ(host.boxes.back().caption, "TK_Vantor.DLL");
        EXPECT_EQ(host.boxes.back().style, 0x10u);
        EXPECT_EQ(host.events.back().code, 0u);
        EXPECT_EQ(host.events.back().status, 2u);
        return {host.boxes.back().help, host.events.back().text};
    }
    // Picks the flash requests with the given function out of the simulator's log, in the order
    // received: 0x01 erases, 0x02 programs. The log covers the controller's whole life, so a test
    // with two updates also gets the requests of the first.
    std::vector<VantorController::Request> flashRequests(std::uint8_t function) const
    {
        std::vector<VantorController::Request> out;
        for (const auto& r : sim->requests())
            if (r.cmd == 0x0F && r.data.size() > 1 && r.data[0] == 0x93 && r.data[1] == function)
                out.push_back(r);
        return out;
    }

    Host host;
    RecordingWaits waits;
    std::shared_ptr<ui::ScriptedPromptService> prompts = std::make_shared<ui::ScriptedPromptService>();
    std::unique_ptr<VantorController> sim;
    std::filesystem::path folder;
    std::uint32_t mask = 0, reserved = 0;
    HandleTypeStruct2 handle{};
    std::string route_;
    std::array<std::array<std::uint8_t, 50>, 159> slots{};
    std::array<std::uint8_t*, 159> info{};
    std::array<std::array<char, 50>, 50> text{};
    std::array<char*, 50> lines{};
    std::int32_t slotCount = 0, lineCount = 0;
    std::uint32_t status = 0;
};

// Reads four bytes from `at`, low byte first; the caller makes sure that they exist. 84 16 00 00
// gives 0x1684, which is 5764.
std::uint32_t le32(const Bytes& b, std::size_t at)
{
    // The top byte is widened to unsigned before the shift, as a value of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Pins the codes made from "series/revision.subrevision". The series letter counts in steps of 32
// from A = 0, so C is 64 and G is 192, and H is refused. Revisions run from A = 0 to Z = 25 and go
// on with doubled letters, AA = 26 to ZZ = 51, which is why "AD" is refused. A subrevision that is
// left out gives 0, but a written ".0" is an error.
TEST(VantorScript, NewRevisionCodes)
{
    struct Row {
        const char* text;
        int series, revision, subrevision;  // -1: refused
        const char* error;
    };
    const Row rows[] = {
        {"C/AA.3", 64, 26, 3, ""},
        {"c/aa", 64, 26, 0, ""},
        {"C/b.7", 64, 1, 7, ""},
        {"A/A", 0, 0, 0, ""},
        {"G/zZ", 192, 51, 0, ""},
        {"C/AD", -1, 0, 0, "Error reading script file: invalid NewRevision value, revision."},
        {"C/ABC", -1, 0, 0, "Error reading script file: invalid NewRevision value, revision."},
        {"C/1", -1, 0, 0, "Error reading script file: invalid NewRevision value, revision."},
        {"H/A", -1, 0, 0, "Error reading script file: invalid NewRevision value, series."},
        {"CC/A", -1, 0, 0, "Error reading script file: invalid NewRevision value, series."},
        {"C/A.8", -1, 0, 0, "Error reading script file: invalid NewRevision value, subrevision."},
        {"C/A.0", -1, 0, 0, "Error reading script file: invalid NewRevision value, subrevision."},
        {"C/A.", -1, 0, 0, "Error reading script file: invalid NewRevision value, subrevision."},
        {"C", -1, 0, 0, "Error reading script file: invalid NewRevision value."},
        {"C/", -1, 0, 0, "Error reading script file: invalid NewRevision value."},
    };
    for (const Row& row : rows) {
        const RevisionParse parsed = parseNewRevision(row.text);
        if (row.series < 0) {
            // The alternative is asserted before std::get, which would throw on the wrong one and
            // hide which text failed.
            ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << row.text;
            EXPECT_EQ(std::get<std::string>(parsed), row.error) << row.text;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<RevisionCodes>(parsed)) << row.text;
        const auto codes = std::get<RevisionCodes>(parsed);
        EXPECT_EQ(codes.series, row.series) << row.text;
        EXPECT_EQ(codes.revision, row.revision) << row.text;
        EXPECT_EQ(codes.subrevision, row.subrevision) << row.text;
    }
}

// The file holds the serial number and its two's complement, then four zero bytes. Each 32-bit
// value is stored high half first, but low byte first within the half: 0x12345678 becomes 34 12 78
// 56.
TEST(VantorScript, SerialFileBytes)
{
    // s = 0x12345678, -s = 0xEDCBA988
    EXPECT_EQ(serialFileBytes(0x12345678),
              (std::array<std::uint8_t, 12>{0x34, 0x12, 0x78, 0x56, 0xCB, 0xED, 0x88, 0xA9, 0, 0, 0, 0}));
    // Zero is its own negative, so the whole array is zero.
    EXPECT_EQ(serialFileBytes(0), (std::array<std::uint8_t, 12>{}));
}

TEST_F(Driver, InitializeImportsTheRegistrationFileWhenTheTableIsIncomplete)
{
    // No table has been written at this point, so the four entries counted below come from the
    // import.
    EXPECT_EQ(initialize(), 0u);
    EXPECT_EQ(mask, 64u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_TRUE(host.boxes.empty());
    // A second device object reads the registry itself, which checks what was stored there and not
    // what the driver holds in memory.
    CVantorDevice device;
    ASSERT_TRUE(device.LoadDeviceTable());
    EXPECT_EQ(device.table().size(), 4u);

    // An entry that the file does not repair stays incomplete.
    writeEntry("VAN-9", {0x01, 0, 0}, 1, 14, 0x59, 0);
    // Removes one value from an entry that was complete a moment ago. The import runs again but
    // does not supply this entry, so NVS_Initialize has to fail with 3.
    registry::Key key;
    ASSERT_EQ(registry::Key::open(registry::Hive::LocalMachine, std::string(kDeviceTableKey) + "\\VAN-9", key), 0);
    key.deleteValue("ProdCode");
    EXPECT_EQ(initialize(), 3u);
    EXPECT_EQ(lastReport(), (std::pair<std::uint32_t, std::string>{159, "Registry for TK_Vantor.DLL appears corrupt."}));
    EXPECT_EQ(host.boxes.back().text, "Registry for TK_Vantor.DLL appears corrupt.");
}

// `count` works in both directions: 0 on entry asks for the port names and comes back as 4, while
// 1024 comes back unchanged and the list stays untouched. Manual entry is allowed in both cases.
TEST_F(Driver, AddressOffersFourPortsOnlyIntoAnEmptyList)
{
    std::vector<std::array<char, NVS_ADDRESS_PATH_SIZE>> storage(NVS_ADDRESS_PATHS);
    std::vector<char*> list;
    for (auto& s : storage)
        list.push_back(s.data());
    for (int length : {0, 1024}) {
        // Clears the names left by the first pass; otherwise "COM1" would still be there when the
        // second pass checks that nothing was written.
        for (auto& s : storage)
            s[0] = 0;
        std::int32_t count = length;
        std::uint8_t manual = 0;
        EXPECT_EQ(NVS_Address(list.data(), &count, &manual), 0u);
        EXPECT_EQ(manual, 1);
        if (length == 0) {
            EXPECT_EQ(count, 4);
            EXPECT_STREQ(list[0], "COM1");
            EXPECT_STREQ(list[3], "COM4");
        } else {
            EXPECT_EQ(count, 1024);
            EXPECT_STREQ(list[0], "");
        }
    }
}

TEST_F(Driver, IdentifyFindsTheControllerAndFillsTheLists)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    // The search starts at index 4 (2400 baud), so a controller at 9600 is not met at the first
    // try; index 2 afterwards shows that the speed was found and remembered.
    controller({.speed = 9600});
    ASSERT_EQ(identify(), 0u);
    EXPECT_EQ(status, 7u);
    EXPECT_EQ(slotCount, 5);
    EXPECT_STREQ(lines[0], "C/B");
    EXPECT_STREQ(lines[2], "VAN-1");
    EXPECT_EQ(CVantorDevice::speedIndex(), 2);
    EXPECT_TRUE(host.boxes.empty());
}

// A bad port name and a silent line both return 3 with headline 152 and differ in the detail text.
// A controller that answers but is not in the table returns 4 with headline 153.
TEST_F(Driver, IdentifyFailures)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    struct Row {
        const char* name;
        const char* route;
        bool line;       // a line that nobody answers
        bool unknown;    // a controller that is not in the table
        std::uint32_t result, headline;
        std::string detail;
    };
    const Row rows[] = {
        {"COM0", "COM0", false, false, 3, 152, "Port \"COM0\" is not a serial port name (COM1, COM2, ...)."},
        {"device path", "/dev/null", false, false, 3, 152,
         "Port \"/dev/null\" is not a serial port name (COM1, COM2, ...)."},
        {"letters after COM", "COMX", false, false, 3, 152,
         "Port \"COMX\" is not a serial port name (COM1, COM2, ...)."},
        {"no route", nullptr, false, false, 3, 152, "Port \"\" is not a serial port name (COM1, COM2, ...)."},
        {"nobody answers", "COM3", true, false, 3, 152, "Target device did not respond on that port."},
        {"unknown controller", "COM2", false, true, 4, 153,
         "Target device is not recognized as a Vantor type flash updateable device."},
    };
    for (const Row& row : rows) {
        // The line lives for one row, so COM3 exists while its row runs and is closed before the
        // next one.
        std::unique_ptr<ScriptedLine> line;
        if (row.line)
            line = std::make_unique<ScriptedLine>(3);
        if (row.unknown)
            controller({.runId = {0x77}});
        EXPECT_EQ(identify(row.route), row.result) << row.name;
        EXPECT_EQ(lastReport(), (std::pair<std::uint32_t, std::string>{row.headline, row.detail})) << row.name;
    }
}

// Each script is sound up to the one check it is meant to fail. The Identity1 values are compared
// with the controller identified just before, so identify() has to succeed first.
TEST_F(Driver, ProgramRefusesBadScripts)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    auto& c = controller();
    ASSERT_EQ(identify(), 0u);
    struct Row {
        const char* name;
        std::string script;
        std::string detail;
    };
    const Row rows[] = {
        {"no NumberUpdates", "[Device]\nIdentity1=1\nNewRevision=C/C\n",
         "Error reading script file: NumberUpdates not found."},
        {"no Identity1", "[Device]\nNumberUpdates=1\nNewRevision=C/C\n",
         "Error reading script file: Product Type Incorrect."},
        {"other vendor", "[Device]\nNumberUpdates=1\nIdentity1=2,14,81\nNewRevision=C/C\n",
         "Error reading script file: VendorID incorrect."},
        {"no NewRevision", "[Device]\nNumberUpdates=1\nIdentity1=1,14,81\n",
         "Error reading script file: invalid/missing NewRevision."},
        {"two revision letters", "[Device]\nNumberUpdates=1\nIdentity1=1,14,81\nNewRevision=C/AD\n",
         "Error reading script file: invalid NewRevision value, revision."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(program(row.script), 3u) << row.name;
        EXPECT_EQ(lastReport(), (std::pair<std::uint32_t, std::string>{151, row.detail})) << row.name;
    }
    EXPECT_FALSE(c.inFlashMode());  // nothing was asked of the controller
}

// The refusal code has the status 0xF0 in its low byte and the extended status in its high byte,
// so 0x05 is reported as 05f0. 0x21 and 0x1F have texts of their own, and 0x21 also has its own
// headline, 158.
TEST_F(Driver, FlashModeRefusals)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    struct Row {
        std::uint8_t ext;
        std::uint32_t headline;
        std::string detail;
    };
    const Row rows[] = {
        {0x21, 158, "Processor is in run mode.  Flash update denied."},
        {0x1F, 154, "Attempting to update to a firmware version which does not support the target hardware."},
        {0x05, 154, "Received pccc error (05f0) requesting flash update."},
    };
    for (const Row& row : rows) {
        // A fresh controller for each row, told to refuse before NVS_Program asks it. It has to be
        // identified again, as the previous one is gone.
        controller().refuseFlashMode(row.ext);
        ASSERT_EQ(identify(), 0u);
        EXPECT_EQ(program(), 3u);
        EXPECT_EQ(lastReport(), (std::pair<std::uint32_t, std::string>{row.headline, row.detail}));
        // The last progress text shows that the update stopped at the request itself and not at a
        // later step.
        EXPECT_EQ(host.progress.back().second, "Requesting transition to flash update mode...");
    }
}

// A serial number of FFFFFFFF stops the update, unless InternalMode is "1": then one warning is
// shown and the file is written all the same. The controller of the second row has no serial
// number, and its update succeeds without a file.
TEST_F(Driver, SerialNumberFile)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    registry::Key mode;
    ASSERT_EQ(registry::Key::create(registry::Hive::LocalMachine, product::kCurrentVersionKey, mode), 0);
    struct Row {
        const char* name;
        VantorConfig config;
        bool internalMode;
        std::uint32_t result;
        std::string file;  // expected bytes; empty: no file
        bool warning;
    };
    const auto bytes = [](std::uint32_t serial) {
        const auto b = serialFileBytes(serial);
        return std::string(b.begin(), b.end());
    };
    const Row rows[] = {
        {"serial number", {.serial = 0x12345678}, false, 0, bytes(0x12345678), false},
        {"no serial number", {.runId = {0x3E, 0x12}, .flashId = 0x62}, false, 0, "", false},
        {"FFFFFFFF", {.serial = 0xFFFFFFFF}, false, 3, "", false},
        {"FFFFFFFF in engineering mode", {.serial = 0xFFFFFFFF}, true, 0, bytes(0xFFFFFFFF), true},
    };
    for (const Row& row : rows) {
        // Removes the file of the previous row, which would otherwise pass for the result of a row
        // that must not write one.
        std::filesystem::remove(folder / "zmt_num.bin");
        mode.setString("InternalMode", row.internalMode ? "1" : "0");
        // The prompt service keeps its boxes from row to row, so the count before the row is what
        // the warning is measured against.
        const std::size_t boxes = prompts->shown().size();
        controller(row.config);
        ASSERT_EQ(identify(), 0u) << row.name;
        EXPECT_EQ(program(), row.result) << row.name;
        EXPECT_EQ(kv::testing::readFile(folder / "zmt_num.bin"), row.file) << row.name;
        EXPECT_EQ(prompts->shown().size(), boxes + (row.warning ? 1 : 0)) << row.name;
        if (row.result == 3) {
            EXPECT_EQ(lastReport(), (std::pair<std::uint32_t, std::string>{
                                        154, "Error reading serial number: Invalid Serial Number. Update denied."}));
        }
    }
    // The last row is the one that warns, so the newest box is its warning.
    const auto warning = prompts->shown().back();
    EXPECT_EQ(warning.style, 0x30u);
    EXPECT_EQ(warning.text, u"WARNING! This module contains an invalid serial number (FFFFFFFF).\n"
                            u"         Flash update will proceed anyway.");
}

// Follows one update from identify to reset and then a second one on the same controller. The
// first segment from address 0 has 3776 bytes, which is 16 blocks of 236. Later ones hold as many
// whole blocks as fit the controller's limit: 1000 / 236 gives 4 blocks, or 944 bytes.
TEST_F(Driver, FullUpdateInSegments)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    auto& c = controller({.speed = 19200, .serial = 0x00C0FFEE, .largestSegment = 1000});
    ASSERT_EQ(identify(), 0u);
    ASSERT_EQ(program(std::string(kScript) + "[Update2]\nMicroProcessor=1\n"), 0u);
    EXPECT_TRUE(c.inFlashMode());
    EXPECT_EQ(c.speed(), 38400u);
    // The length is given explicitly because the bytes contain zeros, at which a plain C string
    // would end.
    EXPECT_EQ(kv::testing::readFile(folder / "zmt_num.bin"), std::string("\xC0\x00\xEE\xFF\x3F\xFF\x12\x00\0\0\0\0", 12));

    // 3776 bytes first (start 0), then segments of 1000 rounded down to 944.
    Bytes image(3776 + 944 + 944 + 100);
    std::mt19937 rng(5);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(update(image, 0), 0u);
    // One erase covers the whole image before the segments are programmed; its size field 84 16 00
    // 00 is 5764.
    const auto erase = flashRequests(0x01);
    ASSERT_EQ(erase.size(), 1u);
    EXPECT_EQ(erase[0].data, (Bytes{0x93, 0x01, 0x30, 0x01, 0, 0, 0, 0, 0x84, 0x16, 0, 0}));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> programmed;
    for (const auto& r : flashRequests(0x02))
        programmed.emplace_back(le32(r.data, 4), le32(r.data, 8));
    EXPECT_EQ(programmed, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                              {0, 3776}, {3776, 944}, {4720, 944}, {5664, 100}}));
    // Each program request follows the block that ends its segment.
    const auto requests = c.requests();
    for (std::size_t i = 1; i < requests.size(); ++i)
        if (requests[i].data[0] == 0x93 && requests[i].data[1] == 0x02) {
            EXPECT_EQ(requests[i - 1].data[0], 0x00) << "request " << i;
        }
    EXPECT_EQ(c.flash(0, image.size()), image);
    EXPECT_EQ(host.progress.back(), (std::pair<std::uint32_t, std::string>{98, "Update 1 of 1: Transmitting Chunk 24 of 24"}));

    // Both records are emptied so that the comparisons below see the reset alone. Its two waits of
    // one second report 0 and 50 percent.
    host.progress.clear();
    waits.slept.clear();
    EXPECT_EQ(NVS_Reset(&handle), 0u);
    EXPECT_EQ(host.progress, (std::vector<std::pair<std::uint32_t, std::string>>{
                                 {0, "Waiting while module burns flash..."}, {50, "Waiting while module burns flash..."}}));
    EXPECT_EQ(waits.slept, (std::vector<long>{1000, 1000}));
    EXPECT_EQ(host.boxes.back().text, "Cycle power on the PLC then click OK.");
    EXPECT_EQ(host.boxes.back().style, 0u);
    ASSERT_TRUE(c.waitUntilRunning(2s));

    // Running again with the new revision; the next update brings it into flash mode again
    // and, away from 0, writes segments of the largest size.
    ASSERT_EQ(identify(), 0u);
    EXPECT_STREQ(lines[0], "C/C");
    // 500 bytes make three blocks (236, 236 and 28) but stay below the segment limit, so a single
    // program request of 500 bytes at 0x8000 is expected.
    const Bytes second(500, 0x5A);
    ASSERT_EQ(update(second, 0x8000), 0u);
    EXPECT_TRUE(c.inFlashMode());
    const auto last = flashRequests(0x02).back();
    EXPECT_EQ(le32(last.data, 4), 0x8000u);
    EXPECT_EQ(le32(last.data, 8), 500u);
    EXPECT_EQ(c.flash(0x8000, 500), second);
}

// A limit of 200 bytes does not hold even one block of 236, so no segment can be formed from it.
// The limit matters as soon as data lies outside the first 3776 bytes from address 0.
TEST_F(Driver, SegmentsSmallerThanABlockAreRefused)
{
    writeTable();
    ASSERT_EQ(initialize(), 0u);
    auto& c = controller({.largestSegment = 200});
    ASSERT_EQ(identify(), 0u);
    ASSERT_EQ(program(), 0u);
    const std::string detail =
        "The module reports a largest flash segment of 200 bytes, less than one block of 236 bytes.";
    std::uint16_t chunk = 0;
    // 5000 bytes from 0 leave 1224 after the first segment. The next call has just 100 bytes but
    // does not start at 0, so it depends on the limit too. Both are refused before an erase is
    // sent, which leaves the flash as it was.
    EXPECT_EQ(NVS_Update(&handle, 1, 0, 0, "", 5000, 0, 30, &chunk), 3u);
    EXPECT_EQ(lastReport(), (std::pair<std::uint32_t, std::string>{154, detail}));
    EXPECT_EQ(NVS_Update(&handle, 1, 0, 0, "", 100, 0x100, 30, &chunk), 3u);
    EXPECT_TRUE(flashRequests(0x01).empty());
    // One segment from 0 needs no largest segment.
    ASSERT_EQ(program(), 0u);
    const Bytes image(3776, 0x11);
    EXPECT_EQ(update(image, 0), 0u);
    EXPECT_EQ(c.flash(0, image.size()), image);
    // A block outside the segment being written is refused.
    EXPECT_EQ(NVS_Transfer(&handle, 1, 3776, image.data(), 236), 3u);
    EXPECT_EQ(lastReport().first, 157u);
}

}  // namespace
}  // namespace kv::vantor::testing
