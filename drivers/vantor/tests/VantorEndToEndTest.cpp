// The whole stack as a user runs it: kvsetup.sh installs into the case's machine root,
// and Kelvane updates a Vantor controller in console mode through the control and
// TK_Vantor on COM2, which the registry maps to the controller's pseudo-terminal.
#include "drivers/vantor/tests/VantorRig.h"

#include "platform/fs/Fs.h"
#include "platform/testing/Files.h"
#include "platform/testing/TempMachineRoot.h"
#include "simulators/df1peer/VantorController.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace kv::vantor::testing {
namespace {

TEST(VantorEndToEnd, ConsoleUpdateOnCom2)
{
    const std::filesystem::path bin = kv::testing::buildBinFolder();
    ASSERT_EQ(std::system((std::string(KV_SOURCE_DIR) + "/scripts/kvsetup.sh " + bin.string() + " >/dev/null").c_str()),
              0);
    const std::filesystem::path program =
        kv::fs::knownFolder(kv::fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane";

    // Catalog VAN-1: vendor 1, product type 14, product code 0x51, firmware C/B to C/C.
    registry::Key catalog;
    ASSERT_EQ(registry::Key::create(registry::Hive::LocalMachine, "Software\\Kelvane Pellora\\Kelvane\\Catalog\\VAN-1",
                                    catalog),
              0);
    catalog.setString("DriverName", "TK_Vantor");
    catalog.setString("VendorId", "1");
    catalog.setString("ProductType", "14");
    catalog.setString("ProductCode", "81");
    const std::filesystem::path folder = program / "0001" / "000E" / "0051";
    std::filesystem::create_directories(folder);
    Bytes image(3776 + 944 + 300);
    std::mt19937 rng(11);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng());
    std::ofstream(folder / "vanc.bin", std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                               static_cast<std::streamsize>(image.size()));
    std::ofstream(folder / "vanc.nvs") << "[Device]\nDescription=Vantor firmware C/C\nNewRevision=C/C\n"
                                          "NumberIdentities=1\nIdentity1=1,14,81,2,1,VAN-1\nConnectionType=UNCONNECTED\nNumberUpdates=1\n"
                                          "[Update1]\nNVSInstance=1\nMajorRevision=2\nMinorRevision=2\n"
                                          "MaxTimeoutSeconds=30\nStartingLocation=0\nFileSize="
                                       << image.size()
                                       << "\nDataFileName=vanc.bin\nUpdateReset=1\nAutoResetOnError=0\n"
                                          "MicroProcessor=1\n";

    sim::VantorController controller({.speed = 19200, .serial = 0x00C0FFEE, .largestSegment = 944});
    ASSERT_TRUE(controller.start());
    mapCom(2, controller.slavePath());

    const std::string console = kv::testing::commandOutput(
        "'" + (bin / "Kelvane").string() + "' -C VAN-1 -P COM2 -R C/C -S </dev/null 2>&1; echo \"exit=$?\"");
    EXPECT_NE(console.find("Flashing VAN-1...Success"), std::string::npos) << console;
    EXPECT_NE(console.find("exit=0"), std::string::npos) << console;
    EXPECT_EQ(controller.flash(0, image.size()), image);
    EXPECT_FALSE(controller.inFlashMode());

    const std::string log = kv::testing::readFile(program / "Kelvane.log");
    EXPECT_NE(log.find("Num Updates = 1, Size = 5020 byte(s)."), std::string::npos) << log;
    EXPECT_NE(log.find("[SUCCESS] Reset:"), std::string::npos) << log;
    // Identified again after the reset: the flashed revision C/C.
    EXPECT_NE(log.find("Maj Rev=02, Min Rev=02"), std::string::npos) << log;
    // The prompt to cycle power went to the log, as console mode shows no boxes.
    EXPECT_NE(log.find("Cycle power on the PLC then click OK."), std::string::npos) << log;
    EXPECT_EQ(kv::testing::readFile(folder / "zmt_num.bin"), std::string("\xC0\x00\xEE\xFF\x3F\xFF\x12\x00\0\0\0\0", 12));
}

}  // namespace
}  // namespace kv::vantor::testing
