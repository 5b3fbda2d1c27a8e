/*
 * Loads a copy of the driver from a temporary folder and calls its register and unregister
 * exports, watching their effect on the registry. Registration runs the kvreg program found beside
 * the driver and returns before the import has finished, so the test has to wait for the keys.
 */
#include "platform/dynlib/Library.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace kv::zmt {
namespace {

using registry::Hive;
using registry::Key;
using Entry = std::uint32_t();

bool exists(Hive hive, const std::string& path)
{
    Key key;
    return Key::open(hive, path, key) == 0;
}

// The driver looks for its companion files in its own folder, so each test gets a private copy and
// controls what lies next to it.
std::filesystem::path driverCopy(const std::filesystem::path& folder, const char* library)
{
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kv::testing::buildBinFolder() / library, folder / library);
    return folder;
}

TEST(ZmtRegistrationTest, WithoutItsRegFileNothingIsStarted)
{
    kv::testing::TempMachineRoot root;
    const auto folder = driverCopy(root.path() / "driver", "TK_ZMT.so");
    // A script takes the place of kvreg and leaves a file called started in its own folder. It
    // must be executable, or the missing file would prove nothing.
    std::ofstream(folder / "kvreg") << "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n";
    chmod((folder / "kvreg").c_str(), 0755);
    // The current directory holds a registration file, which does not count.
    std::ofstream(root.path() / "TK_ZMT.reg") << "REGEDIT4\n";
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(root.path());

    dynlib::Library driver;
    ASSERT_TRUE(driver.loadByName(folder, "TK_ZMT.DLL")) << driver.error();
    EXPECT_EQ(driver.symbol<Entry*>("DllRegisterServer")(), 0u);
    // The working directory belongs to the whole process, so it is restored before the temporary
    // root goes away.
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(std::filesystem::exists(folder / "started"));
}

TEST(ZmtRegistrationTest, RegistersAndUnregistersEverywhere)
{
    kv::testing::TempMachineRoot root;
    const auto folder = driverCopy(root.path() / "driver", "MT_TK_ZMT.so");
    std::filesystem::copy_file(kv::testing::buildBinFolder() / "kvreg", folder / "kvreg");
    std::filesystem::copy_file(kv::testing::buildBinFolder() / "TK_ZMT.reg", folder / "TK_ZMT.reg");
    Key software;
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software", software), 0);
    // Created before registration, so that a change made while the export runs can still wake the
    // loop below.
    registry::Watcher watcher(software, true);

    dynlib::Library driver;
    ASSERT_TRUE(driver.loadByName(folder, "MT_TK_ZMT.DLL")) << driver.error();
    EXPECT_EQ(driver.symbol<Entry*>("DllRegisterServer")(), 0u);
    const std::string settings = "Software\\Tessmark\\TK_ZMT\\Settings";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Looks again after a wait of at most one second, and gives up after about 20 seconds so that
    // a failed import cannot hang the test.
    while (!exists(Hive::LocalMachine, settings) && std::chrono::steady_clock::now() < deadline)
        watcher.wait(std::chrono::seconds(1));
    Key key;
    ASSERT_EQ(Key::open(Hive::LocalMachine, settings, key), 0) << "imported without waiting";
    std::string showPaths;
    EXPECT_EQ(key.getString("ShowPaths", showPaths), 0);

    // Settings are planted under two user ids to show that unregistering clears every loaded user,
    // not just the machine key.
    for (const char* user : {"S-1-5-21-7", "S-1-5-21-8"})
        ASSERT_EQ(Key::create(Hive::Users, std::string(user) + "\\" + settings, key), 0);
    EXPECT_EQ(driver.symbol<Entry*>("DllUnregisterServer")(), 0u);
    EXPECT_FALSE(exists(Hive::LocalMachine, "Software\\Tessmark\\TK_ZMT"));
    EXPECT_FALSE(exists(Hive::Users, "S-1-5-21-7\\Software\\Tessmark\\TK_ZMT"));
    EXPECT_FALSE(exists(Hive::Users, "S-1-5-21-8\\Software\\Tessmark\\TK_ZMT"));
    EXPECT_EQ(driver.symbol<Entry*>("DllUnregisterServer")(), 0u) << "nothing left: silently 0";
}

}  // namespace
}  // namespace kv::zmt
