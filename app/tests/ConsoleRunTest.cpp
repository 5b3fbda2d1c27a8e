/*
 * Drives whole update runs, from adding devices to the exit code, with a fake control in place of
 * the real one. Starting a run on the fake calls back into the fixture, which records the handle
 * and either completes the run from a separate thread or leaves that to the test. The usual order
 * is makeRun, add devices, start, finish, then joinFiring before the run is destroyed. Results are
 * read from the console's screen, the log file, the broadcaster and the recorded handles, and
 * locks guard what the threads share.
 */
#include "app/ConsoleRun.h"
#include "app/Product.h"

#include "FakeControl.h"

#include "platform/registry/Registry.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <sstream>

namespace {

using namespace kv::app;
using namespace kv::app::testing;
using namespace std::chrono_literals;

// Inside a bucket the newest entry comes first. Handles 1 to 15 share one bucket and 16 to 20 the
// next, which fits a bucket chosen by handle divided by 16, so twenty devices list as 15 down to 1
// and then 20 down to 16. The multi-flash tests below depend on this order.
TEST(JobMapTest, EnumeratesBucketsInOrderEachFromItsHead)
{
    struct Row {
        int devices;
        std::vector<int> order;
    };
    const Row rows[] = {
        {1, {1}},
        {8, {8, 7, 6, 5, 4, 3, 2, 1}},
        {20, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 20, 19, 18, 17, 16}},
    };
    for (const Row& row : rows) {
        JobMap map;
        for (int n = 1; n <= row.devices; ++n)
            map.set(n, std::make_unique<CConsoleJob>(nullptr, nullptr));
        EXPECT_EQ(map.handles(), row.order) << row.devices;
        EXPECT_EQ(map.size(), static_cast<std::size_t>(row.devices));
    }
    JobMap map;
    map.set(1, std::make_unique<CConsoleJob>(nullptr, nullptr));
    EXPECT_NE(map.find(1), nullptr);
    EXPECT_EQ(map.find(2), nullptr);
}

// Draws nothing, because the tests read lines back through Console::screen(); only key waits are
// counted.
class NullTerminal final : public Terminal {
public:
    void setTitle(const std::string&) override {}
    void write(int, int, const std::string&, std::uint8_t) override {}
    void clearRow(int) override {}
    void waitForKey() override { ++keyWaits; }
    std::atomic<int> keyWaits{0};
};

// Stores each report as a line of text in order of arrival. The lock is needed because reports
// arrive on the threads that complete runs. A success flag prints as 1 or 0.
class RecordingBroadcaster final : public ProgressBroadcaster {
public:
    void progress(int device, int percent) override
    {
        std::lock_guard guard(lock);
        sent.push_back("progress " + std::to_string(device) + " " + std::to_string(percent));
    }
    void complete(int device, bool success) override
    {
        std::lock_guard guard(lock);
        sent.push_back("complete " + std::to_string(device) + " " + std::to_string(success));
    }
    std::mutex lock;
    std::vector<std::string> sent;
};

class ConsoleRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        using namespace kv::registry;
        Key key;
        ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kCatalogKey) + "\\CAT1", key), ERROR_SUCCESS);
        key.setString("DriverName", "TK_ZMT");
        key.setString("VendorId", "1");
        key.setString("ProductType", "0xE");
        key.setString("ProductCode", "0x36");
        // Follows from the values above: 1, 0xE and 0x36 as four-digit hex, with no masks given,
        // so nothing is masked out.
        const auto folder = programDirectory() / "0001" / "000E" / "0036";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "fw.nvs") << "[Script]\n";
        // The file on disk carries no revision; the 1.2 that the devices ask for is supplied by
        // this entry, keyed by the full path.
        setup.scripts[(folder / "fw.nvs").string()] = {"1.2", ""};
        ASSERT_TRUE(log.Open(kLogFileName, kLogMaximumSize, kLogKeptSize));
        // Called when the fake starts a run. Completion goes to a thread of its own, so this
        // callback can return first and OnDoneMT is not called by a thread that holds runLock.
        setup.onRun = [this](int handle) {
            std::lock_guard guard(runLock);
            runs.push_back(handle);
            runChanged.notify_all();
            if (autoComplete)
                firing.emplace_back([this, handle] { complete(handle, 0); });
        };
    }
    // The threads use run and other members, and destroying a std::thread that is still joinable
    // terminates the process, so they are joined before the fixture goes away.
    void TearDown() override { joinFiring(); }

    void joinFiring()
    {
        std::vector<std::thread> threads;
        {
            // The list is taken under the lock but joined outside it. A completing run can start
            // the next one, whose onRun needs runLock, so joining with the lock held could
            // deadlock.
            std::lock_guard guard(runLock);
            threads.swap(firing);
        }
        for (auto& t : threads)
            t.join();
    }

    // What the control does at the end of a run: the progress reports, then OnDoneMT.
    void complete(int handle, std::int32_t result)
    {
        run->OnProgressChangedMT(handle, 1, "Programming");
        run->OnProgressChangedMT(handle, 50, "Transfer");
        run->OnProgressChangedMT(handle, 50, "Transfer");
        {
            std::lock_guard guard(setup.lock);
            // Set before OnDoneMT, so that a check of the device after the run finds the new
            // revision.
            setup.currentRevision = "1.2";
        }
        run->OnDoneMT(handle, result);
    }

    // Counts all runs since the test began, not new ones. The ten-second limit turns a run that
    // never starts into a failed assertion instead of a hang.
    bool waitForRuns(std::size_t count)
    {
        std::unique_lock guard(runLock);
        return runChanged.wait_for(guard, 10s, [&] { return runs.size() >= count; });
    }

    // Replaces the fixture's console, so an earlier run that still refers to the old one must be
    // destroyed before this is called again.
    std::unique_ptr<ConsoleRun> makeRun()
    {
        auto terminal = std::make_unique<NullTerminal>();
        // Taken before the move, after which terminal is null. The console owns the object, so the
        // pointer is valid only as long as that console.
        keys = terminal.get();
        console = std::make_unique<Console>(std::move(terminal));
        console->open("1.0", "");
        ConsoleServices services{*console, log,
                                 [this](EngineHost&) { return ComPtr<IDispatch>(kv::com::make<FakeControl>(setup).get()); },
                                 programDirectory(), &broadcaster, nullptr, 0ms};
        // Keeps just the catalog and the kind; the lock is there because the call may come from a
        // worker thread.
        services.diagnostics = [this](const std::string& catalog, const std::string&, const std::string&,
                                      const std::string&, int kind) {
            std::lock_guard guard(runLock);
            diagnostics.push_back(catalog + " " + std::to_string(kind));
        };
        return std::make_unique<ConsoleRun>(services);
    }

    // The number also ends the path, so devices in one batch have distinct paths. The revision
    // matches the one script that SetUp registers.
    static DeviceEntry device(int number, const std::string& catalog = "CAT1")
    {
        return {catalog, "Conduvo API!DRV1 1 " + std::to_string(number), "1.2", number};
    }
    static BatchScript batch(int count, bool multiFlash, bool abortOnFail = false)
    {
        BatchScript script;
        script.multiFlash = multiFlash;
        script.abortOnFail = abortOnFail;
        for (int n = 1; n <= count; ++n)
            script.devices.push_back(device(n));
        return script;
    }
    std::string logText() const { return kv::testing::readFile(programDirectory() / std::string(kLogFileName)); }

    // Declared first and so destroyed last, after the log and the run that work inside this root.
    kv::testing::TempMachineRoot root;
    FakeSetup setup;
    CEventLog log{[](const std::string&) {}};
    RecordingBroadcaster broadcaster;
    NullTerminal* keys = nullptr;
    std::unique_ptr<Console> console;
    // Declared after the console, log and broadcaster it refers to, so it is destroyed before
    // them.
    std::unique_ptr<ConsoleRun> run;

    std::mutex runLock;
    std::condition_variable runChanged;
    std::vector<int> runs;
    std::vector<std::thread> firing;
    std::vector<std::string> diagnostics;
    // Tests that need a run to stay in progress clear this before start() and call complete()
    // themselves.
    bool autoComplete = true;
};

TEST_F(ConsoleRunTest, ASingleDeviceIsUpdatedAndReported)
{
    run = makeRun();
    ASSERT_TRUE(run->addSingleDevice(device(0), false, false));
    run->start();
    EXPECT_EQ(run->finish(), 0);
    joinFiring();
    // Handles count from 1 even though this device's own number is 0, which is what the broadcast
    // reports use.
    EXPECT_EQ(runs, std::vector<int>{1});
    const auto screen = console->screen();
    EXPECT_EQ(screen.text(4), "Flashing CAT1...Success");
    EXPECT_EQ(screen.colour(0, 4), kGreen);
    EXPECT_EQ(screen.text(6), std::string(kPressAnyKey));
    EXPECT_EQ(keys->keyWaits, 1);
    // The repeated 50 percent goes out once; the command line's device is number 0.
    EXPECT_EQ(broadcaster.sent,
              (std::vector<std::string>{"progress 0 1", "progress 0 50", "complete 0 1"}));
    EXPECT_EQ(diagnostics, (std::vector<std::string>{"CAT1 0", "CAT1 1"}));
}

TEST_F(ConsoleRunTest, ProgressLinesAsTheConsoleShowsThem)
{
    // Holds the run open so that the progress lines can be inspected one at a time.
    autoComplete = false;
    run = makeRun();
    ASSERT_TRUE(run->addSingleDevice(device(0), false, false));
    run->start();
    ASSERT_TRUE(waitForRuns(1));
    const int handle = runs[0];
    struct Row {
        const char* name;
        int percent;
        std::string text;
        std::vector<std::string> rows;  // rows 4 onwards, then an empty one
    };
    // Worked out for an 80-column screen: the 16 characters of "Flashing CAT1..." plus "60% "
    // leave room for 60 x on the first row. Three full rows bring the total to 320, and the last
    // row gets 79, making 399.
    const std::string longText(500, 'x');
    const Row rows[] = {
        {"a percentage", 50, "Transfer", {"Flashing CAT1...50% Transfer"}},
        {"none: blanks cover the longer line", 0, "Reset", {"Flashing CAT1...Reset"}},
        {"cut to 399 characters", 60, longText,
         {"Flashing CAT1...60% " + std::string(60, 'x'), std::string(80, 'x'), std::string(80, 'x'),
          std::string(80, 'x'), std::string(79, 'x')}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        run->OnProgressChangedMT(handle, row.percent, row.text);
        const auto screen = console->screen();
        // Goes one row beyond the expected ones, which has to be empty; this catches text that
        // spills too far.
        for (std::size_t i = 0; i <= row.rows.size(); ++i)
            EXPECT_EQ(screen.text(4 + static_cast<int>(i)), i < row.rows.size() ? row.rows[i] : "") << i;
    }
    // Ends the held run; finish() could not return while it is still in progress.
    complete(handle, 0);
    EXPECT_EQ(run->finish(), 0);
}

// Exit code 0 means that the device was updated, 2 that it was not, whatever the stage at which it
// failed. Each row spoils one step and expects the log to name it.
TEST_F(ConsoleRunTest, OutcomesAndExitCodes)
{
    struct Row {
        const char* name;
        std::function<void(FakeSetup&)> arrange;
        const char* catalog;
        int exitCode;
        const char* logged;  // a text the log must hold
    };
    const Row rows[] = {
        {"success", [](FakeSetup&) {}, "CAT1", 0, "Validate: "},
        {"unknown catalog", [](FakeSetup&) {}, "NOPE", 2, "ERROR #2001"},
        {"driver not loaded", [](FakeSetup& s) { s.loadDeviceResult = 0; }, "CAT1",
         2, "Load Driver: Could not load the protocol driver"},
        {"not identified", [](FakeSetup& s) { s.loadDeviceIdResult = 0; }, "CAT1", 2, "Device Identity: Identify Failed"},
        {"incompatible", [](FakeSetup& s) { s.scripts.begin()->second.compatibility = kvDeviceValidateErrMajRevUpgrade; },
         "CAT1", 2, "Validate: Validation Failed"},
        {"run refused", [](FakeSetup& s) { s.runHr = E_INVALIDARG; }, "CAT1", 2, "Update to target device failed."},
        {"fault reported", [](FakeSetup& s) { s.majorFault = 1; }, "CAT1", 2,
         "FAILED UPDATE. The target device reported a fault during programming."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The setup is shared by all rows, so everything a row may spoil is restored first and
        // arrange comes last. The revision needs it too, because complete() leaves it at 1.2 after
        // a run.
        setup.loadDeviceResult = 1;
        setup.loadDeviceIdResult = 1;
        setup.runHr = S_OK;
        setup.majorFault = 0;
        setup.scripts.begin()->second.compatibility = kvDeviceValidateSuccess;
        setup.currentRevision = "1.1";
        row.arrange(setup);
        run = makeRun();
        BatchScript script;
        script.devices.push_back(device(1, row.catalog));
        ASSERT_TRUE(run->addBatch(script, "batch.ini"));
        run->start();
        EXPECT_EQ(run->finish(), row.exitCode);
        joinFiring();
        // The log is opened once for the whole test and still holds lines of earlier rows, so a
        // new row needs a text that those rows do not produce.
        EXPECT_NE(logText().find(row.logged), std::string::npos) << logText();
        // The next makeRun replaces the console this run refers to. The threads were joined just
        // above because they call into the run.
        run.reset();
    }
}

TEST_F(ConsoleRunTest, SameFirmwareIsSkippedAsSuccessWithoutARun)
{
    // Equals the revision the device entry asks for, so there is nothing to flash and no progress
    // or completion is broadcast.
    setup.currentRevision = "1.2";
    run = makeRun();
    ASSERT_TRUE(run->addSingleDevice(device(0), true, true));
    run->start();
    EXPECT_EQ(run->finish(), 0);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(broadcaster.sent.empty());
    EXPECT_EQ(keys->keyWaits, 0);  // silent
    EXPECT_NE(logText().find("[SUCCESS] Same firmware. Skipped."), std::string::npos);
}

TEST_F(ConsoleRunTest, MultiFlashRunsAtMostFiveInEnumerationOrder)
{
    autoComplete = false;
    run = makeRun();
    // Eight devices fit in one bucket and enumerate from 8 down to 1, so the first five to run are
    // 8, 7, 6, 5 and 4.
    ASSERT_TRUE(run->addBatch(batch(8, true), "batch.ini"));
    run->start();
    ASSERT_TRUE(waitForRuns(5));
    {
        // The first five workers run side by side, so their runs may begin in any order.
        std::lock_guard guard(runLock);
        std::vector<int> first = runs;
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, (std::vector<int>{4, 5, 6, 7, 8}));
    }
    // Each job that ends starts the next one.
    for (int handle : {8, 7, 6}) {
        complete(handle, 0);
        ASSERT_TRUE(waitForRuns(runs.size() + 1));
    }
    {
        std::lock_guard guard(runLock);
        // Only one slot frees up at a time here, so the order of these three is fixed and can be
        // compared unsorted.
        EXPECT_EQ(std::vector<int>(runs.begin() + 5, runs.end()), (std::vector<int>{3, 2, 1}));
    }
    // Handles 5 and 4 are left from the first group; 3, 2 and 1 took the freed slots.
    for (int handle : {5, 4, 3, 2, 1})
        complete(handle, 0);
    EXPECT_EQ(run->finish(), 0);
}

TEST_F(ConsoleRunTest, AbortOnFailWithMultiFlashStartsNoFurtherJob)
{
    autoComplete = false;
    run = makeRun();
    ASSERT_TRUE(run->addBatch(batch(8, true, true), "batch.ini"));
    run->start();
    ASSERT_TRUE(waitForRuns(5));
    // Calls OnDoneMT directly with a failure result, skipping the progress reports and the
    // revision change that complete() makes.
    run->OnDoneMT(8, 7);  // out of connections
    // Devices already running are not cut off; they end normally, and the exit code is still 2
    // because of device 8.
    for (int handle : {7, 6, 5, 4})
        complete(handle, 0);
    EXPECT_EQ(run->finish(), 2);
    EXPECT_EQ(runs.size(), 5u);
    EXPECT_NE(logText().find("FAILED UPDATE. Out of connections."), std::string::npos);
    const auto screen = console->screen();
    int ignored = 0;
    // Three devices were left out, but the notice must appear on exactly one row.
    for (int row = 0; row < screen.rows(); ++row)
        ignored += screen.text(row) == kFurtherUpdatesIgnored;
    EXPECT_EQ(ignored, 1);
}

TEST_F(ConsoleRunTest, AbortOnFailWithoutMultiFlashLeavesTheRestUntouched)
{
    // Makes every device fail at identification, so the first failure is already enough to end the
    // batch.
    setup.loadDeviceIdResult = 0;
    run = makeRun();
    ASSERT_TRUE(run->addBatch(batch(3, false, true), "batch.ini"));
    run->start();
    EXPECT_EQ(run->finish(), 2);
    int loads = 0;
    for (const auto& call : setup.recorded())
        loads += call.rfind("LoadDevice ", 0) == 0;
    EXPECT_EQ(loads, 1);
}

TEST_F(ConsoleRunTest, StopLetsTheRunningDeviceFinishAndStartsNoOther)
{
    autoComplete = false;
    run = makeRun();
    ASSERT_TRUE(run->addBatch(batch(3, false), "batch.ini"));
    run->start();
    ASSERT_TRUE(waitForRuns(1));
    // Sent while device 1 is in progress. Without multi-flash the devices go one at a time in
    // script order, so 2 and 3 have not begun and stay that way.
    run->requestStop();
    complete(1, 0);
    EXPECT_EQ(run->finish(), 2);  // devices 2 and 3 were not updated
    EXPECT_EQ(runs, std::vector<int>{1});
    EXPECT_EQ(keys->keyWaits, 1);
    const auto screen = console->screen();
    bool noted = false;
    for (int row = 0; row < screen.rows(); ++row)
        noted |= screen.text(row) == kStopPressed;
    EXPECT_TRUE(noted);
}

TEST_F(ConsoleRunTest, AControlThatCannotBeCreatedIsASetupFailure)
{
    // Made only for the console it sets up; the run under test is the local one below, whose
    // factory returns a null control.
    run = makeRun();
    auto services =
        ConsoleServices{*console, log, [](EngineHost&) { return ComPtr<IDispatch>(); }, programDirectory(), nullptr, {}};
    ConsoleRun failing(services);
    EXPECT_FALSE(failing.addSingleDevice(device(0), false, true));
    failing.start();
    // start() and finish() still work after the failed add, and 1 sets a setup failure apart from
    // the 2 of a failed device.
    EXPECT_EQ(failing.finish(), 1);
}

TEST_F(ConsoleRunTest, ABusyDeviceIsSkippedAsSuccess)
{
    run = makeRun();
    const DeviceEntry d = device(1);
    EXPECT_TRUE(run->AddBusyDevice(d));
    // The same device is already listed, so the second call adds nothing and says so.
    EXPECT_FALSE(run->AddBusyDevice(d));
    // The batch's first device is built by the same helper with the same number, so it matches the
    // busy entry and is skipped without a run.
    ASSERT_TRUE(run->addBatch(batch(1, true), "batch.ini"));
    run->start();
    EXPECT_EQ(run->finish(), 0);
    EXPECT_TRUE(runs.empty());
    EXPECT_NE(logText().find("[batch.ini - FLASH1 ][SUCCESS] Device is in program state. Skipped."),
              std::string::npos)
        << logText();
}

}  // namespace
