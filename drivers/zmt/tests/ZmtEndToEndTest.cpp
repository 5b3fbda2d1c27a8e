// The whole stack as a user runs it: kvsetup.sh installs into a fresh machine root, the
// program Kelvane updates in console mode through the real control, MT_TK_ZMT and the
// communication server's library to devices that cipsim serves in this process.
#include "platform/fs/Fs.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/cipsim/Adapter.h"
#include "simulators/hostile/HostileDevice.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace cipsim = kv::cipsim;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Every identity of these devices starts its NVS instances at 3, so the script's instance 1
// must arrive at instance 3.
constexpr std::uint32_t kFirstNvsInstance = 3;

using kv::testing::readFile;

std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A device gone bad in front of the adapter (see HostileDevice).
struct Hostile {
    kv::hostile::Trap trap;
    bool dropAfterReset = false;
};

// A fresh machine root with kvsetup's installation, pointed at an adapter that serves
// `devices` devices at routes "1 0", "1 1", ... (catalog ZMT-1, firmware 1.1), or at a
// hostile device in front of it.
class Installation {
public:
    explicit Installation(int devices, std::function<void(cipsim::DeviceConfig&)> tweak = {},
                          std::optional<Hostile> hostile = {})
    {
        for (int i = 0; i < devices; ++i) {
            cipsim::IdentityConfig id;
            id.serial = 0x5000u + static_cast<std::uint32_t>(i);
            id.firstNvsInstance = kFirstNvsInstance;
            cipsim::DeviceConfig config{.route = {1, static_cast<std::uint8_t>(i)},
                                        .identities = {id},
                                        .revisionAfterUpdate = cipsim::Revision{2, 1}};
            if (tweak)
                tweak(config);
            devices_.push_back(&adapter_.addDevice(std::move(config)));
        }
        adapter_.start();
        std::uint16_t port = adapter_.port();
        if (hostile) {
            hostile_ = std::make_unique<kv::hostile::HostileDevice>(port, hostile->trap, hostile->dropAfterReset);
            port = hostile_->port();
        }
        const std::string setup = std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " +
                                  kv::testing::buildBinFolder().string() + " " + std::to_string(port) +
                                  " >/dev/null";
        EXPECT_EQ(std::system(setup.c_str()), 0);
    }

    // Runs Kelvane with `arguments`; the exit code, or -1 when it did not end by itself
    // within `safety` seconds. `whenShown` runs once the program's output holds `text`.
    int kelvane(const std::vector<std::string>& arguments, const std::string& text = {},
                const std::function<void()>& whenShown = {}, unsigned safety = 120)
    {
        console_.clear();
        bool shown = !whenShown;
        return kv::testing::runProgram((kv::testing::buildBinFolder() / "Kelvane").string(), arguments, console_,
                                       safety, [&](const std::string& output) {
                                           if (!shown && output.find(text) != std::string::npos) {
                                               shown = true;
                                               whenShown();
                                           }
                                       });
    }

    std::filesystem::path programDirectory() const
    {
        return kv::fs::knownFolder(kv::fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane";
    }
    Bytes scriptImage() const
    {
        const std::string text = readFile(programDirectory() / "0001" / "000C" / "0001" / "zmt21.bin");
        return {text.begin(), text.end()};
    }
    std::string console() const { return console_; }
    std::string log() const { return readFile(programDirectory() / "Kelvane.log"); }
    cipsim::Device& device(int i) { return *devices_.at(static_cast<std::size_t>(i)); }
    kv::hostile::HostileDevice& hostile() { return *hostile_; }

private:
    kv::testing::TempMachineRoot root_;
    cipsim::Adapter adapter_;
    std::vector<cipsim::Device*> devices_;
    std::string console_;
    std::unique_ptr<kv::hostile::HostileDevice> hostile_;
};

const std::vector<std::string> kSingleDevice{"-C", "ZMT-1", "-P", "SIM-1 1 0", "-R", "2.1", "-S"};

TEST(ZmtEndToEnd, ConsoleUpdateOfOneDevice)
{
    struct Row {
        const char* name;
        std::function<void(cipsim::DeviceConfig&)> tweak;
        int exitCode;
        std::string console;
        std::vector<std::string> logLines;
        bool imageArrives;
    };
    const Row rows[] = {
        {"updated", {}, 0, "Flashing ZMT-1...Success",
         {"[SUCCESS] Device Identity: Path = Conduvo API!SIM-1 1 0 , Instance = 1,",
          "VID = 0x0001, PT = 0x000C, PC = 0x0001, Maj Rev = 02, Min Rev = 01, SN = 0x00005000",
          "[SUCCESS] Update: Instance = 3, Size = 65536 byte(s), Chunk Size = 256 byte(s), Major Rev = 1, Minor Rev = 1"},
         true},
        {"device keeps running the old firmware", [](cipsim::DeviceConfig& c) { c.revisionAfterUpdate.reset(); }, 2,
         "Flashing ZMT-1...Fail", {"FAILED UPDATE. The target device failed to report the new revision number."}, true},
        {"device fails to program", [](cipsim::DeviceConfig& c) { c.flash.transferState = 4; }, 2,
         "Flashing ZMT-1...Fail", {"Error #10307: Target device indicated: FAILURE ON PROGRAMMING."}, false},
        {"chunk size 0 and an image of 64 KiB: the block size would be 0",
         [](cipsim::DeviceConfig& c) { c.flash.chunkSize = 0; }, 2, "Flashing ZMT-1...Fail",
         {"Error #10302: Transfer size of zero is invalid."}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Installation installation(1, row.tweak);
        EXPECT_EQ(installation.kelvane(kSingleDevice), row.exitCode) << installation.console();
        EXPECT_NE(installation.console().find(row.console), std::string::npos) << installation.console();
        const std::string log = installation.log();
        for (const std::string& line : row.logLines)
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        const cipsim::FlashUpdateObject& flash = installation.device(0).flash();
        EXPECT_EQ(flash.image(kFirstNvsInstance) == installation.scriptImage(), row.imageArrives);
        EXPECT_TRUE(flash.image(1).empty()) << "the script's instance is relative to the assembly's first";
        // The driver reports its update events itself (EventMask 2116): the control adds no
        // update report of its own, neither on success nor on failure.
        EXPECT_EQ(occurrences(log, "] Update: "), 1u) << log;
    }
}

TEST(ZmtEndToEnd, MultiFlashBatchUpdatesFiveDevicesAtOnce)
{
    constexpr int kDevices = 5;
    // Each device answers its first block only when all five have received theirs.
    auto meeting = std::make_shared<cipsim::Meeting>(kDevices);
    Installation installation(kDevices);
    for (int i = 0; i < kDevices; ++i)
        installation.device(i).faults().add({.service = cipsim::FlashUpdateObject::kTransfer,
                                             .kind = cipsim::Fault::Kind::Meet,
                                             .delay = 15s,
                                             .meeting = meeting,
                                             .uses = 1});
    std::ofstream batch(installation.programDirectory() / "batch.ini");
    batch << "[FlashScript]\nSkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=1\nAbortOnFail=0\nNumberDevices="
          << kDevices << "\n";
    for (int n = 1; n <= kDevices; ++n)
        batch << "[Device" << n << "]\nCatalog=ZMT-1\nRevision=2.1\nPath=SIM-1 1 " << n - 1 << "\n";
    batch.close();

    EXPECT_EQ(installation.kelvane({"-F", "batch.ini"}), 0) << installation.console() << installation.log();
    EXPECT_TRUE(meeting->wait(0ms)) << "the five updates did not run at the same time";
    const std::string console = installation.console();
    EXPECT_EQ(occurrences(console, "Flashing ZMT-1...Success"), std::size_t{kDevices}) << console;
    for (int i = 0; i < kDevices; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(installation.device(i).flash().image(kFirstNvsInstance), installation.scriptImage());
        EXPECT_NE(console.find("[Flash" + std::to_string(i + 1) + "]"), std::string::npos) << console;
    }
}

// One device under two spellings of its route in a MultiFlash batch: the job that comes to
// it second finds it busy and skips it, and the device receives the image once.
TEST(ZmtEndToEnd, OneDeviceTwiceInAMultiFlashBatchIsUpdatedOnce)
{
    Installation installation(1);
    // The running update waits at its first block until the console shows that the other
    // entry was skipped (a silent batch would show nothing).
    auto skipped = std::make_shared<cipsim::Meeting>(2);
    installation.device(0).faults().add({.service = cipsim::FlashUpdateObject::kTransfer,
                                         .kind = cipsim::Fault::Kind::Meet,
                                         .delay = 60s,
                                         .meeting = skipped,
                                         .uses = 1});
    std::ofstream(installation.programDirectory() / "batch.ini")
        << "[FlashScript]\nSkipOnFirmwareMatch=0\nSilentMode=0\nMultiFlash=1\nAbortOnFail=0\nNumberDevices=2\n"
           "[Device1]\nCatalog=ZMT-1\nRevision=2.1\nPath=SIM-1 1 0\n"
           "[Device2]\nCatalog=ZMT-1\nRevision=2.1\nPath=SIM-1, 1, 00\n";

    EXPECT_EQ(installation.kelvane({"-F", "batch.ini"}, "Flashing ZMT-1...Skipped", [&] { skipped->arrive(); }), 0)
        << installation.console() << installation.log();
    const std::string console = installation.console();
    EXPECT_EQ(occurrences(console, "Flashing ZMT-1...Skipped"), 1u) << console;
    EXPECT_EQ(occurrences(console, "Flashing ZMT-1...Success"), 1u) << console;
    EXPECT_NE(installation.log().find("Device is in program state. Skipped."), std::string::npos)
        << installation.log();
    const cipsim::FlashUpdateObject& flash = installation.device(0).flash();
    EXPECT_EQ(flash.updates().size(), 1u);
    EXPECT_EQ(flash.image(kFirstNvsInstance), installation.scriptImage());
}

// A device that stalls, trickles or lies at the session's registration, at identify,
// mid-transfer, or at the reconnect after its reset: every update ends by itself as a
// failure with a [FAILURE] line in the log, within the configured time-outs (20 s for a
// request in console mode, 5 s to set up a session, 2 s more for the flash requests, 3 s of
// power-up).
struct HostileRow {
    const char* name;
    Hostile hostile;
};

class ZmtHostileDevice : public ::testing::TestWithParam<HostileRow> {};

TEST_P(ZmtHostileDevice, UpdateEndsInFailureWithinTheTimeOuts)
{
    Installation installation(1, {}, GetParam().hostile);
    const auto script = installation.programDirectory() / "0001" / "000C" / "0001" / "zmt21.nvs";
    std::string text = readFile(script);
    text.replace(text.find("MaxTimeoutSeconds=30"), 20, "MaxTimeoutSeconds=2");
    text.replace(text.find("[Device]\n"), 9, "[Device]\nMaxPowerUpSeconds=3\n");
    std::ofstream(script, std::ios::binary) << text;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(installation.kelvane(kSingleDevice, {}, {}, 60), 2) << installation.console();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(installation.hostile().sprung(), 1u) << "the run never reached the trap";
    EXPECT_NE(installation.log().find("[FAILURE]"), std::string::npos) << installation.log();
    std::cout << GetParam().name << ": ended after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
}

using kv::hostile::Behaviour;
constexpr unsigned kMidTransfer = 100;  // replies into the session: well inside the 256 blocks

INSTANTIATE_TEST_SUITE_P(
    Traps, ZmtHostileDevice,
    ::testing::Values(HostileRow{"RegisterSessionStalls", {{0, 0, Behaviour::Stall}}},
                      HostileRow{"RegisterSessionTrickles", {{0, 0, Behaviour::Trickle}}},
                      HostileRow{"RegisterSessionLies", {{0, 0, Behaviour::Lie}}},
                      HostileRow{"IdentifyStalls", {{0, 1, Behaviour::Stall}}},
                      HostileRow{"IdentifyTrickles", {{0, 1, Behaviour::Trickle}}},
                      HostileRow{"IdentifyLies", {{0, 1, Behaviour::Lie}}},
                      HostileRow{"IdentifyAnswersForAnotherSession", {{0, 1, Behaviour::ForeignSession}}},
                      HostileRow{"TransferStalls", {{0, kMidTransfer, Behaviour::Stall}}},
                      HostileRow{"TransferTrickles", {{0, kMidTransfer, Behaviour::Trickle}}},
                      HostileRow{"TransferLies", {{0, kMidTransfer, Behaviour::Lie}}},
                      HostileRow{"TransferAnswersForAnotherSession", {{0, kMidTransfer, Behaviour::ForeignSession}}},
                      HostileRow{"ReconnectAfterResetStalls", {{1, 0, Behaviour::Stall}, true}},
                      HostileRow{"ReconnectAfterResetTrickles", {{1, 0, Behaviour::Trickle}, true}},
                      HostileRow{"ReconnectAfterResetLies", {{1, 0, Behaviour::Lie}, true}}),
    [](const ::testing::TestParamInfo<HostileRow>& info) { return std::string(info.param.name); });

}  // namespace
