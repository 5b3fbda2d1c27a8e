// The SNMP driver's entry points against the simulated module: identification, the
// update over SNMP and TFTP with its faults, the settings, registration and the rule of
// one host at a time.
#include "drivers/snmp/SnmpDriver.h"
#include "drivers/snmp/SnmpStrings.h"
#include "drivers/snmp/tests/SnmpDriverRig.h"

#include <gtest/gtest.h>

// The C linkage has to match the definitions in the driver, or the test program would not link.
extern "C" uint32_t DllRegisterServer(void);
extern "C" uint32_t DllUnregisterServer(void);

namespace kv::snmpdrv {
namespace {

using testing::InfoLists;
using testing::Rig;
using snmpmodule::ModuleConfig;
namespace oid = snmpmodule::oid;

// Writes one entry of the driver's OID table in the machine hive. For an entry to count in a Rig
// it must be written from the `profile` callback, before NVS_Initialize reads the table. A failed
// ASSERT leaves only this helper, not the test.
void addOidEntry(const std::string& name, const std::vector<std::uint8_t>& oidBytes, std::uint32_t vendor,
                 std::uint32_t type, std::uint32_t code, std::uint32_t plc = 0)
{
    registry::Key key;
    ASSERT_EQ(registry::Key::create(registry::Hive::LocalMachine, std::string(kDriverKey) + "\\OID\\" + name, key), 0);
    ASSERT_EQ(key.setValue("OID", {registry::REG_BINARY, oidBytes}), 0);
    ASSERT_EQ(key.setDword("VendorID", vendor), 0);
    ASSERT_EQ(key.setDword("ProdType", type), 0);
    ASSERT_EQ(key.setDword("ProdCode", code), 0);
    ASSERT_EQ(key.setDword("PLC", plc), 0);
}

// Encodes each id as two bytes, low byte first: {1, 3} becomes 01 00 03 00, and 95 becomes 5F 00.
// An id above 65535 does not fit this form.
std::vector<std::uint8_t> oidBytes(std::initializer_list<std::uint16_t> ids)
{
    std::vector<std::uint8_t> out;
    for (std::uint16_t id : ids) {
        out.push_back(static_cast<std::uint8_t>(id));
        out.push_back(static_cast<std::uint8_t>(id >> 8));
    }
    return out;
}

// The callback deletes the Timeouts section that Rig has just written, so the driver starts
// without one and the values read back below can only be those it wrote itself.
TEST(SnmpDriverInit, RegistersFromItsFileAndWritesTheTimeoutDefaults)
{
    Rig rig({}, [] {
        registry::Key::deleteKey(registry::Hive::CurrentUser, std::string(kDriverKey) + "\\Timeouts");
    });
    ASSERT_EQ(rig.initialized, 0u);
    EXPECT_EQ(rig.eventMask, 0u);
    // The OID table came from tk_snmp.reg beside the library, imported before the second read.
    registry::Key entry;
    EXPECT_EQ(registry::Key::open(registry::Hive::LocalMachine, std::string(kDriverKey) + "\\OID\\SNM-1", entry), 0);
    // The fallback of 0 differs from each expected number, so a missing value cannot pass for a
    // default.
    EXPECT_EQ(profileInt("Timeouts", "TFTP", 0), 10u);
    EXPECT_EQ(profileInt("Timeouts", "TFTP_FIRST", 0), 30u);
    EXPECT_EQ(profileInt("Timeouts", "SNMP_RETRIES", 0), 4u);
    InfoLists lists;
    EXPECT_EQ(rig.identify(lists), 0u);
    // Slots 0, 1 and 2 carry the vendor, product type and product code of the matched entry.
    EXPECT_EQ(lists.u16(0), 1);
    EXPECT_EQ(lists.u16(1), 12);
    EXPECT_EQ(lists.u16(2), 64);
}

// The failure has to reach the host in three ways: the result 3, a box with help number 114 and an
// event with the full text, including its leading line break. Rig still calls NVS_Uninitialize at
// the end, so that call must cope with a start that failed.
TEST(SnmpDriverInit, AnUnreadableTableIsReportedAsACorruptRegistry)
{
    Rig rig({}, [] {
        // A name too long for an entry: the read fails, also after the import.
        addOidEntry("AN-ENTRY-NAME-OF-24-CHAR", oidBytes({1, 3}), 1, 1, 1);
    });
    EXPECT_EQ(rig.initialized, 3u);
    EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{114}));
    EXPECT_EQ(rig.host.lastEvent(), "\nRegistry appears to be corrupt.\nTry re-installing the Pellora.");
}

// Two hosts compete for one driver within the same process. The refusal must be shown through the
// second host's own callback, and neither the refused start nor its matching NVS_Uninitialize may
// disturb the first host.
TEST(SnmpDriverInit, ASecondHostIsRefusedAndTheFirstKeepsItsCallbacks)
{
    Rig rig;
    ASSERT_EQ(rig.initialized, 0u);
    testing::Host second;
    std::uint32_t mask = 0, reserved = 0;
    EXPECT_EQ(NVS_Initialize(&testing::Host::box, reinterpret_cast<intptr_t>(&second), &testing::Host::event,
                             reinterpret_cast<intptr_t>(&second), &mask, 0, &reserved, nullptr),
              3u);
    ASSERT_EQ(second.boxes.size(), 1u);
    EXPECT_NE(second.boxes[0].text.find("one update at a time"), std::string::npos);
    NVS_Uninitialize();  // the refused host's
    // The first host still owns the driver and its reports.
    InfoLists lists;
    // The identification is meant to fail: its message box shows whose callbacks the driver still
    // uses. It must land in the first host, while the second stays at the one box from its
    // refusal.
    EXPECT_EQ(rig.identify(lists, "127.0.0.2"), 3u);
    EXPECT_FALSE(rig.host.boxes.empty());
    EXPECT_EQ(second.boxes.size(), 1u);
}

// An entry matches when its OID is a prefix of the module's. A-SHORT and B-LONG both match
// 1.3.6.1.4.1.95.1.7.2.5, and C-OTHER differs at 96. B-LONG comes later, so its 7, 8 and 9 must
// fill the slots and not the 1, 14 and 22 of A-SHORT.
TEST(SnmpDriverIdentify, TheLastMatchingEntryWinsAndFillsTheSlots)
{
    Rig rig({.sysObjectId = "1.3.6.1.4.1.95.1.7.2.5"}, [] {
        addOidEntry("A-SHORT", oidBytes({1, 3, 6, 1, 4, 1, 95}), 1, 14, 22, 1);
        addOidEntry("B-LONG", oidBytes({1, 3, 6, 1, 4, 1, 95, 1, 7}), 7, 8, 9);
        addOidEntry("C-OTHER", oidBytes({1, 3, 6, 1, 4, 1, 96}), 2, 2, 2);
    });
    ASSERT_EQ(rig.initialized, 0u);
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    EXPECT_EQ(lists.u16(0), 7);
    EXPECT_EQ(lists.u16(1), 8);
    EXPECT_EQ(lists.u16(2), 9);
    // The count went in as the full capacity and comes back as the three slots that were filled.
    EXPECT_EQ(lists.slotCount, 3);
    EXPECT_EQ(lists.status, 7u);
}

// The description is taken apart into vendor, product name, series and revision, while name,
// location and contact come from their own SNMP values. The first line joins series and revision
// as B/C, and the second stays empty.
TEST(SnmpDriverIdentify, TheSysDescrExampleGivesItsLinesAndRevisions)
{
    Rig rig({.sysDescr = "Tessmark Z9-XYZ Series B Revision C", .sysName = "press-7", .sysContact = "shift lead",
             .sysLocation = "hall 2"});
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    EXPECT_EQ(lists.moreInfo(),
              (std::vector<std::string>{"B/C", "", "Vendor: Tessmark", "Product Name: Z9-XYZ", "Series: B",
                                        "Revision: C", "System Name: press-7", "Location: hall 2",
                                        "Contact: shift lead"}));
    // Revision letters become their place in the alphabet: B gives 2 and C gives 3.
    EXPECT_EQ(lists.slots[NVS_SLOT_MAJOR_REVISION][0], 2);
    EXPECT_EQ(lists.slots[NVS_SLOT_MINOR_REVISION][0], 3);
}

// Each kind of failure must return 3, show exactly one box with its own id, and report an event
// whose text names the cause.
TEST(SnmpDriverIdentify, FailuresMapToTheirMessages)
{
    struct Case {
        const char* name;
        ModuleConfig config;
        std::string route;
        bool unmatched;
        std::uint32_t box;
        std::string detail;
    };
    const Case cases[] = {
        {"not supported", {.sysObjectId = "1.3.6.1.4.1.4242.1"}, "127.0.0.1", true, kNotSupported,
         "Module is not recognized as a module supported by this tool."},
        {"unknown host", {}, "no-such-host.invalid", false, kUnresolved,
         "Could not resolve host 'no-such-host.invalid' on the network."},
        // Silent, and no dialog host: the BOOTP dialog counts as cancelled.
        {"no answer", {.silent = true}, "127.0.0.1", false, kHostNotFound,
         "Host '127.0.0.1' did not respond to SNMP request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, so the previous case's Rig has already released the driver. A
        // second one alive at the same time would be refused.
        Rig rig(c.config);
        ASSERT_EQ(rig.initialized, 0u);
        InfoLists lists;
        EXPECT_EQ(rig.identify(lists, c.route), 3u);
        EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{c.box}));
        EXPECT_EQ(rig.host.lastEvent(), c.detail);
        EXPECT_EQ(rig.host.events.back().code, 0u);
        // Compared as a whole, so an extra style bit would fail the test too.
        EXPECT_EQ(rig.host.boxes.back().style, NVS_MB_ICONERROR);
        EXPECT_EQ(rig.host.boxes.back().caption, "TK_SNMP.DLL");
    }
}

// --- Update --------------------------------------------------------------------------

std::string simpleScript(const std::string& updateKeys = {}, const std::string& deviceKeys = {})
{
    // Both arguments are inserted as they are, so each key needs its own line break. deviceKeys
    // must come before the [Update1] header to belong to [Device]. With no arguments the script
    // describes one update without options.
    return "[Device]\nNumberUpdates=1\n" + deviceKeys + "[Update1]\n" + updateKeys;
}

// The normal path in its required order: identify, program with the script, update, then transfer.
// The other update tests follow the same steps and vary one of them.
TEST(SnmpDriverUpdate, TheModuleFetchesTheImageByteForByte)
{
    Rig rig;
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    // 307217 bytes make 600 full blocks of 512 and a last one of 17, so the end of the transfer is
    // marked by a short block.
    const auto bytes = testing::randomBytes(300 * 1024 + 17);
    const auto image = rig.image(bytes);
    ASSERT_EQ(rig.program(rig.script(simpleScript())), 0u);
    ASSERT_EQ(rig.update(image, static_cast<std::uint32_t>(bytes.size())), 0u);
    EXPECT_EQ(rig.chunk, 512);
    ASSERT_EQ(rig.transferAll(static_cast<std::uint32_t>(bytes.size())), 0u);
    const auto record = rig.module->record();
    EXPECT_TRUE(record.imageComplete);
    EXPECT_TRUE(record.image == bytes);
    // Without RenameDataFile the module is told the full path of the image itself, not that of a
    // copy.
    EXPECT_EQ(record.fileName, image.string());
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(record.serverAddress);
    EXPECT_EQ(*record.serverAddress, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_FALSE(record.hardwareAddress);
    EXPECT_TRUE(rig.host.boxes.empty());
    EXPECT_EQ(rig.host.progress.front(), (std::pair<std::uint32_t, std::string>{0, "Starting update. Please Wait..."}));
}

// 1000 bytes give two chunks, 512 and 488. Both numbers in the text count from zero, so the second
// chunk reads "1 of 1". The whole list is compared, so a repeated or additional report would fail
// as well.
TEST(SnmpDriverUpdate, ChunksOfAThousandByteImageAreCountedFromZero)
{
    Rig rig;
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    const auto bytes = testing::randomBytes(1000);
    const auto image = rig.image(bytes);
    ASSERT_EQ(rig.program(rig.script(simpleScript())), 0u);
    ASSERT_EQ(rig.update(image, 1000), 0u);
    ASSERT_EQ(rig.transferAll(1000), 0u);
    std::vector<std::string> texts;
    for (const auto& [percent, text] : rig.host.progress)
        texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Starting update. Please Wait...", "Transmitting Chunk 0 of 1",
                                               "Transmitting Chunk 1 of 1"}));
    EXPECT_TRUE(rig.module->record().image == bytes);
}

// State 1 is updated with command 2 and state 2 with command 3; states 0 and 3 are refused. Status
// bits matter only for an entry with the PLC flag, and then only in state 1: the last row has a
// bit set but no flag, and is accepted.
TEST(SnmpDriverUpdate, TheModuleStateChoosesTheCommand)
{
    struct Case {
        std::int64_t state;
        std::int64_t statusBits;
        bool plc;
        std::optional<std::int64_t> command;  // none: refused with 116
    };
    const Case cases[] = {
        {1, 0, false, 2}, {2, 0, false, 3}, {0, 0, false, {}}, {3, 0, false, {}},
        // A controller module in state 1 with a status bit set is refused; in state 2 not.
        {1, 2, true, {}}, {2, 1, true, 3}, {1, 1, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " bits " + std::to_string(c.statusBits));
        // The callback writes the entry SNM-1 with the PLC flag of the case. It captures c by
        // reference, which is fine because Rig runs it inside its constructor.
        Rig rig({.updateState = c.state, .statusBits = c.statusBits},
                [&] { addOidEntry("SNM-1", oidBytes({1, 3, 6, 1, 4, 1, 95, 1, 7}), 1, 12, 64, c.plc ? 1 : 0); });
        InfoLists lists;
        ASSERT_EQ(rig.identify(lists), 0u);
        const auto bytes = testing::randomBytes(600);
        ASSERT_EQ(rig.program(rig.script(simpleScript())), 0u);
        const std::uint32_t result = rig.update(rig.image(bytes), 600);
        if (!c.command) {
            EXPECT_EQ(result, 3u);
            EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{kWrongState}));
            EXPECT_EQ(rig.host.lastEvent(), "Target module is in incorrect state to update.");
            // The state has to be checked before anything is written, so a refused module has seen
            // no SET request at all.
            EXPECT_EQ(rig.module->record().setRequests, 0);
            continue;
        }
        ASSERT_EQ(result, 0u);
        EXPECT_EQ(rig.transferAll(600), 0u);
        // The full list is compared, so the command must have been sent exactly once.
        EXPECT_EQ(rig.module->record().commands, (std::vector<std::int64_t>{*c.command}));
    }
}

// updateFails tells where a fault shows up. NVS_Update returns only after the TFTP transfer has
// begun, so a module that never asks, never acknowledges or aborts at once makes the update itself
// fail. One that stalls after three blocks gets past it, and the failure comes from a later
// transfer call.
TEST(SnmpDriverUpdate, TransferFaultsEndWithTheirMessages)
{
    struct Case {
        const char* name;
        ModuleConfig config;
        bool updateFails;
        std::uint32_t box;
        std::string detail;
    };
    const Case cases[] = {
        {"no first request", {.noTftpRequest = true}, true, kNoFirstTftpRequest, "TFTP request not received from target."},
        {"never acknowledges", {.neverAck = true}, true, kNoFirstTftpRequest, "TFTP request not received from target."},
        {"stalls", {.stallAfterBlocks = 3}, false, kTftpError, "TFTP timeout - request not received from target."},
        {"aborts with ERROR", {.abortWithError = true}, true, kNoFirstTftpRequest,
         "TFTP request not received from target."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.config, [] {
            testing::writeProfile("Timeouts", "TFTP", 1);
            testing::writeProfile("Timeouts", "TFTP_FIRST", 1);
        });
        InfoLists lists;
        ASSERT_EQ(rig.identify(lists), 0u);
        // Twenty blocks, well past the three after which the stalling module stops.
        const auto bytes = testing::randomBytes(20 * 512);
        ASSERT_EQ(rig.program(rig.script(simpleScript("RenameDataFile=FW.BIN\n"))), 0u);
        const std::uint32_t update = rig.update(rig.image(bytes), static_cast<std::uint32_t>(bytes.size()));
        // Transfers only if the update was accepted, so result holds the first failure of either
        // step.
        const std::uint32_t result = update != 0 ? update : rig.transferAll(static_cast<std::uint32_t>(bytes.size()));
        EXPECT_EQ(update != 0, c.updateFails);
        EXPECT_EQ(result, 3u);
        EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{c.box}));
        EXPECT_EQ(rig.host.lastEvent(), c.detail);
        // The private copy is gone after a failure too.
        const std::string fileName = rig.module->record().fileName;
        // Without a recorded file name there is no path whose folder could be checked.
        if (!fileName.empty()) {
            EXPECT_TRUE(fileName.ends_with("/FW.BIN")) << fileName;
            // Checks the folder, not just the file: the driver makes one for the copy and has to
            // remove both.
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fileName).parent_path()));
        }
    }
}

// The update succeeds only once the module has acknowledged the last block, which netascii
// sends after more bytes than the file holds and which may be an empty block of its own.
TEST(SnmpDriverUpdate, SuccessWaitsForTheAcknowledgementOfTheLastBlock)
{
    // As netascii each "\n" travels as "\r\n", so the 1024 bytes become 1536. That is exactly
    // three full blocks, and a fourth, empty one has to end the transfer.
    std::string lines;
    for (int i = 0; i < 512; ++i)
        lines += "x\n";  // 1024 bytes, 1536 on the wire
    const std::vector<std::uint8_t> text(lines.begin(), lines.end());
    const auto octets = testing::randomBytes(1024);  // blocks 1 and 2, and an empty block 3
    std::string wire;
    for (int i = 0; i < 512; ++i)
        wire += "x\r\n";
    struct Case {
        const char* name;
        ModuleConfig config;
        std::uint32_t tftpTimeout;
        // A reference, so text and octets must outlive the table; both are declared before it.
        const std::vector<std::uint8_t>& image;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"netascii, acknowledged late", {.tftpMode = "netascii", .ackDelayMs = 10}, 3, text, 0},
        // The server sends the block again after five seconds without an answer.
        {"empty last block lost once", {.loseLastBlockOnce = true}, 10, octets, 0},
        {"last block never acknowledged", {.stallAfterBlocks = 2}, 1, octets, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only TFTP is changed; TFTP_FIRST keeps the 3 that Rig wrote.
        Rig rig(c.config, [&] { testing::writeProfile("Timeouts", "TFTP", c.tftpTimeout); });
        InfoLists lists;
        ASSERT_EQ(rig.identify(lists), 0u);
        ASSERT_EQ(rig.program(rig.script(simpleScript())), 0u);
        ASSERT_EQ(rig.update(rig.image(c.image), 1024), 0u);
        // The host makes two calls of 512 bytes whatever goes over the wire. The last call must
        // therefore wait for the final acknowledgement, or the stalled case would return 0
        // although its empty third block was never confirmed.
        EXPECT_EQ(rig.transferAll(1024), c.result);
        const auto record = rig.module->record();
        if (c.result != 0) {
            EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{kTftpError}));
            EXPECT_EQ(rig.host.lastEvent(), "TFTP timeout - request not received from target.");
            continue;
        }
        EXPECT_TRUE(record.imageComplete);
        // For netascii the module holds the bytes as sent, so they are compared with the "\r\n"
        // form and not with the file.
        if (c.config.tftpMode == "netascii")
            EXPECT_TRUE(std::string(record.image.begin(), record.image.end()) == wire) << record.image.size();
        else
            EXPECT_TRUE(record.image == c.image);
        EXPECT_TRUE(rig.host.boxes.empty());
    }
}

TEST(SnmpDriverUpdate, TheRenamedCopyIsServedAndRemoved)
{
    Rig rig;
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    const auto bytes = testing::randomBytes(2000);
    ASSERT_EQ(rig.program(rig.script(simpleScript("RenameDataFile=FW.BIN\n"))), 0u);
    ASSERT_EQ(rig.update(rig.image(bytes), 2000), 0u);
    // Already known here, because the module's first request arrives before NVS_Update returns.
    const std::filesystem::path served = rig.module->record().fileName;
    EXPECT_EQ(served.filename(), "FW.BIN");
    // The copy must live in a folder of its own, since that folder is deleted with it and the
    // image's folder must survive.
    EXPECT_NE(served.parent_path(), rig.folder());
    ASSERT_EQ(rig.transferAll(2000), 0u);
    EXPECT_TRUE(rig.module->record().image == bytes);
    // Removed with its folder, although LastTransferDelay is 0.
    EXPECT_FALSE(std::filesystem::exists(served.parent_path()));
}

// TFTP numbers its blocks with 16 bits, and the last block must be shorter than 512 bytes. 65535
// blocks therefore carry at most 65534 * 512 + 511 = 33553919 bytes, and the size in the second
// case is one more. The name in the first case would lead out of the folder made for the copy.
TEST(SnmpDriverUpdate, UnsafeInputIsRefusedBeforeAnySet)
{
    struct Case {
        const char* name;
        std::string keys;
        std::uint32_t size;
        std::uint32_t box;
        std::string detail;
    };
    const Case cases[] = {
        {"folder in RenameDataFile", "RenameDataFile=../evil.bin\n", 600, kCopyFailed,
         "Error creating file ../evil.bin: RenameDataFile must be a file name without a folder."},
        {"image past the TFTP block space", "", 33553920, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        InfoLists lists;
        ASSERT_EQ(rig.identify(lists), 0u);
        ASSERT_EQ(rig.program(rig.script(simpleScript(c.keys))), 0u);
        // The file has 600 bytes in both cases; only the announced size differs.
        EXPECT_EQ(rig.update(rig.image(testing::randomBytes(600)), c.size), 3u);
        EXPECT_EQ(rig.module->record().setRequests, 0);
        ASSERT_EQ(rig.host.boxes.size(), 1u);
        // A 0 in the table means that only the message text is checked, not its id.
        if (c.box != 0) {
            EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{c.box}));
            EXPECT_EQ(rig.host.lastEvent(), c.detail);
        } else {
            EXPECT_NE(rig.host.boxes[0].text.find("TFTP serves at most 33553919 bytes"), std::string::npos);
        }
    }
    // One byte less fits (refused here only by the module's state, after the size check).
}

// An empty list of answers confirms each box. A cancel must end the update at once: no later
// question is asked, no SET request reaches the module, and the event names the pre-burn stage
// even when the revision question was the one cancelled.
TEST(SnmpDriverUpdate, ScriptTextsAskBeforeTheUpdateAndCancelStopsIt)
{
    struct Case {
        const char* name;
        std::string keys;
        std::deque<std::uint32_t> answers;
        std::uint32_t result;
        std::vector<std::string> asked;
    };
    // The module's revision is known (B/C), so ShouldNotHaveRevision is the one asked.
    const Case cases[] = {
        {"both confirmed", "ShouldNotHaveRevision=Has one\nShouldHaveRevision=Has none\nPreBurn=Burn now?\n", {},
         0, {"Has one", "Burn now?"}},
        {"revision cancelled", "ShouldNotHaveRevision=Has one\nPreBurn=Burn now?\n", {NVS_IDCANCEL}, 3,
         {"Has one"}},
        {"pre-burn cancelled", "PreBurn=Burn now?\n", {NVS_IDCANCEL}, 3, {"Burn now?"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        InfoLists lists;
        ASSERT_EQ(rig.identify(lists), 0u);
        // Set after the identification, so the answers are kept for the questions of the update.
        rig.host.answers = c.answers;
        ASSERT_EQ(rig.program(rig.script(simpleScript(c.keys))), 0u);
        EXPECT_EQ(rig.update(rig.image(testing::randomBytes(600)), 600), c.result);
        std::vector<std::string> asked;
        for (const auto& box : rig.host.boxes) {
            asked.push_back(box.text);
            // The low four bits of a box style select the buttons; the mask leaves icon and other
            // bits out of the comparison.
            EXPECT_EQ(box.style & 0xF, NVS_MB_OKCANCEL);
        }
        EXPECT_EQ(asked, c.asked);
        if (c.result != 0) {
            EXPECT_EQ(rig.host.lastEvent(), "User cancel request at pre-burn stage.");
            EXPECT_EQ(rig.module->record().setRequests, 0);
        } else {
            EXPECT_EQ(rig.transferAll(600), 0u);
        }
    }
}

// With LastTransferDelay set, the last transfer call itself waits and shows the PostBurn text, so
// the box is already recorded when transferAll returns.
TEST(SnmpDriverUpdate, LastTransferDelayFinishesTheUpdateAndRevisionSpecAppliesNextTime)
{
    Rig rig({.sysDescr = "Tessmark Z9-XYZ Series B Revision C Build 0042 end"});
    InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    ASSERT_EQ(rig.program(rig.script(simpleScript("LastTransferDelay=1\nPostBurn=Now power it up\n",
                                                  "RevisionSpec=Rev %%Series /%%Build (sim)\n"))),
              0u);
    ASSERT_EQ(rig.update(rig.image(testing::randomBytes(700)), 700), 0u);
    ASSERT_EQ(rig.transferAll(700), 0u);
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].text, "Now power it up");
    EXPECT_EQ(rig.host.boxes[0].style, NVS_MB_OK);
    EXPECT_EQ(rig.host.progress.back().second, "Waiting while module burns flash...");
    InfoLists after;
    ASSERT_EQ(rig.identify(after), 0u);
    // Each %% name is replaced by the word that follows it in the description, here B and 0042.
    // The space after such a name is dropped while the one after "Rev" stays, which gives "Rev
    // B/0042(sim)".
    EXPECT_EQ(after.moreInfo()[0], "Rev B/0042(sim)");
    // Only the first identification after the update applies it.
    InfoLists again;
    ASSERT_EQ(rig.identify(again), 0u);
    EXPECT_EQ(again.moreInfo()[0], "B/C");
}

// With UpdateReset=1 a reset asks the user to restart the module, but a PostBurn text takes the
// place of that request. The empty list in the second case also shows that PostBurn is not
// displayed here, where LastTransferDelay is not set.
TEST(SnmpDriverUpdate, ResetAsksForAPowerCycleUnlessThereIsAPostBurnText)
{
    for (const bool postBurn : {false, true}) {
        SCOPED_TRACE(postBurn);
        Rig rig;
        InfoLists lists;
        ASSERT_EQ(rig.identify(lists), 0u);
        ASSERT_EQ(rig.program(rig.script(simpleScript(postBurn ? "UpdateReset=1\nPostBurn=x\n" : "UpdateReset=1\n"))),
                  0u);
        ASSERT_EQ(rig.update(rig.image(testing::randomBytes(100)), 100), 0u);
        ASSERT_EQ(rig.transferAll(100), 0u);
        EXPECT_EQ(rig.reset(), 0u);
        EXPECT_EQ(rig.host.boxIds(), postBurn ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{kResetModule});
    }
}

// No update has set chunk, so the first call goes out at offset 0 with length 0. The driver has to
// refuse it, which also ends the loop in transferAll.
TEST(SnmpDriverUpdate, ABlockWithoutAnUpdateIsRefused)
{
    Rig rig;
    EXPECT_EQ(rig.transferAll(512), 3u);
    EXPECT_EQ(rig.host.boxIds(), (std::vector<std::uint32_t>{kInternalError}));
}

// There is no Rig here: these services must answer 2 even though no host has initialized the
// driver.
TEST(SnmpDriverUpdate, UnsupportedServicesAnswerTwo)
{
    EXPECT_EQ(NVS_Validate(), 2u);
    EXPECT_EQ(NVS_Connect("x", 0), 2u);
    EXPECT_EQ(NVS_Disconnect(nullptr), 2u);
}

// Removal covers the machine key and the driver's key below each user in the Users hive. It must
// stop there, so the second user gets a neighbouring TK_ZMT key that has to survive.
TEST(SnmpDriverRegistration, UnregisterRemovesTheKeysOfEveryUserAndTheMachine)
{
    addOidEntry("SNM-1", oidBytes({1, 3, 6}), 1, 2, 3);
    registry::Key key;
    ASSERT_EQ(registry::Key::create(registry::Hive::Users, "S-1-5-21-1\\Software\\Tessmark\\TK_SNMP\\Timeouts", key), 0);
    ASSERT_EQ(registry::Key::create(registry::Hive::Users, "S-1-5-21-2\\Software\\Tessmark\\TK_ZMT", key), 0);
    EXPECT_EQ(DllUnregisterServer(), 0u);
    EXPECT_NE(registry::Key::open(registry::Hive::LocalMachine, kDriverKey, key), 0);
    EXPECT_NE(registry::Key::open(registry::Hive::Users, "S-1-5-21-1\\Software\\Tessmark\\TK_SNMP", key), 0);
    EXPECT_EQ(registry::Key::open(registry::Hive::Users, "S-1-5-21-2\\Software\\Tessmark\\TK_ZMT", key), 0);
    EXPECT_EQ(DllRegisterServer(), 0u);  // waits for the import
    // The entry written at the start was removed with the machine key, so finding SNM-1 again
    // shows that registration imported the table anew.
    EXPECT_EQ(registry::Key::open(registry::Hive::LocalMachine, std::string(kDriverKey) + "\\OID\\SNM-1", key), 0);
}

}  // namespace
}  // namespace kv::snmpdrv
