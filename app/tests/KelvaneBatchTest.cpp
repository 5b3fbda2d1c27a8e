// Batches and runs of the Kelvane program end to end: the options of a batch script, the
// MultiFlash window, busy devices, the stop signal and the single instance. Updates that
// must stay running are held in the test driver until the test releases them.
#include "app/tests/KelvaneProgram.h"

#include "app/BatchScript.h"
#include "app/ConsoleRun.h"

#include "drivers/testdriver/HeldCalls.h"
#include "platform/registry/Registry.h"
#include "update_control/KelvaneGuids.h"

#include <algorithm>
#include <map>
#include <set>

namespace {

using namespace kv::app::e2e;
using kv::testdriver::HeldCalls;

const std::string kOptions = "SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=0\nAbortOnFail=0\n";
const std::string kMultiFlash = "SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=1\nAbortOnFail=0\n";
const std::vector<std::string> kSingleDevice{"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"};

// TEST-1's device through the test driver's multi-instance build, loaded as the ZMT driver:
// it serves several devices at once, where TEST-1's driver serves one at a time.
const std::string kSeveralAtOnce = "TEST-2";

// The route the driver sees for the batch device at 10.0.0.n, as it stands in the trace:
// TEST-1 is no ZMT catalog, so its driver gets the path as written; TEST-2's route takes
// the ZMT form.
std::string routeOf(int n, const std::string& catalog = "TEST-1")
{
    std::string route = "DRV1 1 10.0.0." + std::to_string(n);
    if (catalog != "TEST-1")
        kv::app::ParseDevicePath(std::string(route), route);
    return "route=\"" + route + "\"";
}

// The batch device (1 to 9) whose route a trace line names; 0 for none.
int deviceOf(const std::string& line)
{
    for (int n = 1; n <= 9; ++n)
        if (line.find(routeOf(n)) != std::string::npos || line.find(routeOf(n, kSeveralAtOnce)) != std::string::npos)
            return n;
    return 0;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// When each device's driver calls began and ended, as trace line numbers.
struct Span {
    std::size_t first = 0, last = 0;
};

std::map<int, Span> deviceSpans(const std::string& trace)
{
    std::map<int, Span> spans;
    std::istringstream lines(trace);
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line); ++number) {
        const int device = deviceOf(line);
        if (device == 0)
            continue;
        auto [it, added] = spans.try_emplace(device, Span{number, number});
        it->second.last = number;
    }
    return spans;
}

// The most devices whose driver calls overlap at any point of the trace.
std::size_t mostAtOnce(const std::map<int, Span>& spans)
{
    std::size_t most = 0;
    for (const auto& [device, span] : spans)
        most = std::max<std::size_t>(most, std::count_if(spans.begin(), spans.end(), [&](const auto& other) {
                                         return other.second.first <= span.first && span.first <= other.second.last;
                                     }));
    return most;
}

class KelvaneBatch : public KelvaneProgram {
protected:
    void SetUp() override
    {
        KelvaneProgram::SetUp();
        kv::registry::Key catalog;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            "Software\\Kelvane Pellora\\Kelvane\\Catalog\\" + kSeveralAtOnce,
                                            catalog),
                  0);
        catalog.setString("DriverName", "TK_ZMT_TEST");
        catalog.setString("VendorId", "1");
        catalog.setString("ProductType", "12");
        catalog.setString("ProductCode", "54");
    }
    // Every update waits in the driver until the test releases it.
    std::string holdUpdates() const { return "[NVS_Update2]\nhold \"" + held.socket().string() + "\"\n"; }
    std::string images(std::size_t n) const
    {
        std::string all;
        while (n-- > 0)
            all += image;
        return all;
    }
    // A log line of batch device n holding `text`.
    bool logged(int device, const std::string& text) const
    {
        std::istringstream lines(log());
        const std::string tag = "[batch.ini - FLASH" + std::to_string(device) + " ]";
        for (std::string line; std::getline(lines, line);)
            if (line.find(tag) != std::string::npos && line.find(text) != std::string::npos)
                return true;
        return false;
    }

    HeldCalls held{root.path() / "held"};
};

TEST_F(KelvaneBatch, OptionsOutcomesAndExitCodes)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;  // none: -F batch.ini
        std::string options;                 // the FlashScript keys; none: no batch file
        std::vector<std::string> paths;
        std::string scenario;
        int exitCode;
        std::vector<std::string> output;  // texts the output holds
        std::vector<std::string> log;     // texts the log holds
        std::size_t images;               // updates the device received
        std::vector<int> untouched;       // devices the driver never heard of
        bool keyWait = false;
    };
    const std::string identifyCurrent = "[NVS_Identify#1]\nmoreinfo 0 \"1.2\"\n";
    const std::string firstRefused = "[NVS_Update2#1]\nresult 3\n";
    auto with = [](std::string options, const std::string& key, const std::string& value) {
        const auto at = options.find(key + "=") + key.size() + 1;
        options[at] = value[0];
        return options;
    };
    const std::vector<std::string> three{devicePath(1), devicePath(2), devicePath(3)};
    auto plus = [](std::vector<std::string> a, const std::string& b) {
        a.push_back(b);
        return a;
    };
    const Row rows[] = {
        {"-K and the device has the revision", plus(kSingleDevice, "-K"), "", {}, identifyCurrent, 0,
         {}, {"Same firmware. Skipped."}, 0, {}},
        {"-K and the device has an older revision", plus(kSingleDevice, "-K"), "", {}, "", 0,
         {"Flashing TEST-1...Success"}, {}, 1, {}},
        {"without -K the same revision is updated", kSingleDevice, "", {}, identifyCurrent, 0,
         {"Flashing TEST-1...Success"}, {}, 1, {}},
        // The first identify answers 1.1, every later one 1.2: device 2 is current.
        {"SkipOnFirmwareMatch", {}, with(kOptions, "SkipOnFirmwareMatch", "1"), {devicePath(1), devicePath(2)}, "",
         0, {"Flashing TEST-1...Success"}, {"Same firmware. Skipped."}, 1, {}},
        {"AbortOnFail stops after the failed device", {}, with(with(kOptions, "AbortOnFail", "1"), "SilentMode", "0"),
         three, firstRefused, 2, {"Flashing TEST-1...Fail", "Further updates are ignored."}, {}, 0, {2, 3}, true},
        {"without AbortOnFail the batch goes on", {}, kOptions, three, firstRefused, 2, {}, {}, 2, {}},
        {"the same device twice without MultiFlash is updated twice", {}, kOptions, {devicePath(1), devicePath(1)},
         "", 0, {}, {}, 2, {}},
        {"an error in a later device section", {}, kOptions, {devicePath(1), devicePath(2), ""}, "", 2, {},
         {"'Path' is blank."}, 2, {}},
        {"an error in the first device section, silent", {}, kOptions, {""}, "", 1, {"Invalid script file."},
         {"'Path' is blank."}, 0, {}},
        {"an error in the first device section", {}, with(kOptions, "SilentMode", "0"), {""}, "", 1,
         {"Invalid script file."}, {"'Path' is blank."}, 0, {}, true},
        {"a FlashScript error after SilentMode=1", {}, "SkipOnFirmwareMatch=0\nSilentMode=1\n", {devicePath(1)}, "",
         1, {}, {"'MultiFlash' is missing."}, 0, {}},
        {"a FlashScript error before SilentMode", {}, "SilentMode=1\n", {devicePath(1)}, "", 1,
         {"Invalid script file."}, {"'SkipOnFirmwareMatch' is missing."}, 0, {}, true},
        {"no script file", {}, "", {}, "", 1, {"[batch.ini] Script file not found."}, {}, 0, {}, true},
        {"a folder as script file", {"-F", "."}, "", {}, "", 1, {"[.] Script file not found."}, {}, 0, {}, true},
        {"an empty script file name", {"-F", ""}, "", {}, "", 1, {"[] Script file not found."}, {}, 0, {}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& file : {record(), trace(), kv::app::programDirectory() / "Kelvane.log",
                                 kv::app::programDirectory() / "batch.ini"})
            std::filesystem::remove(file);
        if (!row.options.empty())
            writeBatch(row.options, row.paths);
        useScenario(row.scenario);
        Program program(row.arguments.empty() ? std::vector<std::string>{"-F", "batch.ini"} : row.arguments);
        if (row.keyWait) {
            ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kPressAnyKey))) << program.output();
            program.press();
        }
        EXPECT_EQ(program.wait(), row.exitCode);
        const std::string output = program.output();
        EXPECT_EQ(output.find(kv::app::kPressAnyKey) != std::string::npos, row.keyWait) << output;
        for (const std::string& text : row.output)
            EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        for (const std::string& text : row.log)
            EXPECT_NE(log().find(text), std::string::npos) << text << "\n" << log();
        EXPECT_EQ(readFile(record()), images(row.images));
        const auto spans = deviceSpans(readFile(trace()));
        for (int device : row.untouched)
            EXPECT_FALSE(spans.contains(device)) << device;
    }
}

TEST_F(KelvaneBatch, MultiFlashRunsFiveDevicesAtATimeHighestFirst)
{
    useScenario(holdUpdates());
    writeBatch(kMultiFlash, 8, kSeveralAtOnce);
    Program program({"-F", "batch.ini"});
    // Every update is held, so none of the first five ends before the test says so.
    std::set<int> firstFive;
    for (int i = 0; i < 5; ++i) {
        const auto line = held.next();
        ASSERT_TRUE(line) << program.output();
        firstFive.insert(deviceOf(*line));
    }
    EXPECT_EQ(firstFive, (std::set<int>{4, 5, 6, 7, 8}));
    // Each device that ends lets the next one of the enumeration start.
    const std::pair<int, int> endsAndStarts[] = {{8, 3}, {6, 2}, {4, 1}};
    for (const auto& [ending, starting] : endsAndStarts) {
        ASSERT_TRUE(held.release(routeOf(ending, kSeveralAtOnce)));
        const auto line = held.next();
        ASSERT_TRUE(line) << program.output();
        EXPECT_EQ(deviceOf(*line), starting);
    }
    held.releaseAll();
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(readFile(record()), images(8));

    const auto spans = deviceSpans(readFile(trace()));
    ASSERT_EQ(spans.size(), 8u);
    EXPECT_EQ(mostAtOnce(spans), 5u);
    for (const auto& [ending, starting] : endsAndStarts)
        EXPECT_GT(spans.at(starting).first, spans.at(ending).last) << starting;
}

// A driver that serves one device at a time is loaded once for the whole process: its
// devices take turns, each from the driver's initialisation to its identification after the
// run, while the devices of a driver that serves several go on beside them.
TEST_F(KelvaneBatch, MultiFlashDevicesOfAOneDeviceDriverTakeTurns)
{
    useScenario(holdUpdates());
    {
        // Started highest first: 4 and 3 (TEST-2), 2 (TEST-1), then 1 (TEST-1).
        std::ofstream batch(kv::app::programDirectory() / "batch.ini");
        batch << "[FlashScript]\n" << kMultiFlash << "NumberDevices=4\n";
        for (int n = 1; n <= 4; ++n)
            batch << "[Device" << n << "]\nCatalog=" << (n <= 2 ? "TEST-1" : kSeveralAtOnce)
                  << "\nRevision=1.2\nPath=" << devicePath(n) << "\n";
    }
    Program program({"-F", "batch.ini"});
    std::set<int> first;
    for (int i = 0; i < 3; ++i) {
        const auto line = held.next();
        ASSERT_TRUE(line) << program.output();
        first.insert(deviceOf(*line));
    }
    EXPECT_EQ(first, (std::set<int>{2, 3, 4}));
    ASSERT_TRUE(held.release(routeOf(2)));
    const auto line = held.next();
    ASSERT_TRUE(line) << program.output();
    EXPECT_EQ(deviceOf(*line), 1);
    held.releaseAll();
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_EQ(readFile(record()).size(), images(4).size());

    const auto spans = deviceSpans(readFile(trace()));
    ASSERT_EQ(spans.size(), 4u);
    EXPECT_GT(spans.at(1).first, spans.at(2).last);
}

// Two spellings of one route are one device: the driver's name without case, then the
// route's numbers, whatever separates them.
TEST_F(KelvaneBatch, ADeviceBusyInAnotherJobIsSkippedAsSuccess)
{
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {devicePath(1), devicePath(1)},
        {"DRV1 1 10.0.0.1", "DRV1,  1 ,10.0.0.1"},
        {"DRV1 1 10.0.0.1", "drv1 01 10.0.0.1"},
    };
    useScenario(holdUpdates());
    for (const auto& [first, second] : spellings) {
        SCOPED_TRACE(second);
        for (const auto& file : {record(), kv::app::programDirectory() / "Kelvane.log"})
            std::filesystem::remove(file);
        writeBatch("SkipOnFirmwareMatch=0\nSilentMode=0\nMultiFlash=1\nAbortOnFail=0\n", {first, second});
        Program program({"-F", "batch.ini"});
        // Device 2 starts first and stays in its update while device 1 comes to the same device.
        ASSERT_TRUE(held.next()) << program.output();
        ASSERT_TRUE(program.waitForOutput("Flashing TEST-1...Skipped")) << program.output();
        held.releaseAll();
        ASSERT_TRUE(program.waitForOutput("Flashing TEST-1...Success"));
        ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kPressAnyKey)));
        program.press();
        EXPECT_EQ(program.wait(), 0);
        EXPECT_EQ(readFile(record()), image);
        EXPECT_TRUE(logged(1, "Device is in program state. Skipped.")) << log();
    }
}

TEST_F(KelvaneBatch, AbortOnFailWithMultiFlashStartsNoWaitingDevice)
{
    useScenario("[NVS_Update2#1]\nresult 3\n" + holdUpdates());
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=1\nAbortOnFail=1\n", 6, kSeveralAtOnce);
    Program program({"-F", "batch.ini"});
    // One of the first five fails at once; the other four stay running until it has ended.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(held.next()) << program.output();
    ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kFurtherUpdatesIgnored)));
    held.releaseAll();
    EXPECT_EQ(program.wait(), 2);
    EXPECT_EQ(occurrences(program.output(), std::string(kv::app::kFurtherUpdatesIgnored)), 1u);
    EXPECT_EQ(occurrences(program.output(), "Flashing TEST-2...Success"), 4u);
    EXPECT_EQ(readFile(record()), images(4));
    EXPECT_FALSE(deviceSpans(readFile(trace())).contains(1));
}

TEST_F(KelvaneBatch, StopSignalEndsTheProgramOnlyAfterTheRunningDevices)
{
    useScenario(holdUpdates());
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=0\nMultiFlash=1\nAbortOnFail=0\n", 7, kSeveralAtOnce);
    Program program({"-F", "batch.ini"});
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(held.next()) << program.output();
    program.signal(SIGUSR1);
    ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kStopPressed)));
    held.releaseAll();
    ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kPressAnyKey)));
    program.press();
    EXPECT_EQ(program.wait(), 2);  // devices 1 and 2 were not updated
    EXPECT_EQ(occurrences(program.output(), "Flashing TEST-2...Success"), 5u);
    EXPECT_EQ(readFile(record()), images(5));
    const auto spans = deviceSpans(readFile(trace()));
    EXPECT_FALSE(spans.contains(1));
    EXPECT_FALSE(spans.contains(2));
}

// One device at a time and silent: the stop lets the held device finish, starts no other
// and ends the program without a key.
TEST_F(KelvaneBatch, StopSignalInSequenceLetsTheRunningDeviceFinishAndStartsNoOther)
{
    useScenario(holdUpdates());
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=0\nAbortOnFail=0\n", 2);
    Program program({"-F", "batch.ini"});
    const auto running = held.next();
    ASSERT_TRUE(running) << program.output();
    program.signal(SIGUSR1);
    ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kStopPressed)));
    held.releaseAll();
    EXPECT_EQ(program.wait(), 2);
    EXPECT_EQ(occurrences(program.output(), "Flashing TEST-1...Success"), 1u) << program.output();
    EXPECT_EQ(readFile(record()), image);
    const auto spans = deviceSpans(readFile(trace()));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans.begin()->first, deviceOf(*running));
}

TEST_F(KelvaneBatch, ASecondInstanceEndsSilentlyWhileTheFirstRuns)
{
    useScenario(holdUpdates());
    Program first(kSingleDevice);
    ASSERT_TRUE(held.next()) << first.output();
    Program second(kSingleDevice);
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(second.output(), "");
    held.releaseAll();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(readFile(record()), image);
}

// The console jobs' control is missing from the registry: no device starts, the run ends
// as a setup failure, and only a run with a console asks for a key.
TEST_F(KelvaneBatch, WithoutTheConsoleControlNothingStarts)
{
    ASSERT_EQ(kv::registry::Key::deleteKey(kv::registry::Hive::ClassesRoot,
                                           "CLSID\\" + kv::com::toRegistryForm(kv::control::CLSID_KelvaneMT)),
              kv::registry::ERROR_SUCCESS);
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string options;
        bool keyWait;
    };
    std::vector<std::string> shown = kSingleDevice;
    shown.pop_back();
    const Row rows[] = {
        {"single device, silent", kSingleDevice, "", false},
        {"single device", shown, "", true},
        {"batch, silent", {"-F", "batch.ini"}, kOptions, false},
        {"MultiFlash batch, silent", {"-F", "batch.ini"}, kMultiFlash, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.options.empty())
            writeBatch(row.options, 2);
        Program program(row.arguments);
        if (row.keyWait) {
            ASSERT_TRUE(program.waitForOutput(std::string(kv::app::kPressAnyKey))) << program.output();
            program.press();
        }
        EXPECT_EQ(program.wait(), 1);
        EXPECT_NE(program.output().find("The installation seems to be incorrect."), std::string::npos)
            << program.output();
        EXPECT_EQ(program.output().find(kv::app::kPressAnyKey) != std::string::npos, row.keyWait) << program.output();
    }
    EXPECT_FALSE(std::filesystem::exists(record()));
}

}  // namespace
