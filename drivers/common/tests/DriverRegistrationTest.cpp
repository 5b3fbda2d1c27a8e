/*
 * Checks that unregistering a driver deletes its registry key from the user hives and the machine
 * hive, and that registering it starts kvreg from the driver's folder to import the registration
 * file. Each test creates a TempMachineRoot before it makes keys or folders. Keys are made and
 * looked up through makeKey and exists. Where only the arguments of kvreg matter, fakeKvreg takes
 * its place and started reads back what it wrote. The last test copies the built kvreg and polls
 * for the imported key, since registerDriver need not wait for the import there.
 */
#include "drivers/common/DriverRegistration.h"

#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace kv::drivers {
namespace {

using registry::Hive;
using registry::Key;

// The import tests copy this and change one field each. The unregister test uses it as it is, so
// the key path here must match the paths spelled out there.
const DriverRegistration kDriver{"Software\\Tessmark\\TK_TEST", "TK_TEST.reg", true, false};

void makeKey(Hive hive, const std::string& path)
{
    Key key;
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on without
    // the key.
    ASSERT_EQ(Key::create(hive, path, key), 0) << path;
    key.setString("Value", "x");
}

bool exists(Hive hive, const std::string& path)
{
    Key key;
    return Key::open(hive, path, key) == 0;
}

TEST(DriverUnregistrationTest, RemovesTheKeyFromEveryUserHiveAndTheMachine)
{
    kv::testing::TempMachineRoot root;
    const std::string users[] = {".DEFAULT", "S-1-5-21-1000", "S-1-5-21-1001_Classes", "plain name"};
    // Leaves out users[2], which gets only a Software key below, so unregistering must also cope
    // with a hive that lacks the driver's key. The key Other beside TK_TEST shows whether the
    // deletion goes too far.
    for (const auto& user : {users[0], users[1], users[3]}) {
        makeKey(Hive::Users, user + "\\Software\\Tessmark\\TK_TEST\\Timeouts");
        makeKey(Hive::Users, user + "\\Software\\Tessmark\\Other");
    }
    makeKey(Hive::Users, users[2] + "\\Software");
    // Three sibling subkeys with a further level under each, so the deletion has to repeat at one
    // level as well as descend.
    for (int i = 0; i < 3; ++i)
        makeKey(Hive::LocalMachine, "Software\\Tessmark\\TK_TEST\\OID\\" + std::to_string(i) + "\\Deeper");

    int failures = 0;
    for (int round = 0; round < 2; ++round) {  // the second finds nothing to delete
        unregisterDriver(kDriver, [&](const std::string&) { ++failures; });
        for (const auto& user : users) {
            EXPECT_FALSE(exists(Hive::Users, user + "\\Software\\Tessmark\\TK_TEST")) << user;
            EXPECT_TRUE(exists(Hive::Users, user + "\\Software")) << user;
        }
        EXPECT_TRUE(exists(Hive::Users, users[1] + "\\Software\\Tessmark\\Other"));
        EXPECT_FALSE(exists(Hive::LocalMachine, "Software\\Tessmark\\TK_TEST"));
        EXPECT_TRUE(exists(Hive::LocalMachine, "Software\\Tessmark"));
    }
    EXPECT_EQ(failures, 0);
}

// Refuses to delete one key and records every deletion.
class LockedKey final : public RegistryTree {
public:
    explicit LockedKey(std::string locked) : locked_(std::move(locked)) {}
    bool exists(Hive root, const std::string& path) override { return liveRegistry().exists(root, path); }
    std::optional<std::string> firstSubKey(Hive root, const std::string& path) override
    {
        // Counts the queries so that the test can tell a deletion that stops from one that keeps
        // being given the same undeletable subkey.
        ++asked;
        return liveRegistry().firstSubKey(root, path);
    }
    bool remove(Hive root, const std::string& path) override
    {
        // The path is compared as an exact string, so the locked path must be written just as the
        // deletion builds it. On a match the live registry is not asked to delete anything and the
        // key stays.
        return path != locked_ && liveRegistry().remove(root, path);
    }
    int asked = 0;

private:
    std::string locked_;
};

TEST(DeleteRegKeyRecursiveTest, AnUndeletableKeyEndsTheDeletion)
{
    kv::testing::TempMachineRoot root;
    for (const char* sub : {"A\\A1", "B\\Locked\\Inner", "C"})
        makeKey(Hive::LocalMachine, std::string("Software\\K\\") + sub);
    // The deletion takes A1 and A, then Inner, and is refused at Locked. The refusal has to come
    // back up as false through B and K, which leaves B, Locked and C in place.
    LockedKey tree("Software\\K\\B\\Locked");
    EXPECT_FALSE(DeleteRegKeyRecursive(Hive::LocalMachine, "Software\\K", tree));
    EXPECT_LT(tree.asked, 10) << "no endless asking for the first subkey";
    EXPECT_FALSE(exists(Hive::LocalMachine, "Software\\K\\A")) << "deleted before the locked key";
    EXPECT_FALSE(exists(Hive::LocalMachine, "Software\\K\\B\\Locked\\Inner"));
    EXPECT_TRUE(exists(Hive::LocalMachine, "Software\\K\\B\\Locked"));
    EXPECT_TRUE(exists(Hive::LocalMachine, "Software\\K\\C")) << "the deletion ended at the locked key";

    // No tree is passed, so nothing refuses Locked any more and the rest can go.
    EXPECT_TRUE(DeleteRegKeyRecursive(Hive::LocalMachine, "Software\\K"));
    EXPECT_FALSE(exists(Hive::LocalMachine, "Software\\K"));
    EXPECT_TRUE(DeleteRegKeyRecursive(Hive::LocalMachine, "Software\\K")) << "absent: nothing to do";
}

// A stand-in for kvreg that records its arguments.
void fakeKvreg(const std::filesystem::path& folder)
{
    const auto script = folder / "kvreg";
    // Each run appends its arguments as one line to the file started in the script's own folder,
    // whatever the working directory is. The stream closes at the end of the statement, so the
    // script is complete before it can be run.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/started\"\n";
    // Without the execute permission the script could not be started as a program.
    chmod(script.c_str(), 0755);
}

std::string started(const std::filesystem::path& folder)
{
    // If kvreg never ran, there is no such file, the read fails and the line stays empty, which is
    // what the rows without a start expect.
    std::ifstream in(folder / "started");
    std::string line;
    std::getline(in, line);
    return line;
}

TEST(DriverRegistrationTest, ImportStartsKvregBesideTheDriver)
{
    struct Row {
        const char* what;
        bool onlyWhenPresent, filePresent, kvregPresent;
        bool expectStarted;
        bool expectFailure;
    };
    // With the check off, kvreg is started even though the file is missing and still gets its
    // path. In the last row kvreg itself is missing, and the failure text is the system's message
    // for ENOENT.
    const Row rows[] = {
        {"file present", true, true, true, true, false},
        {"file missing, checked", true, false, true, false, false},
        {"file missing, not checked", false, false, true, true, false},
        {"no kvreg", false, true, false, false, true},
    };
    kv::testing::TempMachineRoot root;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A folder for each row keeps the started file of one row from satisfying the next.
        const auto folder = root.path() / row.what;
        std::filesystem::create_directories(folder);
        if (row.kvregPresent)
            fakeKvreg(folder);
        if (row.filePresent)
            std::ofstream(folder / "TK_TEST.reg") << "REGEDIT4\n";
        DriverRegistration driver = kDriver;
        driver.onlyWhenFilePresent = row.onlyWhenPresent;
        std::string failure;
        registerDriver(driver, folder, [&](const std::string& text) { failure = text; });
        // Read as soon as registerDriver returns, so kvreg must have finished by then.
        EXPECT_EQ(started(folder), row.expectStarted ? "import " + (folder / "TK_TEST.reg").string() : "");
        EXPECT_EQ(failure, row.expectFailure ? "No such file or directory" : "");
    }
}

TEST(DriverRegistrationTest, ImportWithoutWaitingRunsOn)
{
    kv::testing::TempMachineRoot root;
    const auto folder = root.path() / "driver";
    std::filesystem::create_directories(folder);
    // The built tool is needed here because the test looks for the key that the import writes, not
    // for the arguments.
    std::filesystem::copy_file(kv::testing::buildBinFolder() / "kvreg", folder / "kvreg");
    std::ofstream(folder / "TK_TEST.reg") << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Tessmark\\TK_TEST\\Settings]\n"
                                             "\"ShowPaths\"=\"0\"\n";
    Key software;
    // Software has to exist so that there is an open key to watch, and the watcher is set up
    // before the import can begin.
    ASSERT_EQ(Key::create(Hive::LocalMachine, "Software", software), 0);
    registry::Watcher watcher(software, true);

    DriverRegistration driver = kDriver;
    driver.waitForImport = false;
    bool failed = false;
    registerDriver(driver, folder, [&](const std::string&) { failed = true; });
    EXPECT_FALSE(failed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The presence of the key decides, not the result of the wait, since a change under Software
    // may be a different one. The deadline ends the loop after about 20 seconds if the key never
    // appears.
    while (!exists(Hive::LocalMachine, "Software\\Tessmark\\TK_TEST\\Settings") &&
           std::chrono::steady_clock::now() < deadline)
        watcher.wait(std::chrono::seconds(1));
    EXPECT_TRUE(exists(Hive::LocalMachine, "Software\\Tessmark\\TK_TEST\\Settings"));
}

}  // namespace
}  // namespace kv::drivers
