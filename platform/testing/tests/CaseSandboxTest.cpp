// Every case of every test program runs in its own temporary folder, set up by the test
// main before the case's fixture exists: these cases make no root of their own.
#include "platform/testing/CaseSandbox.h"
#include "platform/testing/FreshProcess.h"

#include "platform/fs/Fs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

namespace kv::testing {
namespace {

std::filesystem::path variable(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
}

bool inside(const std::filesystem::path& path, const std::filesystem::path& folder)
{
    const auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The case's folder: the parent of its machine root.
std::filesystem::path caseFolder() { return variable("KELVANE_ROOT").parent_path(); }

// A fixture that forgets its root, as an ordinary test's might.
class WithoutItsOwnRoot : public ::testing::Test {
protected:
    WithoutItsOwnRoot() : folderAtConstruction_(caseFolder()) {}

    const std::filesystem::path folderAtConstruction_;
};

TEST_F(WithoutItsOwnRoot, LandsInATemporaryFolderBeforeItsFixtureIsMade)
{
    const std::filesystem::path folder = caseFolder();
    EXPECT_EQ(folderAtConstruction_, folder);
    EXPECT_EQ(folder.filename().string().rfind("kvcase-", 0), 0u) << folder;
    EXPECT_TRUE(inside(kv::fs::machineRoot(), folder)) << kv::fs::machineRoot();
    for (const std::string& name : CaseSandbox::variables())
        EXPECT_TRUE(inside(variable(name), folder)) << name << "=" << variable(name);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        EXPECT_FALSE(inside(kv::fs::machineRoot(), pw->pw_dir)) << "the user's home " << pw->pw_dir;
    }
}

// Each case leaves a file in its machine root and checks that the folder of the case that
// ran before it in this process is gone: run whole, in any order, no case sees another's.
void checkNothingLeftByTheCaseBefore()
{
    static std::optional<std::filesystem::path> previous;
    const std::filesystem::path root = kv::fs::machineRoot();
    EXPECT_FALSE(std::filesystem::exists(root / "left.txt"));
    if (previous) {
        EXPECT_NE(*previous, root);
        EXPECT_FALSE(std::filesystem::exists(*previous)) << *previous;
    }
    std::ofstream(root / "left.txt") << "x";
    previous = root;
}

TEST(CaseSandboxPerCase, First) { checkNothingLeftByTheCaseBefore(); }
TEST(CaseSandboxPerCase, Second) { checkNothingLeftByTheCaseBefore(); }
TEST(CaseSandboxPerCase, Third) { checkNothingLeftByTheCaseBefore(); }

TEST(CaseSandbox, NestedSandboxRestoresTheVariablesAndRemovesItsFolder)
{
    const std::filesystem::path outer = variable("HOME");
    std::filesystem::path inner;
    {
        CaseSandbox sandbox;
        inner = sandbox.path();
        EXPECT_TRUE(inside(variable("HOME"), inner));
        EXPECT_TRUE(std::filesystem::is_directory(variable("XDG_CONFIG_HOME")));
        EXPECT_EQ(std::filesystem::status(variable("XDG_RUNTIME_DIR")).permissions(),
                  std::filesystem::perms::owner_all);
    }
    EXPECT_EQ(variable("HOME"), outer);
    EXPECT_FALSE(std::filesystem::exists(inner));
}

int casesStarted = 0;  // in this process

TEST(FreshProcess, RunsTheCaseAloneInANewProcess)
{
    ++casesStarted;
    if (!std::getenv("KV_FRESH_PROCESS_CASE"))
        setenv("KV_TEST_PARENT", std::to_string(getpid()).c_str(), 1);
    if (!inFreshProcess()) {
        unsetenv("KV_TEST_PARENT");
        return;
    }
    EXPECT_EQ(casesStarted, 1);
    EXPECT_EQ(std::to_string(getppid()), variable("KV_TEST_PARENT").string());
}

TEST(FreshProcess, AFailureThereFailsTheCaseHere)
{
    if (std::getenv("KV_FRESH_PROCESS_CASE")) {
        ADD_FAILURE() << "failed on purpose";
        return;
    }
    EXPECT_NONFATAL_FAILURE(inFreshProcess(), "failed on purpose");
}

}  // namespace
}  // namespace kv::testing
