/*
 * Checks that replacing a file leaves the new content and no temporary file, and that cleaning up
 * removes abandoned temporary files but spares those in use. The leftovers are made by hand under
 * the names that replaceFile would choose.
 */
#include "platform/fs/ReplaceFile.h"

#include "platform/testing/TempMachineRoot.h"

#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace kv::fs {
namespace {

// Includes names that start with a dot, as the temporary files do.
std::set<std::string> names(const std::filesystem::path& folder)
{
    std::set<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        out.insert(entry.path().filename().string());
    return out;
}

TEST(ReplaceFile, ReplacesTheContentWholeAndLeavesNoNewFile)
{
    kv::testing::TempMachineRoot root;
    const auto file = root.path() / "STATE.EXP";
    std::ofstream(file) << "old";
    ASSERT_TRUE(replaceFile(file, "new content", 0600));
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new content");
    EXPECT_EQ(names(root.path()), std::set<std::string>{"STATE.EXP"});
}

// A process killed between making its new file and the rename leaves the new file behind.
TEST(ReplaceFile, LeftoversOfADeadWriterAreRemovedAndAFileInUseStays)
{
    kv::testing::TempMachineRoot root;
    const auto file = root.path() / "STATE.EXP";
    std::ofstream(file) << "kept";
    // The first two fit the pattern of dot, file name, dot and six characters. The next three miss
    // it by a five-character ending, another file's name and no leading dot.
    for (const char* name : {".STATE.EXP.a1B2c3", ".STATE.EXP.zzzzzz", ".STATE.EXP.short", ".OTHER.EXP.a1B2c3",
                             "STATE.EXP.a1B2c3", ".STATE.EXP.inuse1"})
        std::ofstream(root.path() / name) << "x";
    // Another writer is still writing this one.
    const int held = ::open((root.path() / ".STATE.EXP.inuse1").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file, not the process, so this lock holds off the second open
    // inside removeReplaceLeftovers.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    removeReplaceLeftovers(file);
    EXPECT_EQ(names(root.path()), (std::set<std::string>{"STATE.EXP", ".STATE.EXP.short", ".OTHER.EXP.a1B2c3",
                                                         "STATE.EXP.a1B2c3", ".STATE.EXP.inuse1"}));
    ::close(held);
    // Closing released the lock, so the same file now counts as abandoned.
    removeReplaceLeftovers(file);
    EXPECT_EQ(names(root.path()).count(".STATE.EXP.inuse1"), 0u);
    std::ifstream in(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
}

}  // namespace
}  // namespace kv::fs
