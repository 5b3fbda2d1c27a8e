// The device object against the scriptable test driver: route selection, identify and the
// identity it leaves in the DeviceId, the stored lists, and what a new driver load clears.
#include "update_control/Device.h"

#include "update_control/ElectronicKey.h"

#include "platform/com/Guid.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace kv::control {
namespace {

// Drives a Device through driver libraries that take their answers from a scenario file and write
// the calls they get to a trace file, both found through environment variables. A typical test
// writes the scenario, loads a driver by short name, identifies or asks for a route, and reads the
// outcome back through the getters, the trace and the recorded events. The scenario may change
// while a driver stays loaded, and the next call follows the new text. Results stay in the device
// between calls, so the table tests make a new Device for each case.
const CLSID kControl = *kv::com::parseGuid(std::string_view("{6B3C2A10-3F1E-4C55-9C0A-2F41D7E5A901}"));

// The identify answer that the cases vary: a device with key 1/12/34 rev 5.6, hardware 7.8.
const std::string kIdentify =
    "[NVS_Identify]\n"
    "deviceinfo 0 u16 1\ndeviceinfo 1 u16 12\ndeviceinfo 2 u16 0x1234\n"
    "deviceinfo 3 u8 5\ndeviceinfo 4 u8 6\ndeviceinfo 157 u8 7\ndeviceinfo 158 u8 8\n"
    "moreinfo 0 \"Rev 5.6\"\nmoreinfo 1 \"00C0FFEE\"\n"
    "moreinfo 3 \"Catalog Number: TEST-1\"\nmoreinfo 4 \"Catalog #: NET-1\"\n"
    "moreinfo 9 \"Product Name: Line Controller\"\n"
    "moreinfocount 10\npad8 3\npad9 17\n";

// The comparison takes in every member, so a case that expects no change catches a stray write to
// any of them. In kIdentify, pad8 gives deviceInstance 3 and pad9 gives firstNVSInstance 17.
struct Identity {
    std::u16string productName;
    std::u16string serialNumber;
    SHORT deviceInstance = 0;
    LONG firstNVSInstance = 0;
    ElectronicKeyValue key;

    friend bool operator==(const Identity&, const Identity&) = default;
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KV_TESTDRIVER_SCENARIO", (root_.path() / "scenario.txt").c_str(), 1);
        setenv("KV_TESTDRIVER_TRACE", (root_.path() / "trace.txt").c_str(), 1);
        device_ = kv::com::make<Device>(kControl);
    }
    void TearDown() override
    {
        // Released here and not left to the destructor: members go in reverse order, so events_
        // would be gone before device_, and an event raised on release would write to a dead
        // vector.
        device_ = nullptr;
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_TRACE");
    }

    static DWORD onEvent(std::intptr_t context, DWORD code, DWORD status, const char* text)
    {
        reinterpret_cast<DeviceTest*>(context)->events_.push_back(std::to_string(code) + " " +
                                                                  std::to_string(status) + " " + text);
        return 0;
    }
    static uint32_t onMessageBox(intptr_t, const char*, const char*, uint32_t, uint32_t) { return 1; }

    void scenario(const std::string& text) { std::ofstream(root_.path() / "scenario.txt") << text; }
    // Without a trace file the stream yields nothing and the list is empty, which is how a test
    // shows that no driver call was made.
    std::vector<std::string> trace(const std::string& prefix)
    {
        std::ifstream in(root_.path() / "trace.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    HRESULT load(const std::string& shortName)
    {
        VARIANT_BOOL result = 0;
        return device_->LoadDriver(shortName, nullptr, onMessageBox, reinterpret_cast<std::intptr_t>(this),
                                   onEvent, reinterpret_cast<std::intptr_t>(this), &result);
    }
    HRESULT identify(const char16_t* route, VARIANT_BOOL& result)
    {
        kv::com::Bstr r(route);
        return device_->LoadDeviceId(r.get(), &result);
    }
    // The strings are copied before their BSTRs are freed. A null BSTR could not be copied, so the
    // getters must give an empty string for an empty name.
    Identity identity()
    {
        Identity id;
        DeviceId* d = device_->deviceId();
        BSTR s = nullptr;
        d->get_ProductName(&s);
        id.productName = s;
        SysFreeString(s);
        d->get_SerialNumber(&s);
        id.serialNumber = s;
        SysFreeString(s);
        d->get_DeviceInstance(&id.deviceInstance);
        d->get_FirstNVSInstance(&id.firstNVSInstance);
        EXPECT_TRUE(readElectronicKey(d->key(), id.key));
        return id;
    }
    std::u16string route()
    {
        BSTR s = nullptr;
        device_->get_Route(&s);
        std::u16string r = s;
        SysFreeString(s);
        return r;
    }
    // The X fill makes an unwritten line visible. Reading stops at the first zero, so the getter
    // must end a line within its 50 characters, at most 49 and a terminator.
    std::vector<std::string> moreInfo()
    {
        std::vector<std::vector<char>> buffers(50, std::vector<char>(50, 'X'));
        std::vector<char*> pointers;
        for (auto& b : buffers)
            pointers.push_back(b.data());
        EXPECT_EQ(device_->get_MoreInfoList(pointers.data()), S_OK);
        std::vector<std::string> lines;
        for (auto& b : buffers)
            lines.emplace_back(b.data());
        return lines;
    }

    kv::testing::TempMachineRoot root_;
    kv::com::ComPtr<Device> device_;
    std::vector<std::string> events_;
};

// The hardware identity of a key that never had one.
ElectronicKeyValue key(int16_t vendor, int16_t type, int16_t code, uint8_t major, uint8_t minor,
                       int16_t hw = 0, uint8_t hwMajor = 1, uint8_t hwMinor = 1)
{
    return {vendor, type, code, major, minor, hw, hwMajor, hwMinor};
}

TEST_F(DeviceTest, IdentifyFillsTheDeviceIdByStatusAndProductNameLine)
{
    const std::string dashes(49, '-');
    // Status 0x21 is 0x20 plus 0x01: the low bit brings the key and the instance numbers, and 0x20
    // adds hardware 1 with revision 7.8. Without 0x20 the hardware part stays at 0, 1, 1. Status 0
    // still writes the names, although the result is 0.
    struct Case {
        const char* name;
        std::string scenario;
        INT addressPathListLength;  // -2: left at its initial -1
        VARIANT_BOOL result;
        Identity identity;
        INT lengthAfter;
    } cases[] = {
        {"status 0x01 without 0x20: key from slots 0 to 4, no hardware identity", kIdentify + "status 1\n", -2, 1,
         {u"Line Controller", u"00C0FFEE", 3, 17, key(1, 12, 0x1234, 5, 6)}, -1},
        {"status 0x21: hardware revisions from slots 157 and 158", kIdentify + "status 0x21\n", -2, 1,
         {u"Line Controller", u"00C0FFEE", 3, 17, key(1, 12, 0x1234, 5, 6, 1, 7, 8)}, -1},
        {"status 0 with result 0: names set, key unchanged", kIdentify + "status 0\n", -2, 0,
         {u"Line Controller", u"00C0FFEE", 0, 0, key(0, 0, 0, 0, 0)}, -1},
        {"driver result 4: nothing changes", kIdentify + "status 1\nresult 4\n", -2, 0,
         {u"", u"", 0, 0, key(0, 0, 0, 0, 0)}, -1},
        {"AddressPathListLength 0: product name from line 3", kIdentify + "status 1\n", 0, 1,
         {u"TEST-1", u"00C0FFEE", 3, 17, key(1, 12, 0x1234, 5, 6)}, 0},
        {"AddressPathListLength 1: product name from line 4, length -1 afterwards", kIdentify + "status 1\n", 1, 1,
         {u"NET-1", u"00C0FFEE", 3, 17, key(1, 12, 0x1234, 5, 6)}, -1},
        {"a line shorter than its prefix gives an empty name",
         "[NVS_Identify]\nmoreinfo 1 \"1\"\nmoreinfo 9 \"Product\"\nmoreinfocount 10\nstatus 0\n", 5, 0,
         {u"", u"1", 0, 0, key(0, 0, 0, 0, 0)}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_ = kv::com::make<Device>(kControl);
        scenario(c.scenario);
        ASSERT_EQ(load("TK_TEST"), S_OK);
        if (c.addressPathListLength != -2)
            device_->put_AddressPathListLength(c.addressPathListLength);
        // 7 is neither of the expected answers, so a result that was never written fails the
        // check.
        VARIANT_BOOL result = 7;
        EXPECT_EQ(identify(u"10.0.0.5", result), S_OK);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(identity(), c.identity);
        EXPECT_EQ(device_->addressPathListLength(), c.lengthAfter);
        EXPECT_EQ(route(), u"10.0.0.5");
    }
}

// The lists and the DeviceId follow different rules: an identify replaces the lists even when the
// driver fails, while a failed one leaves the DeviceId as it was.
TEST_F(DeviceTest, FailedIdentifyLeavesDashesAndZeroSlotsNotThoseOfBefore)
{
    scenario(kIdentify + "status 0x21\n");
    ASSERT_EQ(load("TK_TEST"), S_OK);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(identify(u"a", result), S_OK);
    ASSERT_EQ(moreInfo()[1], "00C0FFEE");

    scenario("[NVS_Identify]\nresult 4\n");
    ASSERT_EQ(identify(u"a", result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(moreInfo(), std::vector<std::string>(50, std::string(49, '-')));
    // Zero is expected in every byte, so the 0xAA fill shows up wherever the getter did not write.
    std::vector<std::vector<BYTE>> slots(159, std::vector<BYTE>(50, 0xAA));
    std::vector<BYTE*> pointers;
    for (auto& s : slots)
        pointers.push_back(s.data());
    ASSERT_EQ(device_->get_DeviceInfoList(pointers.data()), S_OK);
    EXPECT_EQ(slots, std::vector<std::vector<BYTE>>(159, std::vector<BYTE>(50, 0)));
    // The identity of the good identify stays.
    EXPECT_EQ(identity().key, key(1, 12, 0x1234, 5, 6, 1, 7, 8));
}

// The driver claims 60 lines and 2000 slots, but the device must report 50 and 159. The line of 80
// characters is cut to 49, which leaves room for the terminator in a buffer of 50.
TEST_F(DeviceTest, CountsAboveTheListsAreClampedAndLinesCutToTheirBuffers)
{
    scenario("[NVS_Identify]\nmoreinfocount 60\ndeviceinfocount 2000\nstatus 1\n"
             "moreinfo 1 \"" + std::string(80, 'S') + "\"\n");
    ASSERT_EQ(load("TK_TEST"), S_OK);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(identify(u"a", result), S_OK);
    INT more = 0, device = 0;
    device_->get_MoreInfoListLen(&more);
    device_->get_DeviceInfoListLen(&device);
    EXPECT_EQ(more, 50);
    EXPECT_EQ(device, 159);
    EXPECT_EQ(moreInfo()[1], std::string(49, 'S'));
}

// The driver is always handed 1024 entries here. Length -1 fills them with dashes; 0 or more puts
// the stored paths first and leaves the rest empty. When the driver answers with result 3, the
// HRESULT is still S_OK and only the result flag tells of the failure.
TEST_F(DeviceTest, LoadRouteSendsTheStoredPathsAndTakesEntryZero)
{
    struct Case {
        const char* name;
        const char* driver;
        INT length;  // -2: left at its initial -1
        std::vector<const char*> paths;
        std::string scenario;
        HRESULT hr;
        VARIANT_BOOL result;
        std::u16string route;
        BYTE manual;
        // Equal neighbours are folded into a count, so 1*"COM1",1*"COM2",1022*"" stands for 1 + 1
        // + 1022 = 1024 entries. An empty text means that no driver call is expected.
        std::string sent;  // the paths as the driver's trace shows them
    } cases[] = {
        {"no stored paths: 1024 dash lines", "TK_TEST", -2, {}, "[NVS_Address2]\naddress 0 \"1,2\"\nshowmanual 1\n",
         S_OK, 1, u"1,2", 1, "1024*\"" + std::string(499, '-') + "\""},
        {"length 0: 1024 empty entries", "TK_TEST", 0, {}, "[NVS_Address2]\naddress 0 \"r\"\n", S_OK, 1, u"r", 0,
         "1024*\"\""},
        {"stored paths go first", "TK_TEST", 2, {"COM1", "COM2"}, "[NVS_Address2]\naddress 0 \"COM2\"\n", S_OK, 1,
         u"COM2", 0, "1*\"COM1\",1*\"COM2\",1022*\"\""},
        {"only NVS_Address: the fallback", "TK_TESTOLD", 0, {}, "[NVS_Address]\naddress 0 \"old\"\n", S_OK, 1,
         u"old", 0, "1024*\"\""},
        {"driver result 3: route and flag unchanged", "TK_TEST", 0, {},
         "[NVS_Address2]\naddress 0 \"x\"\nshowmanual 1\nresult 3\n", S_OK, 0, u"", 0, "1024*\"\""},
        {"neither service: E_NOTIMPL", "TK_TESTNORESET", 0, {}, "", E_NOTIMPL, 0, u"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device_ = kv::com::make<Device>(kControl);
        std::filesystem::remove(root_.path() / "trace.txt");
        scenario(c.scenario);
        // The return value is not checked, because TK_TESTNORESET does not bind and its case must
        // still reach LoadRoute.
        load(c.driver);
        if (c.length != -2)
            device_->put_AddressPathListLength(c.length);
        std::vector<std::string> texts(c.paths.begin(), c.paths.end());
        std::vector<char*> pointers;
        for (auto& t : texts)
            pointers.push_back(t.data());
        // The array carries no count, so the length has to be set first. With no paths data() may
        // be null, and lengths -1 and 0 must keep it from being read.
        EXPECT_EQ(device_->put_AddressPath(pointers.data()), S_OK);
        VARIANT_BOOL result = 7;
        kv::com::Bstr catalog(u"TEST-1");
        EXPECT_EQ(device_->LoadRoute(catalog.get(), &result), c.hr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(route(), c.route);
        BYTE manual = 9;
        device_->get_ShowManualPaths(&manual);
        EXPECT_EQ(manual, c.manual);
        auto calls = trace("NVS_Address");
        if (c.sent.empty()) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_FALSE(calls.empty());
        EXPECT_NE(calls[0].find("count=1024"), std::string::npos) << calls[0];
        EXPECT_EQ(calls[0].substr(calls[0].find("paths=") + 6), c.sent);
    }
}

TEST_F(DeviceTest, LengthOneIsSpentByIdentifySoTheNextRouteSendsDashes)
{
    scenario(kIdentify + "status 1\n");
    ASSERT_EQ(load("TK_TEST"), S_OK);
    device_->put_AddressPathListLength(1);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(identify(u"a", result), S_OK);
    EXPECT_EQ(identity().productName, u"NET-1");
    kv::com::Bstr catalog(u"c");
    device_->LoadRoute(catalog.get(), &result);
    auto calls = trace("NVS_Address2 count");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("paths=1024*\"" + std::string(499, '-') + "\""), std::string::npos);
}

// A different route resets the device instance; a load clears the route, names, instances and key.
// The load does so even when the same driver stays in place and raises no event.
TEST_F(DeviceTest, RouteChangeResetsTheDeviceInstanceAndReloadClearsTheIdentity)
{
    scenario(kIdentify + "status 1\n");
    ASSERT_EQ(load("TK_TEST"), S_OK);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(identify(u"a", result), S_OK);
    ASSERT_EQ(identity().deviceInstance, 3);

    kv::com::Bstr same(u"a"), other(u"A");
    device_->put_Route(same.get());
    EXPECT_EQ(identity().deviceInstance, 3);
    device_->put_Route(other.get());  // routes compare with case
    EXPECT_EQ(identity().deviceInstance, 0);

    ASSERT_EQ(identify(u"a", result), S_OK);
    events_.clear();
    ASSERT_EQ(load("TK_TEST"), S_OK);  // the same driver: not loaded again
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(route(), u"");
    Identity cleared = identity();
    EXPECT_EQ(cleared, (Identity{u"", u"", 0, 0, key(0, 0, 0, 0, 0, 0, 1, 1)}));
}

// Only the first five key values return to 0. Hardware 1 with revision 7.8, read under status
// 0x21, outlives the change to another driver.
TEST_F(DeviceTest, ReloadKeepsTheHardwareIdentityOfTheKey)
{
    scenario(kIdentify + "status 0x21\n");
    ASSERT_EQ(load("TK_TEST"), S_OK);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(identify(u"a", result), S_OK);
    ASSERT_EQ(load("TK_TESTOLD"), S_OK);
    EXPECT_EQ(identity().key, key(0, 0, 0, 0, 0, 1, 7, 8));
}

// Only the low byte of 0x1201 is passed on, so pad10 is 1. The first answer carries pad8 3 and
// pad9 17; the second call, on the same route, sends the 3 back but pad9 as 0.
TEST_F(DeviceTest, DisableSubminorAndInstanceReachTheDriverInTheHandle)
{
    scenario(kIdentify + "status 1\n");
    ASSERT_EQ(load("TK_TEST"), S_OK);
    device_->put_DisableSubminor(0x1201);
    VARIANT_BOOL result = 0;
    ASSERT_EQ(identify(u"r1", result), S_OK);
    ASSERT_EQ(identify(u"r1", result), S_OK);
    auto calls = trace("NVS_Identify hType");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("hType=1 route=\"r1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=0 pad9=0 pad10=1"),
              std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("pad8=3 pad9=0 pad10=1"), std::string::npos) << calls[1];
}

// A name with a path in it ends like a missing file: the load error code, one event with code 1
// and status 2, and no driver call.
TEST_F(DeviceTest, UnsafeShortNameLoadsNothing)
{
    EXPECT_EQ(load("../TK_TEST"), controlError(kvDriverLoadFailed));
    EXPECT_TRUE(trace("NVS_").empty());
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].rfind("1 2 Error #1000", 0), 0u);
}

}  // namespace
}  // namespace kv::control
