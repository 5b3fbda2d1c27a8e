// Both control libraries as a container meets them: registered by kvregsvr into a fresh
// machine root, created by ProgID, driven through IDispatch to a complete run.
#include "update_control/tests/ControlHost.h"
#include "update_control/tests/ScriptFixture.h"

#include "platform/com/ClassRegistry.h"
#include "platform/com/Dispatcher.h"
#include "platform/com/tests/RegistryDump.h"
#include "platform/threads/MessageLoop.h"

#include <cstdlib>

namespace kv::control {
namespace {

using namespace testing;

// Registers each control library with kvregsvr and checks the registry rows it writes and removes,
// then drives a control from creation by ProgID to the end of an update. The registry test builds
// its expected dump with controlRows and keyRows and compares it with the whole classes root. The
// run tests share runByProgId, which registers the library first because the ProgID lookup depends
// on it, calls the control on the loop thread, waits for the sink's done signal on the test thread
// and returns the recorded events. A scenario file named by an environment variable scripts the
// test driver.
int kvregsvr(const std::string& args)
{
    const std::string command = (kv::testing::buildBinFolder() / "kvregsvr").string() + " -s " + args;
    return std::system(command.c_str());
}

std::string key(const CLSID& c) { return "CLSID\\" + kv::com::toRegistryForm(c); }

// The rows that registering one control class writes.
void controlRows(kv::com::testing::RegistryDump& d, const CLSID& c, const std::string& description,
                 const std::string& progId, const std::string& module, const GUID& typeLib)
{
    const std::string k = key(c), id = kv::com::toRegistryForm(c);
    for (const std::string& p : {progId, progId + ".1"}) {
        // In the dump a bare path stands for a key, "path []" for its default value and "path
        // [Name]" for a named value, so one registry key can take several map entries.
        d[p] = "";
        d[p + " []"] = description;
        d[p + "\\CLSID"] = "";
        d[p + "\\CLSID []"] = id;
    }
    d[progId + "\\CurVer"] = "";
    d[progId + "\\CurVer []"] = progId + ".1";
    // Names are relative to the class key, so the first entry, with an empty name, describes the
    // class key itself. ProgID carries the ".1" form while VersionIndependentProgID carries the
    // bare one.
    const std::pair<std::string, std::string> sub[] = {
        {"", description}, {"\\ProgID", progId + ".1"}, {"\\VersionIndependentProgID", progId},
        {"\\Programmable", ""}, {"\\InprocServer32", module}, {"\\Control", ""}, {"\\Insertable", ""},
        {"\\ToolboxBitmap32", module + ", 102"}, {"\\MiscStatus", "0"}, {"\\MiscStatus\\1", "131473"},
        {"\\TypeLib", kv::com::toRegistryForm(typeLib)}, {"\\Version", "1.0"},
    };
    for (const auto& [name, value] : sub) {
        d[k + name] = "";
        // A key without a default value, such as Programmable or Control, gets only its key row.
        // An extra "[]" row would make the exact comparison fail.
        if (!value.empty())
            d[k + name + " []"] = value;
    }
    d[k + "\\InprocServer32 [ThreadingModel]"] = "Apartment";
}

// The electronic key class writes the same kind of rows as a control but has no Control,
// Insertable, ToolboxBitmap32 or MiscStatus keys. Its ProgID and description are the same in both
// libraries, so only the class id, module path and type library are passed in.
void keyRows(kv::com::testing::RegistryDump& d, const CLSID& c, const std::string& module, const GUID& typeLib)
{
    const std::string k = key(c), id = kv::com::toRegistryForm(c), progId = "ElectronicKey.ElectronicKey";
    const std::string description = "Kelvane ActiveX Control Electronic Key";
    for (const std::string& p : {progId, progId + ".1"}) {
        d[p] = "";
        d[p + " []"] = description;
        d[p + "\\CLSID"] = "";
        d[p + "\\CLSID []"] = id;
    }
    d[progId + "\\CurVer"] = "";
    d[progId + "\\CurVer []"] = progId + ".1";
    const std::pair<std::string, std::string> sub[] = {
        {"", description}, {"\\ProgID", progId + ".1"}, {"\\VersionIndependentProgID", progId},
        {"\\Programmable", ""}, {"\\InprocServer32", module}, {"\\TypeLib", kv::com::toRegistryForm(typeLib)},
        {"\\Version", "1.0"},
    };
    for (const auto& [name, value] : sub) {
        d[k + name] = "";
        if (!value.empty())
            d[k + name + " []"] = value;
    }
    d[k + "\\InprocServer32 [ThreadingModel]"] = "Apartment";
}

TEST(KelvaneLibrary, RegistersExactlyItsScriptAndUnregistersIt)
{
    const struct {
        const char* file;
        bool mt;
    } rows[] = {{"MT_Kelvane.so", true}, {"Kelvane.so", false}};
    for (const auto& row : rows) {
        // Both libraries claim the ProgIDs Kelvane.KelvaneCtrl and ElectronicKey.ElectronicKey, so
        // each row gets its own root and neither can see the other's registration.
        kv::testing::TempMachineRoot root;
        const std::string module = (kv::testing::buildBinFolder() / row.file).string();
        ASSERT_EQ(kvregsvr(module), 0) << row.file;
        // The CLSID key is expected in the fresh root already. It is part of the expected dump
        // both before the class rows are added and after unregistration.
        kv::com::testing::RegistryDump expected{{"CLSID", ""}};
        if (row.mt) {
            controlRows(expected, CLSID_Kelvane, "Kelvane ActiveX Control", "Kelvane.KelvaneCtrl", module,
                        LIBID_KELVANELib);
            controlRows(expected, CLSID_KelvaneMT, "Kelvane ActiveX Control Multi-threaded",
                        "Kelvane.KelvaneCtrlMT", module, LIBID_KELVANELib);
            keyRows(expected, CLSID_ElectronicKey, module, LIBID_KELVANELib);
        } else {
            controlRows(expected, CLSID_KelvaneST, "Kelvane ActiveX Control", "Kelvane.KelvaneCtrl", module,
                        LIBID_KELVANELibST);
            keyRows(expected, CLSID_ElectronicKeyST, module, LIBID_KELVANELibST);
        }
        // The maps are compared whole, so a surplus row fails the test just as a missing or
        // different one does.
        EXPECT_EQ(kv::com::testing::dumpClassesRoot(), expected) << row.file;
        ASSERT_EQ(kvregsvr("-u " + module), 0) << row.file;
        EXPECT_EQ(kv::com::testing::dumpClassesRoot(), (kv::com::testing::RegistryDump{{"CLSID", ""}})) << row.file;
    }
}

// A container on a host thread that creates the control by ProgID and runs an update.
class KelvaneEndToEnd : public ScriptFixture {
protected:
    void SetUp() override
    {
        // The variable belongs to the whole process, so TearDown removes it to keep later tests
        // from picking up a scenario in a folder that is gone. The device numbers 1, 12 and 54
        // written below are also the first three numbers of the fixture script's Identity1, which
        // the later validation needs.
        setenv("KV_TESTDRIVER_SCENARIO", (root_.path() / "scenario.txt").c_str(), 1);
        std::ofstream(root_.path() / "scenario.txt")
            << "[NVS_Identify]\nstatus 0x21\nmoreinfo 1 \"0000ABCD\"\nmoreinfo 9 \"Product Name: PLC\"\n"
               "moreinfocount 10\ndeviceinfo 0 u16 1\ndeviceinfo 1 u16 12\ndeviceinfo 2 u16 54\n"
               "[NVS_Update]\nchunksize 4\n[NVS_Transfer]\nprogress 50 \"half\"\n";
    }
    void TearDown() override { unsetenv("KV_TESTDRIVER_SCENARIO"); }

    // Everything on the host thread, as a container's user-interface thread does it.
    std::vector<Fired> runByProgId(const char* library, const char16_t* progId, bool mt)
    {
        EXPECT_EQ(kvregsvr((kv::testing::buildBinFolder() / library).string()), 0);
        auto host = std::make_shared<kv::com::LoopDispatcher>(loop_.loop());
        auto sink = kv::com::make<EventSink>();
        kv::com::ComPtr<IDispatch> control;
        const std::string script = writeScript({{"Update1", "PreBurnInstructions", "Ready?"}});
        std::thread::id hostThread;
        // The lambda's HRESULT comes back through call, so a failure on the host thread is
        // reported here. The run's own result is not known yet at this point: it arrives later
        // through the sink.
        EXPECT_EQ(host->call([&] {
            hostThread = std::this_thread::get_id();
            CLSID clsid{};
            HRESULT hr = CLSIDFromProgID(progId, &clsid);
            if (SUCCEEDED(hr))
                hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, control.putVoid());
            // Leaving here keeps a failed creation from reaching the calls below, which use
            // control without a null check.
            if (FAILED(hr))
                return hr;
            auto site = kv::com::make<TestSite>();
            site->host = host;
            // The site answers the user-mode ambient property with true, so the control runs as it
            // would in a live container and not in a designer.
            site->ambients[DISPID_AMBIENT_USERMODE] = kv::com::Variant(true);
            kv::com::ComPtr<kv::ui::IControlObject> object;
            control->QueryInterface(kv::ui::IControlObject::kIid, object.putVoid());
            object->SetControlSite(site.get());
            advise(control.get(), DIID_IKelvaneEvents, sink.get());
            const kv::com::Variant box(static_cast<IMessageBox*>(box_.get()));
            EXPECT_EQ(invoke(control.get(), 6, DISPATCH_METHOD, {box})->hr, S_OK);
            EXPECT_EQ(invoke(control.get(), 3, DISPATCH_METHOD, {kv::com::Variant(u"TK_TEST")})->value.boolVal, 1);
            auto device = invoke(control.get(), 2, DISPATCH_PROPERTYGET);
            EXPECT_EQ(device->value.vt, VT_DISPATCH);
            IDispatch* d = device->value.pdispVal;
            DISPID loadRoute = 0, loadId = 0;
            // GetIDsOfNames takes non-const name pointers, hence the casts. The device's two
            // methods are looked up by name, while the other members are called by fixed DISPIDs.
            LPOLESTR n1 = const_cast<LPOLESTR>(u"LoadRoute"), n2 = const_cast<LPOLESTR>(u"LoadDeviceId");
            d->GetIDsOfNames(IID_NULL, &n1, 1, 0, &loadRoute);
            d->GetIDsOfNames(IID_NULL, &n2, 1, 0, &loadId);
            EXPECT_EQ(invoke(d, loadRoute, DISPATCH_METHOD, {kv::com::Variant(u"TEST-1")})->hr, S_OK);
            EXPECT_EQ(invoke(d, loadId, DISPATCH_METHOD, {kv::com::Variant(u"10.1.1.1")})->value.boolVal, 1);
            auto opened = invoke(control.get(), 4, DISPATCH_METHOD, {kv::com::Variant(script)});
            EXPECT_EQ(opened->hr, S_OK);
            const kv::com::Variant scriptDisp = opened->value;
            auto deviceId = invoke(d, 4, DISPATCH_PROPERTYGET);
            auto key = invoke(deviceId->value.pdispVal, 1, DISPATCH_PROPERTYGET);
            EXPECT_EQ(key->value.vt, VT_DISPATCH);
            // The key comes from the loaded device and the script from the opened file, so success
            // here shows that both fit together before the run starts.
            auto valid = invoke(scriptDisp.pdispVal, 10, DISPATCH_METHOD, {key->value});
            EXPECT_EQ(valid->hr, S_OK);
            EXPECT_EQ(valid->value.vt, VT_I4);
            EXPECT_EQ(valid->value.lVal, kvDeviceValidateSuccess);
            {
                // Only the run's events: loading the driver fired plain events before.
                std::lock_guard lock(sink->mutex);
                sink->fired.clear();
            }
            // The multi-threaded run takes an extra number, 7, which its events must hand back as
            // their first argument. The single-threaded run takes the script alone.
            if (mt)
                return invoke(control.get(), 12, DISPATCH_METHOD, {scriptDisp, kv::com::Variant(std::int32_t{7})})->hr;
            return invoke(control.get(), 5, DISPATCH_METHOD, {scriptDisp})->hr;
        }), S_OK);
        // Waiting on the test thread leaves the host thread free to serve its message loop, which
        // the run needs to deliver its prompt there.
        EXPECT_TRUE(sink->done.wait(std::chrono::seconds(60)));
        // The run's one question reached the advised callback, on the container's thread.
        EXPECT_EQ(box_->prompts, std::vector<std::u16string>{u"Ready?"});
        for (const std::thread::id& t : box_->threads)
            EXPECT_EQ(t, hostThread);
        // The last reference held here is dropped on the thread that created the control, in
        // keeping with its Apartment threading model.
        host->call([&] {
            control = nullptr;
            return S_OK;
        });
        return sink->events();
    }

    kv::threads::MessageLoopThread loop_;
    kv::com::ComPtr<TestMessageBox> box_ = kv::com::make<TestMessageBox>();
};

TEST_F(KelvaneEndToEnd, MultiThreadedControlRunsByProgId)
{
    const auto events = runByProgId("MT_Kelvane.so", u"Kelvane.KelvaneCtrlMT.1", true);
    int done = 0, progress = 0, reports = 0;
    for (const Fired& f : events) {
        // The comparison relies on the MT event ids being numbered from kOnProgressChangedMT
        // upwards, above the plain ones.
        ASSERT_GE(f.id, kOnProgressChangedMT) << "only MT events after RunMT";
        EXPECT_EQ(f.args[0].vt, VT_I4);
        EXPECT_EQ(f.args[0].lVal, 7);
        done += f.id == kOnDoneMT;
        progress += f.id == kOnProgressChangedMT;
        reports += f.id == kOnEventChangedMT;
    }
    EXPECT_EQ(done, 1);
    EXPECT_GT(progress, 0);
    EXPECT_GT(reports, 0);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, kOnDoneMT);
    // The MT done event has the caller's number in args[0] and the result in args[1]. In the
    // single-threaded test the result is args[0].
    EXPECT_EQ(events.back().args[1].lVal, 0);
}

TEST_F(KelvaneEndToEnd, SingleThreadedControlRunsByProgId)
{
    const auto events = runByProgId("Kelvane.so", u"Kelvane.KelvaneCtrl.1", false);
    int done = 0;
    for (const Fired& f : events) {
        // Plain event ids end at kOnDone, so a larger id would mean an MT event from a plain run.
        ASSERT_LE(f.id, kOnDone);
        done += f.id == kOnDone;
    }
    EXPECT_EQ(done, 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().args[0].lVal, 0);
}

}  // namespace
}  // namespace kv::control
