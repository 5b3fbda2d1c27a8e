/*
 * Checks path splitting, lookup without case, creation times and the known folders against real
 * files. Tests that touch the disk work in a TempMachineRoot, so that they do not depend on the
 * user's own machine root. Splitting and lookup run from tables of cases, and each expectation
 * prints the case it failed on.
 */
#include "platform/fs/Fs.h"

#include "platform/testing/TempMachineRoot.h"

#include <fstream>
#include <gtest/gtest.h>
#include <set>

namespace kv::fs {
namespace {

using namespace std::chrono_literals;

struct SplitCase {
    std::string path;
    std::string folder;
    std::string name;
};

// Copies each byte to one UTF-16 unit, which is right for ASCII alone; the split cases must stay
// ASCII.
std::u16string widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(SplitAtLastSeparator, SplitsAtSlashOrBackslashInBothWidths)
{
    const SplitCase cases[] = {
        {"C:\\Program Files\\Kelvane\\TK_ZMT.DLL", "C:\\Program Files\\Kelvane", "TK_ZMT.DLL"},
        {"/opt/kelvane/bin/TK_ZMT.so", "/opt/kelvane/bin", "TK_ZMT.so"},
        {"a/b\\c", "a/b", "c"},
        {"a\\b/c", "a\\b", "c"},
        {"folder\\", "folder", ""},
        {"/root", "", "root"},
        {"\\\\server\\share", "\\\\server", "share"},
        {"noseparator.dll", "", "noseparator.dll"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitAtLastSeparator(c.path), std::pair(c.folder, c.name)) << c.path;
        EXPECT_EQ(folderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(fileNamePart(c.path), c.name) << c.path;
        EXPECT_EQ(splitAtLastSeparator(widen(c.path)), std::pair(widen(c.folder), widen(c.name))) << c.path;
        // Positions can be compared across widths because ASCII takes one unit per character in
        // both: "a/b\c" splits at 3 either way.
        EXPECT_EQ(lastSeparator(widen(c.path)), lastSeparator(c.path)) << c.path;
    }
}

class FindFileNoCase : public ::testing::Test {
protected:
    FindFileNoCase()
    {
        // "both.txt" and "BOTH.txt" differ in case alone, so the fixture needs a case-sensitive
        // file system to hold both.
        for (const char* name : {"KvDynTest.so", "both.txt", "BOTH.txt", "Mixed.TXT"})
            std::ofstream(root_.path() / name) << name;
        std::filesystem::create_directory(root_.path() / "Sub");
    }

    std::filesystem::path folder() const { return root_.path(); }

private:
    kv::testing::TempMachineRoot root_;
};

struct LookupCase {
    const char* name;
    const char* found;  // null: nothing found
};

TEST_F(FindFileNoCase, PrefersTheExactNameThenMatchesWithoutCase)
{
    // "both.txt" and "BOTH.txt" must each find themselves, while "Both.Txt" has no exact match and
    // takes the first in byte order. "sub" shows that folders are found as well as files. The last
    // case is refused for its '/', before the disk is looked at.
    const LookupCase cases[] = {
        {"KvDynTest.so", "KvDynTest.so"},
        {"KVDYNTEST.SO", "KvDynTest.so"},
        {"mixed.txt", "Mixed.TXT"},
        {"both.txt", "both.txt"},
        {"BOTH.txt", "BOTH.txt"},
        {"Both.Txt", "BOTH.txt"},
        {"sub", "Sub"},
        {"missing.txt", nullptr},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"sub/../KvDynTest.so", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = findFileNoCase(folder(), c.name);
        if (c.found)
            EXPECT_EQ(found, folder() / c.found) << c.name;
        else
            EXPECT_EQ(found, std::nullopt) << c.name;
    }
    // A missing folder must give an empty result, not an exception.
    EXPECT_EQ(findFileNoCase(folder() / "nosuchfolder", "KvDynTest.so"), std::nullopt);
}

TEST(CreationTime, IsWhenTheFileWasMadeNotWhenItWasLastWritten)
{
    kv::testing::TempMachineRoot root;
    const auto file = root.path() / "made.txt";
    const auto before = std::chrono::system_clock::now();
    std::ofstream(file) << "x";
    const auto after = std::chrono::system_clock::now();
    // Moves the last write two hours ahead, so a result taken from it would break the upper limit
    // of one second past `after`. Where no birth time is recorded, the status change is the
    // earlier time and still fits.
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() + 2h);

    const auto created = creationTime(file);
    ASSERT_TRUE(created);
    // File systems stamp with a coarse clock that may lag the system clock a little.
    EXPECT_GE(*created, before - 1s);
    EXPECT_LE(*created, after + 1s);

    EXPECT_EQ(creationTime(root.path() / "missing.txt"), std::nullopt);
}

TEST(KnownFolder, AreDistinctFoldersInsideTheMachineRoot)
{
    kv::testing::TempMachineRoot root;
    EXPECT_EQ(machineRoot(), root.path());
    std::set<std::filesystem::path> seen;
    for (KnownFolder kf : {KnownFolder::ProgramFiles, KnownFolder::CommonFiles, KnownFolder::CommonDocuments,
                           KnownFolder::ProgramData}) {
        const auto folder = knownFolder(kf);
        EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;
        const auto inside = folder.lexically_relative(root.path());
        // The relative path is empty or starts with ".." for a folder outside the root, and is "."
        // for the root itself.
        EXPECT_FALSE(inside.empty() || *inside.begin() == ".." || inside == ".") << folder;
        // insert reports false for a path already seen, which is how two kinds sharing a folder
        // would show.
        EXPECT_TRUE(seen.insert(folder).second) << folder;
    }
}

}  // namespace
}  // namespace kv::fs
