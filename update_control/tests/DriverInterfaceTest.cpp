// Driver loading against the scriptable test drivers: the library path rule, the entry
// sets, initialisation, the events under the driver's mask and the service wrappers.
#include "update_control/DriverInterface.h"

#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kv::control {
namespace {

// Loads driver libraries through DriverInterface and checks which file is opened, which entry
// points are bound, what they receive and which events the host reports. A scenario file sets the
// drivers' answers, and a trace file records the arguments that reached them. Load outcomes come
// back in three ways, the HRESULT, the result flag and the event list, and the tests compare them
// together because they can disagree. The later tests call the service wrappers and look at what
// the handle looks like on the driver's side and what is written back to the caller.
const CLSID kControl = *kv::com::parseGuid(std::string_view("{6B3C2A10-3F1E-4C55-9C0A-2F41D7E5A901}"));

class DriverInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("KV_TESTDRIVER_SCENARIO", (root_.path() / "scenario.txt").c_str(), 1);
        setenv("KV_TESTDRIVER_TRACE", (root_.path() / "trace.txt").c_str(), 1);
        bin_ = kv::testing::buildBinFolder().string() + "/";
        driver_ = kv::com::make<DriverInterface>(kControl);
    }
    void TearDown() override
    {
        // Released while events_ still exists, because dropping a loaded driver can raise events
        // into this fixture.
        driver_ = nullptr;
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_TRACE");
    }

    // Replaces the machine's own folders with $BIN/ and $ROOT/ so that expected texts can be fixed
    // strings. bin_ ends in a slash, so the slash is swapped along with the folder. The texts name
    // libraries with .DLL although the files on disk end in .so.
    static DWORD onEvent(std::intptr_t context, DWORD code, DWORD status, const char* text)
    {
        auto* self = reinterpret_cast<DriverInterfaceTest*>(context);
        std::string t = text;
        for (std::size_t at; (at = t.find(self->bin_)) != std::string::npos;)
            t.replace(at, self->bin_.size(), "$BIN/");
        const std::string root = self->root_.path().string() + "/";
        for (std::size_t at; (at = t.find(root)) != std::string::npos;)
            t.replace(at, root.size(), "$ROOT/");
        self->events_.push_back(std::to_string(code) + " " + std::to_string(status) + " " + t);
        return 0;
    }
    static uint32_t onMessageBox(intptr_t, const char*, const char*, uint32_t, uint32_t) { return 1; }

    void scenario(const std::string& text) { std::ofstream(root_.path() / "scenario.txt") << text; }
    std::vector<std::string> trace(const std::string& prefix)
    {
        std::ifstream in(root_.path() / "trace.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line);
        return lines;
    }
    HRESULT load(const std::string& shortName, VARIANT_BOOL* result)
    {
        return driver_->LoadDriverLibrary(shortName, reinterpret_cast<void*>(0x77), onMessageBox,
                                          reinterpret_cast<std::intptr_t>(this), onEvent,
                                          reinterpret_cast<std::intptr_t>(this), result);
    }
    std::u16string shortName()
    {
        BSTR name = nullptr;
        EXPECT_EQ(driver_->get_DriverShortName(&name), S_OK);
        std::u16string s = name;
        SysFreeString(name);
        return s;
    }

    kv::testing::TempMachineRoot root_;
    std::string bin_;
    kv::com::ComPtr<DriverInterface> driver_;
    std::vector<std::string> events_;
};

// Event code 1 reports the load, 2 the initialisation and 1024 the unload; status 1 is success and
// 2 failure. A bit in the driver's mask silences the host's event of that code: with mask 512 the
// change of driver reports 1024 but no 512, and with mask 2 the list ends after code 1.
TEST_F(DriverInterfaceTest, LoadSequencesReportTheirEventsUnderTheMask)
{
    const std::string e1000 = "Error #1000: Could not load protocol driver file.\r\n  File: ";
    struct Case {
        const char* name;
        const char* scenario;
        std::vector<std::string> loads;
        HRESULT hr;
        // The flag and the HRESULT do not follow each other. A missing service gives an error code
        // with the flag at 1, while a failed initialisation gives S_OK with the flag at 0, so a
        // caller has to check both.
        VARIANT_BOOL result;
        std::u16string shortName;
        std::vector<std::string> events;
    } cases[] = {
        {"same driver twice loads once", "", {"TK_ZMT_TEST", "TK_ZMT_TEST"}, S_OK, 1, u"MT_TK_ZMT_TEST",
         {"1 1 $BIN/MT_TK_ZMT_TEST.DLL", "2 1 $BIN/MT_TK_ZMT_TEST.DLL"}},
        {"another driver unloads the old one under its mask",
         "[NVS_Initialize3_MT]\neventmask 512\n", {"TK_ZMT_TEST", "TK_TEST"}, S_OK, 1, u"TK_TEST",
         {"1 1 $BIN/MT_TK_ZMT_TEST.DLL", "2 1 $BIN/MT_TK_ZMT_TEST.DLL", "1024 1 $BIN/MT_TK_ZMT_TEST.DLL",
          "1 1 $BIN/TK_TEST.DLL", "2 1 $BIN/TK_TEST.DLL"}},
        {"a missing NVS_Reset stops the binding", "", {"TK_TESTNORESET"}, controlError(kvDriverServiceNotFound), 1, u"",
         {"1 2 Error #1001: Could not locate protocol driver service routine.\r\n  File: "
          "$BIN/TK_TESTNORESET.DLL\r\n  Service: NVS_Reset."}},
        {"failed initialisation keeps the library", "[NVS_Initialize2]\nresult 3\n", {"TK_TEST"}, S_OK, 0, u"",
         {"1 1 $BIN/TK_TEST.DLL", "2 2 $BIN/TK_TEST.DLL"}},
        {"the driver's own load event is not repeated", "[NVS_Initialize]\neventmask 2\n", {"TK_TESTOLD"}, S_OK, 1,
         u"TK_TESTOLD", {"1 1 $BIN/TK_TESTOLD.DLL"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = kv::com::make<DriverInterface>(kControl);
        // Cleared after the assignment above, since releasing the previous case's driver can still
        // report events.
        events_.clear();
        scenario(c.scenario);
        HRESULT hr = S_OK;
        VARIANT_BOOL result = 7;
        for (const std::string& name : c.loads)
            hr = load(name, &result);
        EXPECT_EQ(hr, c.hr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(shortName(), c.shortName);
        EXPECT_EQ(events_, c.events);
    }
}

// The failure is reported twice, as an event and as COM error information. The system's own error
// text varies, so the event is compared only up to "System Error: ". The flag starts at 0 to show
// that the failed load sets it to 1.
TEST_F(DriverInterfaceTest, FailedLoadLeavesErrorInformationWithMessage225)
{
    VARIANT_BOOL result = 0;
    EXPECT_EQ(load("TK_NOSUCHDRIVER", &result), controlError(kvDriverLoadFailed));
    EXPECT_EQ(result, 1);
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].rfind("1 2 Error #1000: Could not load protocol driver file.\r\n  File: "
                               "$BIN/TK_NOSUCHDRIVER.DLL\r\n  System Error: ", 0), 0u) << events_[0];
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    DWORD context = 0;
    info->GetDescription(&description);
    info->GetHelpContext(&context);
    // This text does not pass through onEvent, so it holds the real folder and not $BIN.
    EXPECT_EQ(std::u16string(description),
              u"Failed to load protocol driver file, " + kv::text::utf8ToUtf16(bin_) +
                  u"TK_NOSUCHDRIVER.DLL.\r\nA file error has occurred.");
    EXPECT_EQ(context, 225u);
    SysFreeString(description);
    info->Release();
}

// Both kinds of slash are refused, and the error code and event number are those of a missing
// file. The trace stays empty over the whole loop, so no name got as far as a driver call.
TEST_F(DriverInterfaceTest, NameWithPathIsRefusedAndNothingLoads)
{
    for (const char* name : {"../TK_TEST", "sub/TK_TEST", "..\\TK_TEST"}) {
        SCOPED_TRACE(name);
        events_.clear();
        VARIANT_BOOL result = 0;
        EXPECT_EQ(load(name, &result), controlError(kvDriverLoadFailed));
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_NE(events_[0].find("Error #1000"), std::string::npos);
        EXPECT_TRUE(trace("NVS_").empty());
    }
}

// The driver's own file name chooses the entry set, whatever the control's folder is called.
TEST_F(DriverInterfaceTest, TheDriverFileNameChoosesTheEntrySet)
{
    // The folder begins with MT_ on purpose: a rule that searched the whole path would bind
    // TK_TEST to the _MT entries. Drivers are looked for beside the registered control, so both
    // libraries are copied here. The control file itself is never created, as only its folder
    // matters.
    auto folder = root_.path() / "MT_Control";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(bin_ + "TK_TEST.so", folder / "TK_TEST.so");
    std::filesystem::copy_file(bin_ + "MT_TK_ZMT_TEST.so", folder / "MT_TK_ZMT_TEST.so");
    kv::registry::Key key;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::ClassesRoot,
                                        "CLSID\\" + kv::com::toRegistryForm(kControl) + "\\InprocServer32", key),
              0);
    ASSERT_EQ(key.setString("", (folder / "MT_Kelvane.so").string()), 0);

    VARIANT_BOOL result = 0;
    EXPECT_EQ(load("TK_TEST", &result), S_OK);
    EXPECT_EQ(result, 1);
    // The prefix runs into the first argument name, so it counts the calls of this one entry and
    // no other trace lines.
    EXPECT_EQ(trace("NVS_Initialize2 m").size(), 1u);
    EXPECT_EQ(load("TK_ZMT_TEST", &result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(trace("NVS_Initialize3_MT m").size(), 1u);
    EXPECT_EQ(shortName(), u"MT_TK_ZMT_TEST");
}

// Where the single-threaded build differs: no "MT_" path rule, only the plain entry set
// (whatever the control's folder is called), and an uninitialise without an entry is a success.
TEST_F(DriverInterfaceTest, BuildDifferences)
{
    // A second class id, registered under the MT_ folder, lets one table mix both locations while
    // kControl keeps its usual one.
    const CLSID inMtFolder = kv::com::guid("6B3C2A10-3F1E-4C55-9C0A-2F41D7E5A902");
    auto folder = root_.path() / "MT_Control";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(bin_ + "TK_TEST.so", folder / "TK_TEST.so");
    kv::registry::Key key;
    ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::ClassesRoot,
                                        "CLSID\\" + kv::com::toRegistryForm(inMtFolder) + "\\InprocServer32", key),
              0);
    ASSERT_EQ(key.setString("", (folder / "Kelvane.so").string()), 0);

    struct Case {
        const char* name;
        bool multiThreaded;
        const CLSID* control;
        const char* driver;
        // Both calls return S_OK in either build, so the difference shows only in the event: code
        // 512 with status 2 in the multi-threaded build and 1 in the other. Only the last event is
        // compared, which is the second call's.
        bool uninitialiseTwice;
        HRESULT hr;
        // A library file that cannot be loaded leaves the requested name in place, here
        // TK_ZMT_TEST, unlike the missing service in the load sequences, which leaves it empty.
        std::u16string shortName;
        std::string lastEvent;  // its beginning
    } cases[] = {
        {"TK_ZMT: the MT_ library", true, &kControl, "TK_ZMT_TEST", false, S_OK, u"MT_TK_ZMT_TEST",
         "2 1 $BIN/MT_TK_ZMT_TEST.DLL"},
        {"TK_ZMT: the plain name", false, &kControl, "TK_ZMT_TEST", false, controlError(kvDriverLoadFailed),
         u"TK_ZMT_TEST", "1 2 Error #1000: Could not load protocol driver file.\r\n  File: $BIN/TK_ZMT_TEST.DLL"},
        {"MT_ folder, multi-threaded build: the plain set", true, &inMtFolder, "TK_TEST", false, S_OK, u"TK_TEST",
         "2 1 $ROOT/MT_Control/TK_TEST.DLL"},
        {"MT_ folder: the plain set", false, &inMtFolder, "TK_TEST", false, S_OK, u"TK_TEST",
         "2 1 $ROOT/MT_Control/TK_TEST.DLL"},
        {"uninitialise without an entry: failure", true, &kControl, "TK_TEST", true, S_OK, u"TK_TEST",
         "512 2 $BIN/TK_TEST.DLL"},
        {"uninitialise without an entry: success", false, &kControl, "TK_TEST", true, S_OK, u"TK_TEST",
         "512 1 $BIN/TK_TEST.DLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        driver_ = kv::com::make<DriverInterface>(*c.control, c.multiThreaded);
        events_.clear();
        VARIANT_BOOL result = 0;
        EXPECT_EQ(load(c.driver, &result), c.hr);
        if (c.uninitialiseTwice) {
            EXPECT_EQ(driver_->NVS_Uninitialize(VARIANT_TRUE), S_OK);
            EXPECT_EQ(driver_->NVS_Uninitialize(VARIANT_TRUE), S_OK);
        }
        EXPECT_EQ(shortName(), c.shortName);
        ASSERT_FALSE(events_.empty());
        EXPECT_EQ(events_.back().rfind(c.lastEvent, 0), 0u) << events_.back();
    }
}

// The three entries take growing argument lists: NVS_Initialize2 adds the latency, and
// NVS_Initialize3_MT adds the locale and the instance block as well. The context is this fixture's
// address and the locale depends on the machine, so placeholders stand in the table and are filled
// in per case.
TEST_F(DriverInterfaceTest, InitialisationArgumentsPerEntrySet)
{
    struct Case {
        const char* driver;
        std::string expected;
    } cases[] = {
        {"TK_TEST", "NVS_Initialize2 messagebox_context=$CTX eventlog_context=$CTX reserved=0 hwnd=0x77 latency=30000"},
        {"TK_TESTOLD", "NVS_Initialize messagebox_context=$CTX eventlog_context=$CTX reserved=0 hwnd=0x77"},
        {"TK_ZMT_TEST", "NVS_Initialize3_MT messagebox_context=$CTX eventlog_context=$CTX reserved=0 hwnd=0x77 "
                        "latency=30000 lcid=$LCID instance_in=0x0 instance="},
    };
    char ctx[32];
    std::snprintf(ctx, sizeof ctx, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
    for (Case& c : cases) {
        SCOPED_TRACE(c.driver);
        // Makes lines[0] belong to this case. The old driver is released after this and may still
        // write lines, but an uninitialise line does not match the prefix NVS_Initialize.
        std::filesystem::remove(root_.path() / "trace.txt");
        driver_ = kv::com::make<DriverInterface>(kControl);
        VARIANT_BOOL result = 0;
        ASSERT_EQ(load(c.driver, &result), S_OK);
        for (std::size_t at; (at = c.expected.find("$CTX")) != std::string::npos;)
            c.expected.replace(at, 4, ctx);
        if (std::size_t at = c.expected.find("$LCID"); at != std::string::npos)
            c.expected.replace(at, 5, std::to_string(kv::text::userDefaultLcid()));
        auto lines = trace("NVS_Initialize");
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].substr(0, c.expected.size()), c.expected);
    }
    // The instance block the driver created is what every later _MT call carries.
    ULONG r = 0;
    DeviceHandle h;
    // Relies on the loop's last case: driver_ still holds TK_ZMT_TEST and the trace starts with
    // its load. A case added after it would break the _MT lookups below.
    EXPECT_EQ(driver_->NVS_Reset(&h, &r), S_OK);
    std::string call = trace("NVS_Initialize3_MT m")[0];
    std::string instance = call.substr(call.find(" instance=") + 10);
    EXPECT_NE(instance, "0x0");
    EXPECT_NE(trace("NVS_Reset_MT ")[0].find("instance=" + instance), std::string::npos);
}

// Setting the latency initialises the driver a second time, and the new value is kept only if that
// succeeds. In the second case the second call answers 3, so 30 stays although the setter returns
// S_OK. TK_TESTOLD has no latency argument and is not called again.
TEST_F(DriverInterfaceTest, NetworkLatencyIsStoredOnlyWhenTheDriverTakesIt)
{
    struct Case {
        const char* driver;
        const char* scenario;
        LONG expected;
        std::size_t initCalls;
    } cases[] = {
        {"TK_TEST", "", 5, 2},
        {"TK_TEST", "[NVS_Initialize2#2]\nresult 3\n", 30, 2},
        {"TK_ZMT_TEST", "", 5, 2},
        {"TK_TESTOLD", "", 30, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        std::filesystem::remove(root_.path() / "trace.txt");
        scenario(c.scenario);
        driver_ = kv::com::make<DriverInterface>(kControl);
        VARIANT_BOOL result = 0;
        ASSERT_EQ(load(c.driver, &result), S_OK);
        EXPECT_EQ(driver_->put_NetworkLatency(5), S_OK);
        LONG latency = 0;
        driver_->get_NetworkLatency(&latency);
        EXPECT_EQ(latency, c.expected);
        auto calls = trace("NVS_Initialize");
        // Lines holding " = " are not calls and are left out of the count. With one such line
        // after the first call, index 2 is the second call's arguments, where 5 appears as 5000.
        std::size_t n = 0;
        for (const auto& l : calls)
            n += l.find(" = ") == std::string::npos;
        EXPECT_EQ(n, c.initCalls);
        if (c.initCalls == 2) {
            EXPECT_NE(calls[2].find("latency=5000"), std::string::npos);
        }
    }
}

// The result keeps its 42, so it means nothing to a caller that gets E_NOTIMPL.
TEST_F(DriverInterfaceTest, Update2WithoutTheEntryIsNotImplemented)
{
    VARIANT_BOOL result = 0;
    ASSERT_EQ(load("TK_TESTOLD", &result), S_OK);
    DeviceHandle h;
    USHORT chunk = 0;
    ULONG r = 42;
    EXPECT_EQ(driver_->NVS_Update2(&h, 1, 1, 1, u"f.bin", 10, 0, 30, 1, 1, u"00000001", &chunk, &r), E_NOTIMPL);
    EXPECT_EQ(r, 42u);
}

// The driver gets pad8 as 2 but pad9 as 0 despite the 5 in the handle, and only the low byte of
// pad10, so 0x1FF arrives as 255. Its answers 4 and 9 are then written back into the handle.
TEST_F(DriverInterfaceTest, IdentifyPassesTheSubminorByteAndClampsCounts)
{
    scenario("[NVS_Identify]\nmoreinfo 0 \"1.002\"\nmoreinfocount 60\ndeviceinfocount 2000\npad8 4\npad9 9\n");
    VARIANT_BOOL result = 0;
    ASSERT_EQ(load("TK_TEST", &result), S_OK);
    std::vector<std::vector<BYTE>> slots(159, std::vector<BYTE>(50));
    std::vector<BYTE*> slotPtrs;
    for (auto& s : slots)
        slotPtrs.push_back(s.data());
    std::vector<std::u16string> lines(50, std::u16string(49, u'-'));
    std::vector<char16_t*> linePtrs;
    for (auto& l : lines)
        linePtrs.push_back(l.data());
    DeviceHandle h;
    h.route = u"10.0.0.1";
    h.pad8 = 2;
    h.pad9 = 5;
    h.pad10 = 0x1FF;
    INT devCount = 159, moreCount = 50;
    ULONG status = 0, r = 9;
    ASSERT_EQ(driver_->NVS_Identify(&h, slotPtrs.data(), &devCount, linePtrs.data(), &moreCount, &status, &r), S_OK);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(devCount, 159);
    EXPECT_EQ(moreCount, 50);
    EXPECT_EQ(h.pad8, 4);
    EXPECT_EQ(h.pad9, 9);
    EXPECT_EQ(std::u16string(lines[0].c_str()), u"1.002");
    EXPECT_EQ(lines[1], std::u16string(49, u'-'));
    auto call = trace("NVS_Identify hType");
    ASSERT_EQ(call.size(), 1u);
    EXPECT_NE(call[0].find("route=\"10.0.0.1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=2 pad9=0 pad10=255"),
              std::string::npos);
    EXPECT_EQ(events_.back(), "4 1 10.0.0.1");
}

// A run sends every block with one handle; what the driver sees must follow each change
// of it, also a route changed in place.
TEST_F(DriverInterfaceTest, TransferHandsTheDriverTheHandleAsItIsAtEachBlock)
{
    VARIANT_BOOL loaded = 0;
    ASSERT_EQ(load("TK_TEST", &loaded), S_OK);
    ASSERT_TRUE(loaded);
    // The handle points into this string. Changing one character keeps the same address, so a copy
    // of the route that is renewed only when the pointer changes would send the old text.
    std::u16string route = u"10.0.0.1";
    DeviceHandle h;
    h.route = route.c_str();
    struct Step {
        std::function<void()> change;
        std::string expected;
    };
    // The steps build on each other. With hType 0 the driver sees zeros although the handle still
    // holds pad8 3 and pad9 7, and both return once hType is 1 again. Unlike identify, a transfer
    // does pass pad9 on.
    const std::vector<Step> steps = {
        {[] {}, "hType=1 route=\"10.0.0.1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=0 pad9=0"},
        {[] {}, "hType=1 route=\"10.0.0.1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=0 pad9=0"},
        {[&] { route[1] = u'1'; }, "hType=1 route=\"11.0.0.1\" pad2=0"},
        {[&] { h.pad8 = 3; }, "route=\"11.0.0.1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=3 pad9=0"},
        {[&] { h.pad9 = 7; }, "pad8=3 pad9=7"},
        {[&] { h.hType = 0; }, "hType=0 connection=0 pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=0 pad9=0"},
        {[&] { h.hType = 1; }, "hType=1 route=\"11.0.0.1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=3 pad9=7"},
    };
    const std::uint8_t block[] = {1, 2};
    for (const Step& step : steps) {
        step.change();
        ULONG result = 9;
        ASSERT_EQ(driver_->NVS_Transfer(&h, 1, 0, block, sizeof block, &result), S_OK);
        const auto calls = trace("NVS_Transfer hType");
        ASSERT_FALSE(calls.empty());
        EXPECT_NE(calls.back().find(step.expected), std::string::npos) << calls.back();
    }
}

}  // namespace
}  // namespace kv::control
