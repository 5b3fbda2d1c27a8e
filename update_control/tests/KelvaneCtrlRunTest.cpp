// The update run against the scriptable test driver: golden traces of driver calls, the
// control's events, progress, message boxes, waits and completion, in the order they happen.
#include "update_control/KelvaneCtrl.h"
#include "update_control/LocalizedApp.h"

#include "update_control/tests/ScriptFixture.h"

#include "platform/com/Dispatcher.h"
#include "platform/testing/Files.h"
#include "platform/threads/Event.h"
#include "platform/threads/MessageLoop.h"

#include <ctime>
#include <deque>
#include <regex>
#include <sstream>
#include <thread>

namespace kv::control {
namespace {

using testing::Edit;
using testing::kControlClass;

// Appends one line to the shared trace, between the driver's own lines.
void traceLine(const std::string& line)
{
    // The file is opened and closed for every line, so the text is on disk before the driver
    // appends its next one and the order in the file is the order of events. A line is dropped if
    // the file cannot be opened.
    if (std::FILE* f = std::fopen(std::getenv("KV_TESTDRIVER_TRACE"), "a")) {
        std::fputs((line + "\n").c_str(), f);
        std::fclose(f);
    }
}

// A null BSTR is a valid empty string, so it becomes "".
std::string utf8(BSTR s) { return s ? kv::text::utf16ToUtf8(s) : ""; }

// A clock that never waits: each sleep moves it on and shows in the trace.
class TestClock : public RunClock {
public:
    std::uint64_t tickCount() override { return now_; }
    // Returns at once, which lets a run with seconds of delay finish immediately while the trace
    // still shows each requested wait in milliseconds.
    void sleep(std::chrono::milliseconds d) override
    {
        now_ += static_cast<std::uint64_t>(d.count());
        traceLine("sleep " + std::to_string(d.count()));
    }

private:
    // Atomic because the run may use the clock on another thread than the one that made it. It
    // starts above zero so that a tick count of 0 never occurs.
    std::atomic<std::uint64_t> now_{1000};
};

// The host's event sink: every event to the trace; done sets an event.
class Sink : public kv::com::ComObject<Sink, kv::com::Entry<IDispatch>>, public IDispatch {
public:
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Writes the event as its name followed by its arguments. The names are indexed by DISPID, 1
    // to 6, with entry 0 as a filler. Automation passes arguments last first, so the loop walks
    // rgvarg backwards to print them in declared order. An argument that is not a BSTR is read as
    // a LONG.
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        static const char* names[] = {"", "OnProgressChanged", "OnEventChanged", "OnDone",
                                      "OnProgressChangedMT", "OnEventChangedMT", "OnDoneMT"};
        std::string line = names[id];
        for (UINT i = p->cArgs; i-- > 0;) {
            const VARIANT& v = p->rgvarg[i];
            line += v.vt == VT_BSTR ? " \"" + utf8(v.bstrVal) + "\"" : " " + std::to_string(v.lVal);
        }
        traceLine(line);
        // Noted for every event, so a test can tell which ones arrived on the host's thread.
        threads.push_back(std::this_thread::get_id());
        if (id == kOnDone || id == kOnDoneMT) {
            // Index 0 is the last declared argument. That is the result for both forms of the
            // event, since the MT form puts the caller's number in front of it.
            result = p->rgvarg[0].lVal;
            // Set last: whoever waits on done then finds the result, the thread list and the trace
            // line already in place.
            done.set();
        }
        return S_OK;
    }
    // Manual reset, so it stays set until a test resets it before the next run.
    kv::threads::Event done{kv::threads::Event::Reset::Manual};
    LONG result = -1;
    std::vector<std::thread::id> threads;
};

// The host's message-box callback: answers from a queue (default OK) and notes its thread.
class HostBox : public kv::com::ComObject<HostBox, kv::com::Entry<IMessageBox>>, public IMessageBox {
public:
    // The call is traced before the outcome is chosen, so a failing callback still shows up. With
    // fail set neither the queue nor the answer is touched. Otherwise a queued answer wins, and
    // silent matters only once the queue is empty.
    HRESULT MsgBox(BSTR prompt, LONG style, BSTR title, BSTR help, LONG context, LONG* ret) override
    {
        threads.push_back(std::this_thread::get_id());
        traceLine("msgbox " + std::to_string(style) + " \"" + utf8(title) + "\" \"" + utf8(prompt) + "\" " +
                  std::to_string(context));
        if (fail)
            return E_FAIL;
        if (!answers.empty()) {
            *ret = answers.front();
            answers.pop_front();
        } else if (!silent) {
            *ret = 1;
        }
        return S_OK;
    }
    // Message-box results in the order they are given out, for example 2 for Cancel.
    std::deque<LONG> answers;
    bool fail = false;
    bool silent = false;  // leaves the answer as the control set it
    std::vector<std::thread::id> threads;
};

// Takes the place of the control's own message boxes: the request goes to the trace as "ownbox",
// no window opens, and the answer is always 1, OK. Telling "ownbox" from HostBox's "msgbox" shows
// which route a prompt took.
class RecordingPresenter : public kv::ui::PromptService {
public:
    int show(const kv::ui::MessageBoxRequest& r) override
    {
        traceLine("ownbox " + std::to_string(r.style) + " \"" + kv::text::utf16ToUtf8(r.caption) + "\" \"" +
                  kv::text::utf16ToUtf8(r.text) + "\"");
        return 1;
    }
};

// Drives a real control against the scriptable driver and compares what lands in one trace file.
// Driver, TestClock, Sink, HostBox and RecordingPresenter all append to it, so it gives a single
// order across all of them. A test writes the scenario, calls makeControl, opens a script and
// calls run, which starts the update on the host loop's thread, waits for the done event and
// returns the cleaned trace. The scenario has to come first, because loading the device already
// calls the driver.
class KelvaneCtrlRunTest : public testing::ScriptFixture {
protected:
    void SetUp() override
    {
        // The driver is configured through the environment, so these must be set before a test
        // loads it.
        setenv("KV_TESTDRIVER_SCENARIO", (root_.path() / "scenario.txt").c_str(), 1);
        setenv("KV_TESTDRIVER_TRACE", (root_.path() / "trace.txt").c_str(), 1);
        setenv("KV_TESTDRIVER_RECORD", (root_.path() / "record.bin").c_str(), 1);
        // Installed in the process-wide LocalizedApp, so a prompt that reaches the control's own
        // box cannot stop a test by waiting for a click.
        LocalizedApp::instance().setMessageBoxPresenter(std::make_shared<RecordingPresenter>());
        // Asked on the loop itself, since the id is needed later to tell host callbacks from those
        // on the run's thread.
        hostThread_ = host_.loop().runOnLoop([] { return std::this_thread::get_id(); });
    }
    void TearDown() override
    {
        // Released while the variables are still set, so whatever the release makes the driver do
        // runs under the same settings as the test.
        control_ = nullptr;
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_TRACE");
        unsetenv("KV_TESTDRIVER_RECORD");
    }

    // Builds the control for one test or one case with a new sink. A null driver leaves it without
    // a device, which RunIsRefusedWithoutDeviceAndWhileRunning needs.
    void makeControl(const char* driver = "TK_TEST", std::shared_ptr<RunClock> clock = std::make_shared<TestClock>(),
                     ControlBuild build = ControlBuild::multiThreaded)
    {
        // Carries the control's callbacks to the host loop's thread; the tests compare thread ids
        // against that loop.
        auto host = std::make_shared<kv::com::LoopDispatcher>(host_.loop());
        if (build == ControlBuild::multiThreaded)
            control_ = hold(kv::com::make<KelvaneCtrlMT>(kControlClass, host, clock));
        else
            control_ = hold(kv::com::make<KelvaneCtrlST>(kControlClass, host, clock));
        sink_ = kv::com::make<Sink>();
        kv::com::ComPtr<IConnectionPoint> point;
        ASSERT_EQ(control_->FindConnectionPoint(DIID_IKelvaneEvents, point.put()), S_OK);
        // Not kept, because the sink stays connected for as long as the control lives.
        DWORD cookie = 0;
        ASSERT_EQ(point->Advise(sink_.get(), &cookie), S_OK);
        if (driver != nullptr) {
            // Loaded only after the sink is advised, so the events of loading and initialising
            // reach it. They arrive on the test's own thread and are the first entries in its
            // thread list.
            VARIANT_BOOL loaded = 0;
            kv::com::Bstr name(kv::text::utf8ToUtf16(driver));
            ASSERT_EQ(control_->LoadDevice(name.get(), &loaded), S_OK);
            ASSERT_EQ(loaded, 1);
        }
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is complete when the driver reads it.
    void scenario(const std::string& text) { std::ofstream(root_.path() / "scenario.txt") << text; }

    // The build has to match the control's, because it decides when a broken update part is
    // noticed: for the single-threaded build Open still succeeds on a missing data file.
    kv::com::ComPtr<NVSScript> openScript(const std::vector<Edit>& edits,
                                          ControlBuild build = ControlBuild::multiThreaded)
    {
        auto script = kv::com::make<NVSScript>(kControlClass, build);
        EXPECT_EQ(script->Open(writeScript(edits), nullptr, 0), S_OK);
        return script;
    }
    // Runs on the host's thread and waits for done; the run's trace, made readable.
    std::vector<std::string> run(NVSScript* script, bool mt = false)
    {
        // Drops the lines written while the device was loaded, so the result starts with the run
        // itself.
        std::filesystem::remove(root_.path() / "trace.txt");
        // Reset before the start; done after it, a quick run could set the event first and the
        // wait would then time out.
        sink_->done.reset();
        // Started on the host's thread, as a real host would. 42 is the caller's number, which the
        // MT events repeat as their first argument.
        HRESULT hr = host_.loop().runOnLoop(
            [&] { return mt ? control_->RunMT(script, 42) : control_->Run(script); });
        EXPECT_EQ(hr, S_OK);
        // The limit turns a run that never completes into a failure instead of a hang.
        EXPECT_TRUE(sink_->done.wait(std::chrono::seconds(60)));
        return readTrace();
    }
    // Makes lines comparable between runs: pointer values, which change each time, become P, and
    // the test's folder becomes $DIR. The inner loop repeats until no occurrence is left, so a
    // line naming the folder twice is handled.
    std::vector<std::string> readTrace()
    {
        std::ifstream in(root_.path() / "trace.txt");
        std::vector<std::string> lines;
        const std::regex pointer("(lparam|instance)=0x[0-9a-f]+");
        for (std::string line; std::getline(in, line);) {
            line = std::regex_replace(line, pointer, "$1=P");
            for (std::size_t at; (at = line.find(folder_.string())) != std::string::npos;)
                line.replace(at, folder_.string().size(), "$DIR");
            lines.push_back(line);
        }
        return lines;
    }
    // Keeps the lines that start with one of the prefixes, in their original order. The break
    // stops a line that matches two prefixes from being added twice.
    static std::vector<std::string> only(const std::vector<std::string>& lines, std::vector<std::string> prefixes)
    {
        std::vector<std::string> out;
        for (const auto& l : lines)
            for (const auto& p : prefixes)
                if (l.rfind(p, 0) == 0) {
                    out.push_back(l);
                    break;
                }
        return out;
    }

    // Declared first and therefore destroyed last, so the loop outlives the control that
    // dispatches to it.
    kv::threads::MessageLoopThread host_;
    std::thread::id hostThread_;
    // Either build's control, released through its automation face.
    template <class T>
    static std::shared_ptr<KelvaneCtrl> hold(kv::com::ComPtr<T> control)
    {
        // Takes over the single reference from detach and gives it back in the deleter. The shared
        // pointer lets one member hold either build, which are different types with KelvaneCtrl as
        // their common base.
        return {control.detach(), [](KelvaneCtrl* c) { static_cast<IKelvane*>(c)->Release(); }};
    }
    std::shared_ptr<KelvaneCtrl> control_;
    kv::com::ComPtr<Sink> sink_;
};

TEST_F(KelvaneCtrlRunTest, OneUpdateGoldenTrace)
{
    // 40 bytes in blocks of 16 make two full transfers and a last one of 8. A different letter in
    // each block shows in the traced data which part of the file was sent.
    writeFile("fw40.bin", std::string(16, 'a') + std::string(16, 'b') + std::string(8, 'c'));
    // The identity answers supply what the trace later shows: vendor 7, the serial number and the
    // product name. Result 2 from NVS_Update2 sends the run on to NVS_Update, and the block size
    // of that second call, 16, is the one used, not the 512 reported by the first.
    scenario("[NVS_Identify]\nstatus 0x21\nmoreinfo 1 \"0000ABCD\"\nmoreinfo 9 \"Product Name: PLC\"\n"
             "moreinfocount 10\ndeviceinfo 0 u16 7\n"
             "[NVS_Update2]\nresult 2\n[NVS_Update]\nchunksize 16\n"
             "[NVS_Transfer#3]\nprogress 90 \"almost\"\n");
    makeControl();
    VARIANT_BOOL ok = 0;
    kv::com::Bstr route(u"10.1.1.1");
    // The route is set on the control's device object, and every later driver call carries it in
    // its device description.
    kv::com::ComPtr<IDispatch> deviceDisp;
    ASSERT_EQ(control_->get_Device(deviceDisp.put()), S_OK);
    kv::com::ComPtr<IDevice> device;
    deviceDisp->QueryInterface(IDevice::kIid, device.putVoid());
    ASSERT_EQ(device->LoadDeviceId(route.get(), &ok), S_OK);
    ASSERT_EQ(ok, 1);
    // The starting number is added to the byte position, not multiplied by the block size, so the
    // offsets are 5, 5 + 16 = 21 and 21 + 16 = 37.
    auto script = openScript({{"Update1", "FileSize", "40"}, {"Update1", "DataFileName", "fw40.bin"},
                              {"Update1", "StartingChunkNumber", "5"}, {"Update1", "FirstTransferDelay", "3"}});
    const std::string h = "hType=1 route=\"10.1.1.1\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 pad8=0 pad9=0 pad10=0";
    // The wait shows whole seconds rounded up. It is reported once before the first sleep and
    // again after 1 ms, both times as 3 (2999 ms left), then as 2 (1999 ms) and 1 (999 ms). The
    // sleeps of 1, 1000, 1000 and 999 ms add up to the 3 seconds asked for.
    const std::string delay = "OnProgressChanged 0 \"Waiting for First Transfer Delay...";
    // A successful transfer phase sends no event of its own; code 128 appears only in failing
    // runs. The 3000 ms sleep after the reset comes before OnDone, so a host hears of completion
    // only when that wait is over.
    EXPECT_EQ(run(script.get()),
              (std::vector<std::string>{
                  "OnEventChanged 8 1 \"$DIR/test.nvs\"",
                  "NVS_Program lparam=P size=40 script=\"$DIR/test.nvs\"",
                  "NVS_Program = 0",
                  "OnEventChanged 32 1 \"Product Name = PLC, Serial Number = 0000ABCD, Num Updates = 1, Size = 40 byte(s).\"",
                  "NVS_Update2 " + h + " instance=1 major=2 minor=5 file=\"$DIR/fw40.bin\" size=40 start=0 timeout=30 "
                      "compatibility=1 vendor=7 serial=\"0000ABCD\"",
                  "NVS_Update2 = 2 chunksize=512",
                  "NVS_Update " + h + " instance=1 major=2 minor=5 file=\"$DIR/fw40.bin\" size=40 start=0 timeout=30",
                  "NVS_Update = 0 chunksize=16",
                  "OnEventChanged 64 1 \"Instance = 1, Size = 40 byte(s), Chunk Size = 16 byte(s).\"",
                  delay + "3\"",
                  "sleep 1", delay + "3\"",
                  "sleep 1000", delay + "2\"",
                  "sleep 1000", delay + "1\"",
                  "sleep 999",
                  "NVS_Transfer " + h + " instance=1 offset=5 length=16 data=" + "61616161616161616161616161616161",
                  "NVS_Transfer = 0",
                  "NVS_Transfer " + h + " instance=1 offset=21 length=16 data=62626262626262626262626262626262",
                  "NVS_Transfer = 0",
                  "NVS_Transfer " + h + " instance=1 offset=37 length=8 data=6363636363636363",
                  "OnProgressChanged 90 \"almost\"",
                  "  progress 90 \"almost\" = 0",
                  "NVS_Transfer = 0",
                  "NVS_Reset " + h,
                  "NVS_Reset = 0",
                  "OnEventChanged 256 1 \"\"",
                  "sleep 3000",
                  "OnDone 0",
              }));
    // The last report was 90 percent with a text, so both have been cleared by the time the run is
    // done.
    EXPECT_EQ(control_->percent(), 0);
    EXPECT_EQ(control_->progressText(), u"");
}

// The run's outcome per case: control events (code and status), driver calls, done result.
TEST_F(KelvaneCtrlRunTest, OutcomeTable)
{
    // Update 1 goes through without a reset. Update 2 asks "Ready?" first and is set to reset the
    // device and show its error text on failure. Update 3 is there to show that a cancelled run
    // never reaches it.
    const std::vector<Edit> threeUpdates = {
        {"Device", "NumberUpdates", "3"},
        {"Update1", "UpdateReset", "0"},
        {"Update2", "NVSInstance", "2"}, {"Update2", "MajorRevision", "2"}, {"Update2", "MinorRevision", "5"},
        {"Update2", "MaxTimeoutSeconds", "30"}, {"Update2", "StartingLocation", "0"}, {"Update2", "FileSize", "10"},
        {"Update2", "DataFileName", "fw.bin"}, {"Update2", "UpdateReset", "0"}, {"Update2", "AutoResetOnError", "1"},
        {"Update2", "PreBurnInstructions", "Ready?"}, {"Update2", "ErrorInstructions", "Power cycle"},
        {"Update3", "NVSInstance", "3"}, {"Update3", "MajorRevision", "2"}, {"Update3", "MinorRevision", "5"},
        {"Update3", "MaxTimeoutSeconds", "30"}, {"Update3", "StartingLocation", "0"}, {"Update3", "FileSize", "10"},
        {"Update3", "DataFileName", "fw.bin"}, {"Update3", "UpdateReset", "0"}, {"Update3", "AutoResetOnError", "0"},
    };
    // In the events, status 1 goes with success and 2 with failure. A set bit in the event mask
    // keeps that event back: 2116 is 2048 + 64 + 4, so code 64 is missing from that row while 8,
    // 32 and 256 still come. In the same row the answer 2 is Cancel to a box of style 49, which is
    // 48 for the icon plus 1 for OK and Cancel; the run then resets the device, shows the error
    // text and ends with 3.
    struct Case {
        const char* name;
        std::string scenario;
        std::vector<Edit> edits;
        std::deque<LONG> answers;
        std::vector<std::string> lines;  // events, message boxes, update/transfer/reset calls, done
    } cases[] = {
        {"no updates: program result 2 ends the run", "[NVS_Program]\nresult 2\n", {{"Device", "NumberUpdates", "0"}}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "OnDone 2"}},
        {"program 1: no update service", "[NVS_Program]\nresult 1\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "OnDone 1"}},
        {"program 3: its value ends the run", "[NVS_Program]\nresult 5\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 2", "OnDone 5"}},
        {"no hardware identity: NVS_Update alone; update 2 sends without a report",
         "[NVS_Update]\nresult 2\nchunksize 4\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "NVS_Transfer ", "NVS_Transfer ", "NVS_Transfer ",
          "NVS_Reset ", "OnEventChanged 256 1", "OnDone 0"}},
        {"update 1: no transfer, done with 1", "[NVS_Update]\nresult 1\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "OnEventChanged 64 1", "NVS_Reset ",
          "OnEventChanged 256 1", "OnDone 1"}},
        {"update 4: failure report, the driver's value", "[NVS_Update]\nresult 4\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "OnEventChanged 64 2", "OnDone 4"}},
        {"third block refused: 908 names chunk 3, result 3", "[NVS_Update]\nchunksize 4\n[NVS_Transfer#3]\nresult 6\n", {},
         {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "OnEventChanged 64 1", "NVS_Transfer ",
          "NVS_Transfer ", "NVS_Transfer ", "OnEventChanged 128 2 \"File = $DIR/fw.bin, Chunk = 3.\"", "OnDone 3"}},
        {"chunk size 0 for a non-empty file fails with 908", "[NVS_Update]\nchunksize 0\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "OnEventChanged 64 1",
          "OnEventChanged 128 2 \"File = $DIR/fw.bin, Chunk = 1.\"", "OnDone 3"}},
        {"mask 2116: no kvEventUpdate, the cancel included; cancel at update 2 of 3",
         "[NVS_Initialize2]\neventmask 2116\n[NVS_Update]\nchunksize 512\n[NVS_Reset]\nresult 1\n", threeUpdates, {2},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "NVS_Transfer ",
          "msgbox 49 \"Kelvane.KelvaneCtrl.1\" \"Ready?\" 196608", "NVS_Reset ", "OnEventChanged 256 2",
          "msgbox 48 \"Kelvane.KelvaneCtrl.1\" \"Power cycle\" 196608", "OnDone 3"}},
        {"update reset returning 1 is a success", "[NVS_Reset]\nresult 1\n", {}, {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "NVS_Update ", "OnEventChanged 64 1", "NVS_Transfer ",
          "NVS_Reset ", "OnEventChanged 256 1", "OnDone 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(c.scenario);
        makeControl();
        auto box = kv::com::make<HostBox>();
        box->answers = c.answers;
        control_->MessageBoxAdvise(box.get());
        auto script = openScript(c.edits);
        // The trailing "h" matches the start of "hType", so only the lines of the calls are kept,
        // not the "= 0" lines of their results, and "NVS_Update h" does not catch NVS_Update2.
        auto lines = only(run(script.get()), {"OnEventChanged", "msgbox", "NVS_Update h", "NVS_Update2 h",
                                              "NVS_Transfer h", "NVS_Reset h", "OnDone"});
        // Shortens each line to what the table states. A driver call keeps its name and the space
        // after it, and an event keeps its name, code and status. Events containing "Chunk = "
        // stay whole because the table checks which block failed; the text "Chunk Size = " of a
        // successful update does not match that. Boxes and OnDone are compared in full.
        for (auto& l : lines)
            if (l.rfind("NVS_", 0) == 0)
                l = l.substr(0, l.find(' ') + 1);
            else if (l.rfind("OnEventChanged", 0) == 0 && std::count(l.begin(), l.end(), ' ') > 2 &&
                     l.find("Chunk = ") == std::string::npos)
                l = l.substr(0, l.find(' ', l.find(' ', l.find(' ') + 1) + 1));
        EXPECT_EQ(lines, c.lines);
        for (std::thread::id t : box->threads)
            EXPECT_EQ(t, hostThread_);  // the advised callback runs on the host's thread
        // Released before the next case rewrites the scenario, so the controls of two cases never
        // overlap.
        control_ = nullptr;
    }
}

// The same runs through Run on both builds: the single-threaded build takes only 0 from
// the reset that an update orders, fires every event on the host's thread, and finds a
// broken update part only when the run reads it.
TEST_F(KelvaneCtrlRunTest, BuildDifferences)
{
    constexpr ControlBuild kMT = ControlBuild::multiThreaded, kST = ControlBuild::singleThreaded;
    // With the ordered reset switched off, the only reset in these runs is the one that follows
    // the error.
    const std::vector<Edit> autoReset = {{"Update1", "UpdateReset", "0"}, {"Update1", "AutoResetOnError", "1"}};
    // A reset result of 1 is judged by who asked for the reset. After an error both builds report
    // it as a failure. When the update ordered it, the multi-threaded build reports success and
    // the single-threaded one failure, yet the run still ends with 0. The broken part gives a box
    // and result 3 without any event, not even code 8 for the script.
    struct Case {
        const char* name;
        ControlBuild build;
        std::string scenario;
        std::vector<Edit> edits;
        std::vector<std::string> lines;  // events with their status, boxes, resets, done
    } cases[] = {
        {"update reset 1: success", kMT, "[NVS_Reset]\nresult 1\n", {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "OnEventChanged 64 1", "NVS_Reset", "OnEventChanged 256 1",
          "OnDone 0"}},
        {"update reset 1: failure", kST, "[NVS_Reset]\nresult 1\n", {},
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "OnEventChanged 64 1", "NVS_Reset", "OnEventChanged 256 2",
          "OnDone 0"}},
        {"auto reset 1: failure", kMT, "[NVS_Update]\nresult 4\n[NVS_Reset]\nresult 1\n", autoReset,
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "OnEventChanged 64 2", "NVS_Reset", "OnEventChanged 256 2",
          "OnDone 4"}},
        {"auto reset 1: failure", kST, "[NVS_Update]\nresult 4\n[NVS_Reset]\nresult 1\n", autoReset,
         {"OnEventChanged 8 1", "OnEventChanged 32 1", "OnEventChanged 64 2", "NVS_Reset", "OnEventChanged 256 2",
          "OnDone 4"}},
        {"broken update part: the run's first read fails", kST, "", {{"Update1", "DataFileName", "missing.bin"}},
         {"msgbox 16432", "OnDone 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.build == kMT ? "multi-threaded, " : "single-threaded, ") + c.name);
        scenario(c.scenario);
        makeControl("TK_TEST", std::make_shared<TestClock>(), c.build);
        auto box = kv::com::make<HostBox>();
        control_->MessageBoxAdvise(box.get());
        auto script = openScript(c.edits, c.build);
        // Forgets the events from loading the device, which came on the test's thread and would
        // spoil the check below.
        sink_->threads.clear();
        std::vector<std::string> lines;
        for (const std::string& l : only(run(script.get()), {"OnEventChanged", "msgbox", "NVS_Reset h", "OnDone"})) {
            // Number of words kept: three for an event (name, code, status), one for a reset, two
            // for a box or OnDone. This drops texts and paths.
            const int keep = l.rfind("OnEventChanged", 0) == 0 ? 3 : l.rfind("NVS_", 0) == 0 ? 1 : 2;
            std::istringstream words(l);
            std::string word, kept;
            for (int i = 0; i < keep && words >> word; ++i)
                kept += (i > 0 ? " " : "") + word;
            lines.push_back(kept);
        }
        EXPECT_EQ(lines, c.lines);
        const bool allOnHost = std::all_of(sink_->threads.begin(), sink_->threads.end(),
                                           [&](std::thread::id t) { return t == hostThread_; });
        // The multi-threaded cases must contain at least one event from another thread, so the
        // comparison fails if either build changes where it fires.
        EXPECT_EQ(allOnHost, c.build == kST);
        control_ = nullptr;
    }
}

TEST_F(KelvaneCtrlRunTest, EventsFireOnTheRunThreadProgressAndDoneOnTheHostThread)
{
    scenario("[NVS_Update]\nprogress 50 \"half\"\n");
    makeControl();
    auto script = openScript({});
    auto lines = run(script.get(), true);
    EXPECT_EQ(only(lines, {"OnProgressChangedMT", "OnDoneMT"}),
              (std::vector<std::string>{"OnProgressChangedMT 42 50 \"half\"", "OnDoneMT 42 0"}));
    // Guards the element-wise check against a run that stopped early. The list was not cleared, so
    // it still begins with the two events from loading.
    ASSERT_GE(sink_->threads.size(), 3u);
    std::vector<bool> onHost;
    for (auto t : sink_->threads)
        onHost.push_back(t == hostThread_);
    // Load and initialise (the test's thread), then load script, program, the driver's
    // progress (host), update, reset (run thread) and done (host).
    EXPECT_EQ(onHost, (std::vector<bool>{false, false, false, false, true, false, false, true}));
}

TEST_F(KelvaneCtrlRunTest, MessageBoxFallbacksAndTheDefaultAnswer)
{
    // The three rows cover who answers the prompt. Each ends with result 0, because OK comes from
    // the presenter in the first two and from the answer the control set beforehand in the third.
    struct Case {
        const char* name;
        bool advise, fail, silent;
        std::vector<std::string> boxes;
        LONG result;
    } cases[] = {
        {"no callback: the control's own box with the title", false, false, false,
         {"ownbox 49 \"Kelvane.KelvaneCtrl.1\" \"Ready?\""}, 0},
        {"a failing callback: the own box follows", true, true, false,
         {"msgbox 49 \"Kelvane.KelvaneCtrl.1\" \"Ready?\" 196608", "ownbox 49 \"Kelvane.KelvaneCtrl.1\" \"Ready?\""},
         0},
        {"a callback that leaves the answer: OK, the default button", true, false, true,
         {"msgbox 49 \"Kelvane.KelvaneCtrl.1\" \"Ready?\" 196608"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario("");
        makeControl();
        auto box = kv::com::make<HostBox>();
        // Both switches are set before the box is advised, and HostBox still traces the failing
        // call, which is why that row lists two boxes.
        box->fail = c.fail;
        box->silent = c.silent;
        if (c.advise)
            control_->MessageBoxAdvise(box.get());
        auto script = openScript({{"Update1", "PreBurnInstructions", "Ready?"}});
        EXPECT_EQ(only(run(script.get()), {"msgbox", "ownbox"}), c.boxes);
        EXPECT_EQ(sink_->result, c.result);
        control_ = nullptr;
    }
}

TEST_F(KelvaneCtrlRunTest, RunIsRefusedWithoutDeviceAndWhileRunning)
{
    makeControl(nullptr);
    auto script = openScript({});
    // Neither call gets as far as starting a run. The null script is reported as a bad argument
    // even though the device is missing as well, so that check comes first.
    EXPECT_EQ(control_->Run(script.get()), controlError(kvDeviceObjectNotLoaded));
    EXPECT_EQ(control_->Run(nullptr), E_INVALIDARG);

    // A driver that holds the first run in NVS_Program while a second Run is tried.
    scenario("[NVS_Program]\ndelay 300\n");
    // Replaces the control with one that has a device. The script opened earlier is used again,
    // since it is not tied to the control.
    makeControl();
    std::filesystem::remove(root_.path() / "trace.txt");
    // RunMT returns while its run is still held in the driver for 300 ms; that is what leaves the
    // loop free to try the second call.
    ASSERT_EQ(host_.loop().runOnLoop([&] { return control_->RunMT(script.get(), 7); }), S_OK);
    EXPECT_EQ(host_.loop().runOnLoop([&] { return control_->Run(script.get()); }), E_UNEXPECTED);
    ASSERT_TRUE(sink_->done.wait(std::chrono::seconds(60)));
    // The prefix matches both forms of the event, so a single line proves that the refused call
    // sent no completion.
    EXPECT_EQ(only(readTrace(), {"OnDone"}), std::vector<std::string>{"OnDoneMT 7 0"});
}

TEST_F(KelvaneCtrlRunTest, LargeImageArrivesByteIdenticalAndATruncatedOneFails)
{
    // 1000003 is not a multiple of 256: 3906 full blocks cover 999936 bytes and a last one carries
    // 67, so the short final block is tested too.
    std::string image(1000003, '\0');
    // A fixed seed gives the same bytes on every run, and unsigned arithmetic wraps without harm.
    // The top byte is taken because the low bits of such a generator repeat quickly.
    std::uint32_t x = 12345;
    for (char& c : image)
        c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    writeFile("big.bin", image);
    scenario("[NVS_Update]\nchunksize 256\n");
    unsetenv("KV_TESTDRIVER_TRACE");
    makeControl();
    setenv("KV_TESTDRIVER_TRACE", (root_.path() / "trace.txt").c_str(), 1);
    auto script = openScript({{"Update1", "FileSize", "1000003"}, {"Update1", "DataFileName", "big.bin"}});
    unsetenv("KV_TESTDRIVER_TRACE");
    // Starts the run directly rather than through run, because only the result and the recorded
    // bytes matter here.
    sink_->done.reset();
    host_.loop().runOnLoop([&] { return control_->Run(script.get()); });
    ASSERT_TRUE(sink_->done.wait(std::chrono::seconds(60)));
    EXPECT_EQ(sink_->result, 0);
    // Reads the file again on each call, so the same lambda serves both runs.
    auto recorded = [&] { return kv::testing::readFile(root_.path() / "record.bin"); };
    // Compared inside EXPECT_TRUE so that a mismatch does not print two images of a million bytes.
    EXPECT_TRUE(recorded() == image);

    // The same file cut after the script was opened: 1142, result 3, nothing past the end.
    std::filesystem::remove(root_.path() / "record.bin");
    // 500000 bytes hold 1953 whole blocks, 499968 bytes, and 32 bytes more. The next block cannot
    // be filled, so it is not sent and the run fails there.
    std::filesystem::resize_file(folder_ / "big.bin", 500000);
    setenv("KV_TESTDRIVER_TRACE", (root_.path() / "trace.txt").c_str(), 1);
    auto lines = run(script.get());
    EXPECT_EQ(sink_->result, 3);
    EXPECT_EQ(recorded(), image.substr(0, 499968));  // whole blocks only
    auto failures = only(lines, {"OnEventChanged 128", "msgbox", "ownbox"});
    // Exactly one event and one box, in that order. The box is the control's own because this test
    // advises no callback.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].rfind("OnEventChanged 128 2 \"Error #1142: Could not read firmware data file.", 0), 0u);
    EXPECT_EQ(failures[1].rfind("ownbox 16432", 0), 0u);
}

TEST_F(KelvaneCtrlRunTest, WaitsSleepRatherThanSpin)
{
    scenario("");
    // The real clock, so the waits take actual time and the processor time used meanwhile can be
    // measured.
    makeControl("TK_TEST", std::make_shared<SteadyRunClock>());
    auto script = openScript({{"Update1", "FirstTransferDelay", "5"}});
    // std::clock counts the processor time of the whole process, so a busy loop on any of its
    // threads would show.
    std::clock_t cpu0 = std::clock();
    auto wall0 = std::chrono::steady_clock::now();
    auto lines = run(script.get());
    double cpu = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    EXPECT_EQ(sink_->result, 0);
    // 5 seconds of first-transfer delay plus the 3 seconds between the reset and OnDone.
    EXPECT_GE(wall, 8.0);
    EXPECT_LT(cpu, 0.1 * wall) << "cpu " << cpu << " s over " << wall << " s";
    EXPECT_EQ(only(lines, {"OnProgressChanged"}).size(), 6u);  // 5 before the clock, then 5, 4, 3, 2, 1
}

}  // namespace
}  // namespace kv::control
