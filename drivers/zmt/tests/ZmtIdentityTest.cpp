/*
 * Runs the driver's identify and reset calls against simulated devices and compares the results,
 * the events and boxes shown to the host, and the requests that reached the device. The identify
 * tests vary the identities, the injected faults and the handle's filter, and a scripted dialog
 * host answers where the driver has to ask the user. One of them also loads the single-instance
 * build and gives it the same device, to compare how both judge a status word. The reset tests
 * replace the driver's clock, so that long waits take no real time.
 */
#include "drivers/common/DialogHost.h"
#include "drivers/zmt/tests/ZmtRig.h"

#include "platform/dynlib/Library.h"

#include <gtest/gtest.h>

namespace kv::zmt {
namespace {

using testing::Host;
using testing::InfoLists;
using testing::ManualClock;
using testing::Rig;

// A healthy device by default; `build` turns up as the third part of the revision, 3.7.42.
cipsim::IdentityConfig identity(std::uint16_t status = 0x0060, std::uint32_t firstNvs = 1, const char* assembly = "A")
{
    cipsim::IdentityConfig id;
    id.vendor = 0x0001;
    id.productType = 0x000C;
    id.productCode = 0x0036;
    id.major = 3;
    id.minor = 7;
    id.status = status;
    id.serial = 0x00C0FFEE;
    id.name = "Simulated Device";
    id.firstNvsInstance = firstNvs;
    id.assemblyName = assembly;
    id.build = 42;
    return id;
}

// Tells whether the driver asked the Identity class itself (service 0x01, class 1) rather than one
// of its instances. A request without an instance counts as instance 0.
bool classQueried(const cipsim::Device& device)
{
    for (const auto& r : device.requests())
        if (r.service == 0x01 && r.classId == 1u && r.instance.value_or(0) == 0)
            return true;
    return false;
}

TEST(ZmtIdentifyTest, Cases)
{
    struct Row {
        const char* what;
        std::vector<cipsim::IdentityConfig> identities;
        std::vector<cipsim::Fault> faults;
        // Goes in as the instance asked for, with 0 leaving the choice to the driver; the instance
        // chosen comes back in the same field of the handle.
        std::uint16_t pad8;
        std::uint16_t productCodeFilter;  // with mask 0xFFFF when non-zero
        bool disableSubminor;
        // expected
        std::uint32_t result;
        std::uint16_t instance;
        std::int32_t firstNvs;
        bool classQuery;
        bool dialog;
        std::uint32_t validate;
        std::string line0;
    };
    auto noVendor = identity();
    noVendor.vendorAttributes = false;
    auto otherCode = identity(0x60, 6);
    otherCode.productCode = 0x77;
    const cipsim::Fault classFails{.service = 0x01, .classId = 1, .instance = 0, .generalStatus = 0x0C};
    // The second instance answers 0x05 and still counts as a candidate, so two remain and the
    // dialog is asked; OK then takes the first, with NVS instance 4.
    const cipsim::Fault secondMissing{.service = 0x01, .classId = 1, .instance = 2, .generalStatus = 0x05};
    // Refusing GetAttributesAll with 0x08 makes the driver read the attributes one at a time, and
    // the outcome has to be the same.
    const cipsim::Fault allByOne{.service = 0x01, .classId = 1, .instance = 1, .generalStatus = 0x08};
    // The class query is sent only while pad8 is 0. With filter 0x77 only the second identity is
    // left, giving instance 2 and NVS 6 without a dialog; 0x99 matches none, so the driver falls
    // back to instance 1 and NVS 1, not the 4 that the device holds.
    const Row rows[] = {
        {"one instance", {identity()}, {}, 0, 0, false, 0, 1, 1, true, false, 0x37, "3.7.42"},
        {"pad8 3: only instance 3", {identity(), identity(), identity(0x60, 9)}, {}, 3, 0, false, 0, 3, 9, false, false, 0x37, "3.7.42"},
        {"class query fails: instance 1 alone", {identity(0x60, 4), identity(0x60, 5)}, {classFails}, 0, 0, false, 0, 1, 4, true, false, 0x37, "3.7.42"},
        {"0x05 instance kept with zero values", {identity(0x60, 4), identity(0x60, 5)}, {secondMissing}, 0, 0, false, 0, 1, 4, true, true, 0x37, "3.7.42"},
        {"filter picks the second", {identity(0x60, 4), otherCode}, {}, 0, 0x77, false, 0, 2, 6, true, false, 0x37, "3.7.42"},
        {"no candidate: first instance, NVS 1", {identity(0x60, 4)}, {}, 0, 0x99, false, 0, 1, 1, true, false, 0x37, "3.7.42"},
        {"disable subminor", {identity()}, {}, 0, 0, true, 0, 1, 1, true, false, 0x37, "3.7"},
        {"no vendor attributes", {noVendor}, {}, 0, 0, false, 0, 1, 1, true, false, 0x17, "3.7"},
        {"attributes one by one", {identity()}, {allByOne}, 1, 0, false, 0, 1, 1, false, false, 0x37, "3.7.42"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        drivers::ScriptedDialogHost dialogs;
        dialogs.answer("133", NVS_IDOK);
        // The dialog host is global and points at an object of this row, so it is set back to null
        // before the row ends.
        drivers::setDialogHost(&dialogs);
        Rig rig({.identities = row.identities});
        for (const auto& f : row.faults)
            rig.device->faults().add(f);
        rig.handle.pad8 = row.pad8;
        if (row.productCodeFilter) {
            rig.handle.pad6 = row.productCodeFilter;
            rig.handle.pad7 = 0xFFFF;
        }
        rig.handle.bDisableSubminor = row.disableSubminor;
        InfoLists lists;
        EXPECT_EQ(rig.identify(lists), row.result);
        EXPECT_EQ(rig.handle.pad8, row.instance);
        EXPECT_EQ(rig.handle.pad9, row.firstNvs);
        EXPECT_EQ(classQueried(*rig.device), row.classQuery);
        EXPECT_EQ(!dialogs.asked().empty(), row.dialog);
        EXPECT_EQ(lists.validate, row.validate);
        EXPECT_EQ(lists.line(0), row.line0);
        EXPECT_EQ(lists.line(1), "00C0FFEE");
        EXPECT_EQ(lists.u16(NVS_SLOT_VENDOR_ID), 1);
        EXPECT_EQ(lists.u8(NVS_SLOT_MINOR_REVISION), 7);
        EXPECT_EQ(lists.slotCount, row.validate & NVS_STATUS_HW_REVISION_VALID ? 7 : 5);
        EXPECT_EQ(lists.lineCount, 10);
        EXPECT_EQ(lists.line(9), "Product Name: Simulated Device");
        EXPECT_EQ(lists.slots[5][0], 0xEE) << "reserved slots stay untouched";
        // The flag alone keeps the driver from reading attribute 102. The device without vendor
        // attributes is asked too, and its revision then stays 3.7.
        EXPECT_EQ(rig.requestsTo(0x0E) > 0 && [&] {
            for (const auto& r : rig.device->requests())
                if (r.attribute == 102u)
                    return true;
            return false;
        }(), !row.disableSubminor);
        const auto events = rig.eventsWithCode(2048);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].status, 1u);
        EXPECT_EQ(events[0].text, "Path = Conduvo API!SIM-1 1 0, Instance = " + std::to_string(row.instance) +
                                      ",\r\n  VID = 0x0001, PT = 0x000C, PC = 0x" +
                                      (row.productCodeFilter == 0x77 ? "0077" : "0036") +
                                      ", Maj Rev = 03, Min Rev = 07, SN = 0x00C0FFEE");
        EXPECT_TRUE(rig.host.boxes.empty());
        drivers::setDialogHost(nullptr);
    }
}

// Both identities are candidates, so the driver has to ask. Cancel gives the same result as a
// failure, 3, but neither an event nor a message box.
TEST(ZmtIdentifyTest, AssemblyDialogCancelFailsSilently)
{
    drivers::ScriptedDialogHost dialogs;
    dialogs.answer("133", NVS_IDCANCEL);
    drivers::setDialogHost(&dialogs);
    Rig rig({.identities = {identity(0x60, 1), identity(0x60, 5)}});
    InfoLists lists;
    EXPECT_EQ(rig.identify(lists), 3u);
    EXPECT_TRUE(rig.host.events.empty());
    EXPECT_TRUE(rig.host.boxes.empty());
    drivers::setDialogHost(nullptr);
}

TEST(ZmtIdentifyTest, FailuresAreReported)
{
    struct Row {
        const char* what;
        cipsim::Fault fault;
        std::string detailStart;
        std::uint32_t headline;
    };
    const Row rows[] = {
        {"short reply", {.service = 0x01, .classId = 1, .instance = 1, .kind = cipsim::Fault::Kind::Short, .keepBytes = 10},
         "Error #10200: Not enough data received in response of GetAttributesAll to Device object instance 1.\r\n  "
         "Number of bytes received: 10.", 5},
        {"object state", {.service = 0x01, .classId = 1, .instance = 1, .generalStatus = 0x0C},
         "Error #11006: Service cannot be performed while object is in current state.\r\n  GS=0x0C", 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig({.identities = {identity()}});
        rig.device->faults().add(row.fault);
        InfoLists lists;
        EXPECT_EQ(rig.identify(lists), 3u);
        ASSERT_EQ(rig.host.events.size(), 1u);
        EXPECT_EQ(rig.host.events[0].code, 2048u);
        EXPECT_EQ(rig.host.events[0].status, 2u);
        EXPECT_EQ(rig.host.events[0].text, row.detailStart);
        ASSERT_EQ(rig.host.boxes.size(), 1u);
        // The help number of the box is the number of its headline in the string table: 5 is
        // kHeadlineProtocolError.
        EXPECT_EQ(rig.host.boxes[0].help, row.headline);
    }
}

// The major-fault test of each build: the multi-instance build ignores the extended status
// bits, the single-instance build compares them.
TEST(ZmtIdentifyTest, MajorFaultMasksOfBothBuilds)
{
    struct Row {
        std::uint16_t status;
        std::uint8_t multiInstance, singleInstance;
    };
    // 0x0450 and 0x0850 are faults to both builds. 0x0470 adds bit 0x0020 to the first and 0x08D0
    // adds 0x0080 to the second, and then only the multi-instance build still reports them. 0x0410
    // has bit 0x0400 without 0x0040, and 0x0060 has 0x0040 without 0x0400 or 0x0800; neither build
    // calls these a fault.
    const Row rows[] = {{0x0450, 1, 1}, {0x0470, 1, 0}, {0x0850, 1, 1}, {0x08D0, 1, 0}, {0x0410, 0, 0}, {0x0060, 0, 0}};

    dynlib::Library single;
    ASSERT_TRUE(single.loadByName(kv::testing::buildBinFolder(), "TK_ZMT.DLL")) << single.error();
    auto init = single.symbol<NVS_Initialize2_fn*>("NVS_Initialize2");
    auto identifySingle = single.symbol<NVS_Identify_fn*>("NVS_Identify");
    auto uninit = single.symbol<NVS_Uninitialize_fn*>("NVS_Uninitialize");
    ASSERT_TRUE(init && identifySingle && uninit);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        Rig rig({.identities = {identity(row.status)}});
        InfoLists multi;
        ASSERT_EQ(rig.identify(multi), 0u);
        EXPECT_EQ(multi.u8(NVS_SLOT_MAJOR_FAULT), row.multiInstance);
        // A fault does not fail the identify: it returns 0 and sends a second event with the same
        // code.
        EXPECT_EQ(rig.eventsWithCode(2048).size(), row.multiInstance ? 2u : 1u);

        Host host;
        std::uint32_t mask = 0, reserved = 0;
        ASSERT_EQ(init(&Host::box, host.context(), &Host::event, host.context(), &mask, 0, &reserved, nullptr, 500), 0u);
        InfoLists lists;
        HandleTypeStruct2 handle = rig.handle;
        // The multi-instance identify left its choice in pad8; 0 makes this build choose for
        // itself as well.
        handle.pad8 = 0;
        EXPECT_EQ(identifySingle(&handle, lists.slotPointers.data(), &lists.slotCount, lists.linePointers.data(),
                                 &lists.lineCount, &lists.validate),
                  0u);
        EXPECT_EQ(lists.u8(NVS_SLOT_MAJOR_FAULT), row.singleInstance);
        EXPECT_EQ(lists.validate & NVS_STATUS_MAJOR_FAULT_VALID, NVS_STATUS_MAJOR_FAULT_VALID);
        if (row.singleInstance) {
            ASSERT_EQ(host.events.size(), 2u);
            EXPECT_EQ(host.events[1].status, 2u);
            // %X prints no leading zeros, so 0x0450 is shown as 0x450; four digits and the
            // terminator fit into the 8 bytes.
            EXPECT_EQ(host.events[1].text, "Error #10003: GetAttributesAll to Device object - target returned fault "
                                           "status.\r\n  Status: 0x" +
                                               [&] { char b[8]; std::snprintf(b, sizeof b, "%X", row.status); return std::string(b); }());
        }
        uninit();
    }
}

TEST(ZmtResetTest, PollsThroughOfflineThenUpdating)
{
    // Installs itself as the driver's clock until the test ends, and is declared before the rig so
    // that it outlives it.
    ManualClock clock;  // time stands still while polling: only the device's own clock ends it
    Rig rig({.identities = {identity()}, .offlineTime = std::chrono::milliseconds(150),
             .busyTime = std::chrono::milliseconds(150)});
    // The reset takes its limit from this script: 5 seconds of power-up and no delay before it
    // give the 5 in the progress text.
    ASSERT_EQ(rig.program("[Device]\nMaxPowerUpSeconds=5\n[Update0]\nPostResetDelay=0\nUpdateReset=2\n"), 0u);
    rig.handle.pad8 = 1;
    EXPECT_EQ(NVS_Reset_MT(&rig.handle, rig.block), 0u);
    EXPECT_EQ(rig.device->resets(), 1u);
    EXPECT_TRUE(rig.host.events.empty());
    EXPECT_EQ(rig.host.progress.front().second, "Transmitting reset command. Please wait...");
    EXPECT_TRUE(rig.host.hasProgress("Polling for power-up... Time left until abort: 5 seconds."));
    EXPECT_EQ(clock.sleeps(), (std::vector<std::uint32_t>{1000})) << "one wait after the first normal answer";
    // It went through failing polls and polls with extended status 1 before that.
    EXPECT_GT(rig.requestsTo(0x01), 3u);
}

TEST(ZmtResetTest, BudgetRunsOutWhileUpdatingAndCountsAsDone)
{
    // Each reading of the clock moves it by 100 ms, so ten readings make up a second, and the
    // limit is reached although the device stays busy for an hour.
    ManualClock clock(100);
    Rig rig({.identities = {identity()}, .busyTime = std::chrono::hours(1)});
    // The 2 seconds of delay and the 1 second of power-up form one budget, so the countdown starts
    // at 3.
    ASSERT_EQ(rig.program("[Device]\nMaxPowerUpSeconds=1\n[Update0]\nPostResetDelay=2\nManualReset=1\n"), 0u);
    rig.handle.pad8 = 1;
    // Running out of time while the device still answers as updating gives 0, the same result as a
    // finished reset.
    EXPECT_EQ(NVS_Reset_MT(&rig.handle, rig.block), 0u);
    ASSERT_EQ(rig.host.boxes.size(), 1u);
    EXPECT_EQ(rig.host.boxes[0].text, "Cycle power to the module and then press OK.");
    EXPECT_EQ(rig.host.boxes[0].style, 0x10u);
    EXPECT_EQ(rig.host.boxes[0].help, 0u);
    // The post-reset delay reports the whole budget going down, then the polls eat the rest.
    EXPECT_EQ(rig.host.progress[1].second, "Polling for power-up... Time left until abort: 3 seconds.");
    EXPECT_TRUE(rig.host.hasProgress("Polling for power-up... Time left until abort: 2 seconds."));
    EXPECT_TRUE(rig.host.hasProgress("Polling for power-up... Time left until abort: 0 seconds."));
    EXPECT_TRUE(clock.sleeps().size() >= 2u) << "the post-reset delay is waited on the clock";
}

TEST(ZmtResetTest, RefusedResetIsReported)
{
    ManualClock clock;
    Rig rig({.identities = {identity()}});
    rig.device->faults().add({.service = 0x05, .classId = 1, .generalStatus = 0x10});
    ASSERT_EQ(rig.program("[Device]\n"), 0u);
    rig.handle.pad8 = 1;
    EXPECT_EQ(NVS_Reset_MT(&rig.handle, rig.block), 3u);
    ASSERT_EQ(rig.host.events.size(), 1u);
    EXPECT_EQ(rig.host.events[0].code, 256u);
    EXPECT_EQ(rig.host.events[0].text,
              "Error #11007: Service cannot be performed while device is in current state.\r\n  GS=0x10");
    // The refused request reached the device, but only a reset that it carries out is counted.
    EXPECT_EQ(rig.device->resets(), 0u);
}

}  // namespace
}  // namespace kv::zmt
