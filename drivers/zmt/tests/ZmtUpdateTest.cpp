/*
 * Drives the update entry points against a simulated device and checks return codes, host
 * callbacks and what reached the device. The usual order is a Rig, an instance base in pad9,
 * program() with a script, update() to get the chunk size, then transfer() for the blocks. The
 * expected results share one scale: 0 is done, 1 is not needed, 2 is a refused Update2 and 3 is a
 * failure. Update events are looked up under code 64 and transfer events under code 128. A test
 * that expects delays creates a ManualClock before its Rig and reads the recorded sleeps from it.
 */
#include "drivers/zmt/tests/ZmtRig.h"

#include "platform/dynlib/Library.h"

#include <gtest/gtest.h>

#include <numeric>

namespace kv::zmt {
namespace {

using testing::ManualClock;
using testing::Rig;

// The i / 251 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256 is
// 1792 + 1, which is 1 after the cast. A block stored at the wrong offset therefore shows up when
// images are compared.
std::vector<std::uint8_t> image(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

// Instances start at 2 here, which identify() reports in pad9. Most tests skip identify() and set
// pad9 to 1, so that the instance they pass is the one the device sees: n + 1 - 1 = n.
cipsim::DeviceConfig device(cipsim::FlashConfig flash = {})
{
    cipsim::IdentityConfig id;
    id.firstNvsInstance = 2;
    return {.identities = {id}, .flash = flash};
}

// The host's loop over an image: blocks of the chunk size, offsets plus the starting chunk.
std::uint32_t sendImage(Rig& rig, std::uint16_t nvsInstance, const std::vector<std::uint8_t>& bytes,
                        std::uint16_t chunk, std::uint32_t startingChunk = 0)
{
    // The chunk must not be zero, or the offset would never advance. For 1000 bytes and a chunk of
    // 256 the offsets are 0, 256, 512 and 768, and the last block holds 232 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::vector<std::uint8_t> block(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + chunk));
        // The first non-zero code ends the loop, so blocks after a failed one are not sent.
        if (auto rc = rig.transfer(nvsInstance, static_cast<std::uint32_t>(at) + startingChunk, block); rc != 0)
            return rc;
    }
    return 0;
}

TEST(ZmtUpdateTest, ImageArrivesAtTheAssemblysInstanceWithDelays)
{
    ManualClock clock;
    Rig rig(device({.chunkSize = 256}));
    testing::InfoLists lists;
    ASSERT_EQ(rig.identify(lists), 0u);
    // identify() has filled in the device's first instance. The later update of instance 2
    // therefore reaches device instance 2 + 2 - 1 = 3.
    ASSERT_EQ(rig.handle.pad9, 2);
    ASSERT_EQ(rig.program("[Device]\nNumberUpdates=1\n[Update1]\nHeaderTransferDelay=2\nLastTransferDelay=3\n"), 0u);

    const auto bytes = image(1000);
    std::uint16_t chunk = 0;
    ASSERT_EQ(rig.update(2, 1000, chunk), 0u);
    EXPECT_EQ(chunk, 256);
    ASSERT_EQ(sendImage(rig, 2, bytes, chunk), 0u);

    EXPECT_EQ(rig.device->flash().image(3), bytes) << "instance wNVSInstance + pad9 - 1";
    EXPECT_EQ(rig.device->flash().blockFields(3), (std::vector<std::uint32_t>{0, 256, 512, 768}));
    const auto events = rig.eventsWithCode(64);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].status, 1u);
    // The revision in this text is 1.1, not the 2.0 that update() requests by default.
    EXPECT_EQ(events[0].text, "Instance = 3, Size = 1000 byte(s), Chunk Size = 256 byte(s), Major Rev = 1, Minor Rev = 1");
    const std::vector<std::string> expected = {
        "Transmitting update command. Please wait...",
        "Transmitting block 1 of 4",
        "Waiting for transfer delay... 2 seconds.",
        "Waiting for transfer delay... 1 seconds.",
        "Transmitting block 2 of 4",
        "Transmitting block 3 of 4",
        "Transmitting block 4 of 4",
        "Waiting for transfer delay... 3 seconds.",
        "Waiting for transfer delay... 2 seconds.",
        "Waiting for transfer delay... 1 seconds.",
    };
    std::vector<std::string> seen;
    // Compares just the last ten progress texts, so messages from before the update command don't
    // matter. The percentages in p->first are ignored.
    for (auto p = rig.host.progress.end() - static_cast<std::ptrdiff_t>(expected.size()); p != rig.host.progress.end();
         ++p)
        seen.push_back(p->second);
    EXPECT_EQ(seen, expected);
    const auto sleeps = clock.sleeps();
    // Two seconds after the first block and three after the last make 5000 ms. The sum is checked,
    // not how it is split into single sleeps.
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 5000u);
}

TEST(ZmtUpdateTest, OneBlockImageWithChunkSizeZeroUsesTheLastDelay)
{
    ManualClock clock;
    // A device chunk size of zero means that the image is not split, so the chunk handed back is
    // the image size, 300.
    Rig rig(device({.chunkSize = 0}));
    rig.handle.pad9 = 1;
    ASSERT_EQ(rig.program("[Device]\n[Update1]\nHeaderTransferDelay=5\nLastTransferDelay=1\n"), 0u);
    std::uint16_t chunk = 0;
    ASSERT_EQ(rig.update(1, 300, chunk), 0u);
    EXPECT_EQ(chunk, 300) << "the whole image is one block";
    ASSERT_EQ(sendImage(rig, 1, image(300), chunk), 0u);
    EXPECT_EQ(rig.host.progress.back().second, "Waiting for transfer delay... 1 seconds.");
    // The single block is both first and last. The last delay of 1 second applies, and the header
    // delay of 5 seconds is not added.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{1000}));
}

TEST(ZmtUpdateTest, RedundantUpdateIsBypassedAfterTheNotice)
{
    ManualClock clock;
    // With the revision check on, the device already runs the 2.0 that is requested below, so the
    // update counts as redundant.
    Rig rig(device({.revisionCheck = 1, .major = 2, .minor = 0}));
    rig.handle.pad9 = 1;
    ASSERT_EQ(rig.program("[Device]\n"), 0u);
    std::uint16_t chunk = 0;
    EXPECT_EQ(rig.update(1, 1000, chunk, 2, 0), 1u);
    EXPECT_EQ(rig.host.progress.back().second, "Bypassing redundant update...");
    // The bypass notice stays up for 2 seconds, although the script sets no delay.
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{2000}));
    const auto events = rig.eventsWithCode(64);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "Instance = 1, Size = 1000 byte(s), Redundant update bypassed");
    // A bypassed update returns 1 and opens no transfer, so the host must not go on to send
    // blocks.
    EXPECT_EQ(rig.transfer(1, 0, image(10)), 3u) << "no transfer after a bypassed update";
}

// An equal revision is skipped even with mask 0. Bit 1 skips a lower major, bit 2 a lower minor,
// bit 4 a higher major and bit 8 a higher minor. The last two rows still update 2.5: "0x4" does
// not skip it, nor does "17", although decimal 17 has bit 1 set.
TEST(ZmtUpdateTest, SkipBootMaskDecidesWhatIsNeeded)
{
    struct Row {
        const char* mask;
        std::uint8_t major, minor;  // requested; the device runs 3.5
        std::uint32_t result;
    };
    const Row rows[] = {
        {"0", 3, 5, 1}, {"0", 2, 5, 0}, {"1", 2, 5, 1}, {"2", 3, 4, 1}, {"4", 4, 5, 1},
        {"8", 3, 6, 1}, {"0x4", 2, 5, 0}, {"17", 2, 5, 0},
    };
    ManualClock clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mask) + " " + std::to_string(row.major) + "." + std::to_string(row.minor));
        // A fresh device for each row makes sure that 3.5 is what it runs when the row's request
        // arrives.
        Rig rig(device({.revisionCheck = 1, .major = 3, .minor = 5}));
        rig.handle.pad9 = 1;
        ASSERT_EQ(rig.program(std::string("[Update1]\nSkipBootMask=") + row.mask + "\n"), 0u);
        std::uint16_t chunk = 0;
        EXPECT_EQ(rig.update(1, 100, chunk, row.major, row.minor), row.result);
    }
}

TEST(ZmtUpdateTest, UpdateSetAppliesTheFirstAcceptedMember)
{
    ManualClock clock;
    Rig rig(device());
    rig.handle.pad9 = 1;
    // Update 1 lies outside the set and is always tried. Updates 2 and 3 are alternatives, so
    // accepting 2 settles the set.
    ASSERT_EQ(rig.program("[Device]\nNumberUpdates=3\nSetDefinition={2, 3}\n"), 0u);
    std::uint16_t chunk = 0;
    ASSERT_EQ(rig.update(1, 10, chunk), 0u);
    ASSERT_EQ(rig.update(2, 10, chunk), 0u);
    // Counted before the skipped update, so that the comparison afterwards shows whether update 3
    // sent anything.
    const auto requests = rig.requestsTo(0x4B);
    EXPECT_EQ(rig.update(3, 10, chunk), 1u);
    EXPECT_EQ(rig.requestsTo(0x4B), requests) << "no request for a member after the set is applied";
    // The reset after an applied set also returns 1, and no request with service 0x05 reaches the
    // device.
    EXPECT_EQ(NVS_Reset_MT(&rig.handle, rig.block), 1u);
    EXPECT_EQ(rig.requestsTo(0x05), 0u);
    EXPECT_EQ(rig.eventsWithCode(64).size(), 2u) << "the skipped member logs nothing";
}

TEST(ZmtUpdateTest, InvalidSetDefinitionsDefineNoSet)
{
    // In order: a single member, a number above NumberUpdates=3, a duplicate, a word, and a number
    // with a trailing letter. Had any of them defined a set, a later member would return 1;
    // instead all three updates return 0.
    const char* definitions[] = {"{2}", "{2, 4}", "{2, 2}", "{2, x}", "{2, 3a}"};
    for (const char* definition : definitions) {
        SCOPED_TRACE(definition);
        Rig rig(device());
        rig.handle.pad9 = 1;
        ASSERT_EQ(rig.program(std::string("[Device]\nNumberUpdates=3\nSetDefinition=") + definition + "\n"), 0u);
        std::uint16_t chunk = 0;
        for (std::uint16_t n = 1; n <= 3; ++n)
            EXPECT_EQ(rig.update(n, 10, chunk), 0u) << "update " << n;
    }
}

TEST(ZmtUpdateTest, RefusedUpdate2KeepsTheUpdateNumber)
{
    // This device does not support Update2, so the call returns 2 and the host is expected to fall
    // back to the plain update.
    Rig rig(device({.update2 = false}));
    rig.handle.pad9 = 1;
    ASSERT_EQ(rig.program("[Device]\nNumberUpdates=3\nSetDefinition={1,2}\n"), 0u);
    std::uint16_t chunk = 0;
    EXPECT_EQ(NVS_Update2_MT(&rig.handle, 1, 2, 0, "image.bin", 10, 0, 5, 1, 1, "C0FFEE", &chunk, rig.block), 2u);
    EXPECT_TRUE(rig.host.events.empty()) << "refused silently";
    EXPECT_EQ(rig.update(1, 10, chunk), 0u) << "the same update again, as update 1";
    // If the refused call had used up number 1, these two calls would be updates 2 and 3. Update 3
    // is outside {1,2} and would return 0 here instead of 1.
    EXPECT_EQ(rig.update(2, 10, chunk), 1u) << "update 2 is the set's other member";
}

TEST(ZmtUpdateTest, Update2CarriesTheDevicesIdentity)
{
    Rig rig(device());
    rig.handle.pad9 = 1;
    ASSERT_EQ(rig.program("[Device]\n"), 0u);
    std::uint16_t chunk = 0;
    // The serial number is passed as hexadecimal text and reaches the device as a number:
    // "00C0FFEE" becomes 0x00C0FFEE. The 7 after the size is the starting location.
    EXPECT_EQ(NVS_Update2_MT(&rig.handle, 1, 2, 0, "image.bin", 10, 7, 5, 1, 0x2A, "00C0FFEE", &chunk, rig.block), 0u);
    const auto updates = rig.device->flash().updates();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].service, 0x51);
    EXPECT_EQ(updates[0].startingLocation, 7u);
    EXPECT_EQ(updates[0].compatibility, 1);
    EXPECT_EQ(updates[0].vendor, 0x2A);
    EXPECT_EQ(updates[0].serial, 0x00C0FFEEu);
}

// Each fault hits the block at offset 256, the second of four, so the first block passes and the
// update itself is untouched. With NVSRetries=2 a general status of 0x0C is retried twice,
// counting down 2 and 1. The wrong echo and the short reply run without that setting and show no
// retry.
TEST(ZmtUpdateTest, TransferFailures)
{
    using Kind = cipsim::Fault::Kind;
    struct Row {
        const char* what;
        const char* script;
        cipsim::Fault fault;
        std::vector<std::string> retryTexts;
        std::string detail;
        std::uint32_t headline;
    };
    const Row rows[] = {
        {"retries run out", "[Device]\nNVSRetries=2\n", {.service = 0x4D, .block = 256, .generalStatus = 0x0C},
         {"Transmitting block 2 of 4; retry count-down 2", "Transmitting block 2 of 4; retry count-down 1"},
         "Error #11006: Service cannot be performed while object is in current state.\r\n  GS=0x0C", 6},
        {"wrong echo", "[Device]\n", {.service = 0x4D, .block = 256, .kind = Kind::WrongEcho}, {},
         "Error #10305: Out of sync.\r\n  Expected chunk number: 256\r\n  Received chunk number: 257.", 5},
        {"short reply", "[Device]\n", {.service = 0x4D, .block = 256, .kind = Kind::Short, .keepBytes = 4}, {},
         "Error #10304: Not enough data received in response of Transfer to NVS object instance 1.\r\n  Number of "
         "bytes received: 4.", 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(device());
        rig.handle.pad9 = 1;
        // The fault names service 0x4D, so it can be in place before the update without disturbing
        // it.
        rig.device->faults().add(row.fault);
        ASSERT_EQ(rig.program(row.script), 0u);
        std::uint16_t chunk = 0;
        ASSERT_EQ(rig.update(1, 1000, chunk), 0u);
        // sendImage() stops at the failing block, which is why one event and one message box are
        // expected below, not one per remaining block.
        EXPECT_EQ(sendImage(rig, 1, image(1000), chunk), 3u);
        std::vector<std::string> retries;
        for (const auto& [percent, text] : rig.host.progress)
            if (text.find("retry") != std::string::npos)
                retries.push_back(text);
        // For the rows without retry texts this also proves that no retry was announced.
        EXPECT_EQ(retries, row.retryTexts);
        const auto events = rig.eventsWithCode(128);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, 2u);
        EXPECT_EQ(events[0].text, row.detail);
        ASSERT_EQ(rig.host.boxes.size(), 1u);
        // The box's help number depends on the kind of failure: 6 for the device's error status, 5
        // for a reply that makes no sense.
        EXPECT_EQ(rig.host.boxes[0].help, row.headline);
    }
}

// State 2 is the one that counts as success. States 3, 4 and 5 have messages of their own, and 9
// stands in for a value without one, which is reported as UNKNOWN.
TEST(ZmtUpdateTest, DeviceStatesAfterATransfer)
{
    struct Row {
        std::uint16_t state;
        std::uint32_t result;
        const char* detail;
    };
    const Row rows[] = {
        {2, 0, nullptr},
        {3, 3, "Error #10306: Target device indicated: FAILURE ON TRANSFER."},
        {4, 3, "Error #10307: Target device indicated: FAILURE ON PROGRAMMING."},
        {5, 3, "Error #10308: Target device indicated: FAULTED."},
        {9, 3, "Error #10309: Target device indicated: UNKNOWN."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        Rig rig(device({.transferState = row.state}));
        rig.handle.pad9 = 1;
        ASSERT_EQ(rig.program("[Device]\n"), 0u);
        std::uint16_t chunk = 0;
        ASSERT_EQ(rig.update(1, 100, chunk), 0u);
        // 100 bytes go out as one block, so the state decides the result of this very call.
        EXPECT_EQ(rig.transfer(1, 0, image(100)), row.result);
        if (row.detail) {
            ASSERT_EQ(rig.eventsWithCode(128).size(), 1u);
            EXPECT_EQ(rig.eventsWithCode(128)[0].text, row.detail);
        }
    }
}

// A block before an accepted update, or longer than the update's chunk size, never goes
// to the device.
TEST(ZmtUpdateTest, TransferRefusesBlocksOutsideTheUpdate)
{
    Rig rig(device({.chunkSize = 64}));
    rig.handle.pad9 = 1;
    ASSERT_EQ(rig.program("[Device]\n"), 0u);
    EXPECT_EQ(rig.transfer(1, 0, image(10)), 3u) << "before any update";
    std::uint16_t chunk = 0;
    ASSERT_EQ(rig.update(1, 100, chunk), 0u);
    EXPECT_EQ(rig.transfer(1, 0, image(65)), 3u) << "longer than the chunk size";
    // Both refusals were made on the host's side: no request with service 0x4D was sent.
    EXPECT_EQ(rig.requestsTo(0x4D), 0u);
    const auto events = rig.eventsWithCode(128);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text, "Error #10310: Transfer refused: no accepted update, or the block is longer than the "
                              "chunk size.\r\n  Block size: 65 byte(s), chunk size: 64 byte(s).");
    // A block of exactly the chunk size is accepted, and the refused call before it has not
    // cancelled the update.
    EXPECT_EQ(rig.transfer(1, 0, image(64)), 0u);
    ASSERT_EQ(rig.program("[Device]\n"), 0u);
    // This is the rest of the 100-byte image, 100 - 64 = 36 bytes at offset 64. It would fit the
    // earlier update, so the refusal comes from the new program() call.
    EXPECT_EQ(rig.transfer(1, 64, image(36)), 3u) << "a new run needs its own update";
}

// Every row ends with result 3, one event of status 2 and one box with help 5; the detail text
// tells the causes apart.
TEST(ZmtUpdateTest, UpdateFailures)
{
    struct Row {
        const char* what;
        cipsim::FlashConfig flash;
        std::optional<cipsim::Fault> fault;
        std::string detail;
    };
    const Row rows[] = {
        {"upload requested", {.uploadSize = 16}, std::nullopt,
         "Error #10050: Instance = 1, Size = 100 byte(s)\r\n  Non-zero upload size is not supported.\r\n  Requested "
         "upload size = 16 byte(s)"},
        {"short reply", {}, cipsim::Fault{.service = 0x4B, .kind = cipsim::Fault::Kind::Short, .keepBytes = 11},
         "Error #10300: Not enough data received in response of Update to NVS object instance 1.\r\n  Number of bytes "
         "received: 11."},
        {"chunk and size zero", {.chunkSize = 0}, std::nullopt, "Error #10302: Transfer size of zero is invalid."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig(device(row.flash));
        rig.handle.pad9 = 1;
        if (row.fault)
            rig.device->faults().add(*row.fault);
        ASSERT_EQ(rig.program("[Device]\n"), 0u);
        std::uint16_t chunk = 0;
        // With a device chunk size of zero the image size becomes the chunk size, which is 16 bits
        // wide. 0x10000 has no bits set in its low 16, so it ends up as zero and is rejected. The
        // other rows use a plain 100 bytes.
        EXPECT_EQ(rig.update(1, row.flash.chunkSize == 0 ? 0x10000 : 100, chunk), 3u);
        const auto events = rig.eventsWithCode(64);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].status, 2u);
        EXPECT_EQ(events[0].text, row.detail);
        ASSERT_EQ(rig.host.boxes.size(), 1u);
        EXPECT_EQ(rig.host.boxes[0].help, 5u);
    }
}

TEST(ZmtUpdateTest, GeneralStatus0x61MeansNotNeeded)
{
    ManualClock clock;
    Rig rig(device());
    rig.handle.pad9 = 1;
    // The device answers the update request with this status. update() then returns 1, as for a
    // redundant update, rather than the 3 of a failure.
    rig.device->faults().add({.service = 0x4B, .generalStatus = 0x61});
    ASSERT_EQ(rig.program("[Device]\nNVSClassCode=0xA1\n"), 0u);
    std::uint16_t chunk = 0;
    EXPECT_EQ(rig.update(1, 100, chunk), 1u);
}

TEST(ZmtUpdateTest, ClassCodeFromTheScript)
{
    Rig rig(device({.classId = 0x64}));
    rig.handle.pad9 = 1;
    // 0x164 & 0xFF is 0x64, the class that the device was configured with above.
    ASSERT_EQ(rig.program("[Device]\nNVSClassCode=0x164\n"), 0u);
    std::uint16_t chunk = 0;
    EXPECT_EQ(rig.update(1, 100, chunk), 0u) << "the low 8 bits name the class";
}

// The multi-instance build reads NVSRetries once per update, the single-instance build
// once per run; a change during the transfer is seen by neither.
TEST(ZmtUpdateTest, RetriesAreReadPerUpdateOrPerRun)
{
    // The single-instance build is loaded at run time and called through its symbols, while the
    // _MT functions are called directly.
    dynlib::Library single;
    ASSERT_TRUE(single.loadByName(kv::testing::buildBinFolder(), "TK_ZMT.DLL")) << single.error();
    auto init = single.symbol<NVS_Initialize2_fn*>("NVS_Initialize2");
    auto program = single.symbol<NVS_Program_fn*>("NVS_Program");
    auto update = single.symbol<NVS_Update_fn*>("NVS_Update");
    auto transfer = single.symbol<NVS_Transfer_fn*>("NVS_Transfer");
    auto uninit = single.symbol<NVS_Uninitialize_fn*>("NVS_Uninitialize");
    ASSERT_TRUE(init && program && update && transfer && uninit);

    for (const bool multiInstance : {true, false}) {
        SCOPED_TRACE(multiInstance ? "MT_TK_ZMT" : "TK_ZMT");
        Rig rig(device());
        rig.handle.pad9 = 1;
        // One use means that the first attempt fails and a single retry is enough to succeed.
        rig.device->faults().add({.service = 0x4D, .generalStatus = 0x0C, .uses = 1});
        testing::Host host;
        std::uint32_t mask = 0, reserved = 0;
        // Runs in both passes, though the single-instance functions are used in the second one;
        // uninit() at the end of the loop body balances it.
        ASSERT_EQ(init(&testing::Host::box, host.context(), &testing::Host::event, host.context(), &mask, 0, &reserved,
                       nullptr, 500),
                  0u);
        const auto script = testing::writeScript(rig.root.path() / "retries.nvs", "[Device]\nNVSRetries=0\n");
        ASSERT_EQ(multiInstance ? NVS_Program_MT(&testing::Host::step, host.context(), 0, script.c_str(), rig.block)
                                : program(&testing::Host::step, host.context(), 0, script.c_str()),
                  0u);
        testing::writeScript(script, "[Device]\nNVSRetries=1\n");
        std::uint16_t chunk = 0;
        ASSERT_EQ(multiInstance ? NVS_Update_MT(&rig.handle, 1, 2, 0, "", 100, 0, 5, &chunk, rig.block)
                                : update(&rig.handle, 1, 2, 0, "", 100, 0, 5, &chunk),
                  0u);
        // Overwrites the script once more before the transfer. A multi-instance build that read it
        // now would find 0 retries and return 3.
        testing::writeScript(script, "[Device]\nNVSRetries=0\n");
        const auto data = image(100);
        EXPECT_EQ(multiInstance ? NVS_Transfer_MT(&rig.handle, 1, 0, data.data(), 100, rig.block)
                                : transfer(&rig.handle, 1, 0, data.data(), 100),
                  multiInstance ? 0u : 3u);
        uninit();
    }
}

}  // namespace
}  // namespace kv::zmt
