// The whole stack as a user runs it: kvsetup.sh installs into a fresh machine root, and
// the program Kelvane updates a simulated network module in console mode through the
// real control and TK_SNMP.so, which serves the image to the module by TFTP.
#include "drivers/snmp/tests/SnmpDriverRig.h"
#include "platform/fs/Fs.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>


namespace kv::snmpdrv {
namespace {

std::filesystem::path programDirectory()
{
    return fs::knownFolder(fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane";
}

// Runs Kelvane; its exit code (-1 when it did not end by itself) and its output.
int kelvane(const std::vector<std::string>& arguments, std::string& console)
{
    return kv::testing::runProgram((kv::testing::buildBinFolder() / "Kelvane").string(), arguments, console);
}

TEST(SnmpEndToEnd, ConsoleUpdateOfANetworkModule)
{
    const std::string kBefore = "Tessmark Z9-XYZ Series B Revision C Firmware 2.3";
    struct Row {
        const char* name;
        snmpmodule::ModuleConfig config;
        int exitCode;
        std::string console;
        std::string logLine;
        bool imageArrives;
    };
    const Row rows[] = {
        {"updated", {.sysDescr = kBefore, .sysDescrAfterUpdate = "Tessmark Z9-XYZ Series B Revision D Firmware 2.4"}, 0, "Flashing SNM-1...Success",
         "Maj Rev=02, Min Rev=04", true},
        {"module in the wrong state", {.sysDescr = kBefore, .updateState = 0}, 2, "Flashing SNM-1...Fail",
         "Target module is in incorrect state to update.", false},
        {"module keeps running the old firmware", {.sysDescr = kBefore}, 2, "Flashing SNM-1...Fail", "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        kv::testing::TempMachineRoot root;
        snmpmodule::ModuleConfig config = row.config;
        const testing::DriverPorts ports;
        testing::pointDriverAt(config, ports);
        snmpmodule::SnmpModule module(config);
        testing::writeNetworkProfile(module, ports);
        const std::string setup = std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " +
                                  kv::testing::buildBinFolder().string() + " >/dev/null";
        ASSERT_EQ(std::system(setup.c_str()), 0);

        std::string console;
        const int exitCode = kelvane({"-C", "SNM-1", "-P", "127.0.0.1", "-R", "2.4", "-S"}, console);
        const std::string log = kv::testing::readFile(programDirectory() / "Kelvane.log");
        EXPECT_EQ(exitCode, row.exitCode) << log;
        EXPECT_NE(console.find(row.console), std::string::npos) << console;
        EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
        // The community is a secret: it reaches neither the screen nor the log.
        EXPECT_EQ(console.find("wendrix"), std::string::npos);
        EXPECT_EQ(log.find("wendrix"), std::string::npos);
        const std::string image = kv::testing::readFile(programDirectory() / "0001" / "000C" / "0040" / "snm24.bin");
        const auto received = module.record().image;
        EXPECT_EQ(std::string(received.begin(), received.end()) == image, row.imageArrives);
    }
}

}  // namespace
}  // namespace kv::snmpdrv
