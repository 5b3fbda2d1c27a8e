/*
 * Checks how an argument list turns into a mode and its fields, using one table of argument lists
 * with the complete expected result for each. Further tests cover the switch recogniser that
 * decides where a value list ends, the size of the usage text, and the registry value that turns
 * internal mode on. The parser tests need no setup, while the internal mode test works in a
 * temporary machine root.
 */
#include "app/CommandLine.h"
#include "app/Product.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kv::app::CommandLine;
using kv::app::parseCommandLine;
using Mode = CommandLine::Mode;

// Expected result of one parse. Rows that end as Invalid still list the fields filled before the
// parser gave up, so partial results are checked as well.
struct GrammarCase {
    std::vector<std::string> args;
    Mode mode;
    std::string catalog;
    std::string path;
    std::string revision;
    std::string scriptFile;
    bool skip;
    bool silent;
};

// Values after -P are joined with a blank after each one, so "1", "2", "3" gives "1 2 3 " with a
// trailing blank, and a second -P appends while a second -C replaces. What follows a switch is its
// value unless IsSwitch knows it: -C then -S leaves the catalog empty, but -C then -F takes "-F"
// as the catalog. -F as the first argument selects a script file and tolerates nothing after its
// name.
const GrammarCase kGrammar[] = {
    {{}, Mode::Wizard, "", "", "", "", false, false},
    {{"-?"}, Mode::Usage, "", "", "", "", false, false},
    {{"-?", "-S"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-C", "X", "-?"}, Mode::Invalid, "X", "", "", "", false, false},
    {{"-C", "X", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2"}, Mode::SingleDevice, "X", "DRV1 1 10.0.0.1 ", "1.2", "", false, false},
    {{"-c", "X", "--P", "A", "-Path", "-R", "1.2", "-K", "-S"}, Mode::SingleDevice, "X", "A -Path ", "1.2", "", true, true},
    {{"-Catalog", "Y"}, Mode::SingleDevice, "Y", "", "", "", false, false},
    {{"-C"}, Mode::SingleDevice, "", "", "", "", false, false},
    {{"-C", "-S"}, Mode::SingleDevice, "", "", "", "", false, true},
    {{"-C", "A", "-C", "B"}, Mode::SingleDevice, "B", "", "", "", false, false},
    {{"-C", "-F"}, Mode::SingleDevice, "-F", "", "", "", false, false},
    {{"-P", "1", "2", "3", "-S"}, Mode::SingleDevice, "", "1 2 3 ", "", "", false, true},
    {{"-P", "A", "-F", "b.ini"}, Mode::SingleDevice, "", "A -F b.ini ", "", "", false, false},
    {{"-P", "A", "-T"}, Mode::Invalid, "", "A ", "", "", false, false},
    {{"-P", "A", "-p"}, Mode::Invalid, "", "A ", "", "", false, false},
    {{"-P", "A", "-S", "-P", "B"}, Mode::SingleDevice, "", "A B ", "", "", false, true},
    {{"-F", "batch.ini"}, Mode::ScriptFile, "", "", "", "batch.ini", false, false},
    {{"-F"}, Mode::ScriptFile, "", "", "", "", false, false},
    {{"-F", "-S"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-F", "name", "-S"}, Mode::Invalid, "", "", "", "name", false, false},
    {{"-S", "-F", "name"}, Mode::Invalid, "", "", "", "", false, true},
    {{"-F", "a", "-C", "X"}, Mode::Invalid, "", "", "", "a", false, false},
    {{"X"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-C", "X", "Y"}, Mode::Invalid, "X", "", "", "", false, false},
    {{"--"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-T"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-Q"}, Mode::Invalid, "", "", "", "", false, false},
    {{"-C", "X", "-T"}, Mode::Invalid, "X", "", "", "", false, false},
    {{""}, Mode::Invalid, "", "", "", "", false, false},
};

TEST(CommandLineGrammar, GivesTheOutcomeOfEveryRow)
{
    for (const GrammarCase& c : kGrammar) {
        // The brackets keep an empty argument visible in a failure message: {""} prints as []
        // while no arguments print nothing.
        std::string args;
        for (const auto& a : c.args)
            args += "[" + a + "]";
        SCOPED_TRACE(args);
        const CommandLine line = parseCommandLine(c.args);
        EXPECT_EQ(line.mode, c.mode);
        EXPECT_EQ(line.catalog, c.catalog);
        EXPECT_EQ(line.path, c.path);
        EXPECT_EQ(line.revision, c.revision);
        EXPECT_EQ(line.scriptFile, c.scriptFile);
        EXPECT_EQ(line.skipWhenCurrent, c.skip);
        EXPECT_EQ(line.silent, c.silent);
    }
}

// Stricter than the parser's own reading of options: "--P" and "-Catalog" work as options in the
// table above, yet "--C" and "-Catalog" are not switches here. That is why "-Path" can stand
// inside a -P list without ending it.
TEST(CommandLineGrammar, IsSwitchKnowsSevenSwitchesButNotF)
{
    for (const char* s : {"-S", "-s", "-K", "-c", "-R", "-p", "-T", "-?"})
        EXPECT_TRUE(kv::app::IsSwitch(s)) << s;
    for (const char* s : {"-F", "-f", "--C", "-Catalog", "C", ""})
        EXPECT_FALSE(kv::app::IsSwitch(s)) << s;
}

TEST(CommandLineGrammar, UsageFillsFifteenLinesAndSixteenRows)
{
    // The last line has no newline, hence the added one. The sixteenth row stays blank below the
    // text.
    EXPECT_EQ(std::count(kv::app::kUsageText.begin(), kv::app::kUsageText.end(), '\n') + 1, 15);
    EXPECT_EQ(kv::app::kUsageRows, 16);
}

TEST(InternalMode, OnlyTheTextOneTurnsItOn)
{
    using namespace kv::registry;
    kv::testing::TempMachineRoot root;
    // The key does not exist yet, which must count as off.
    EXPECT_FALSE(kv::app::IsInternalMode());
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, kv::app::kCurrentVersionKey, key), ERROR_SUCCESS);
    struct Row {
        const char* value;
        bool internal;
    };
    // The match is on the exact text, so even "1 " with a trailing blank leaves the mode off.
    for (const Row& row : {Row{"1", true}, Row{"0", false}, Row{"1 ", false}, Row{"", false}}) {
        key.setString("InternalMode", row.value);
        EXPECT_EQ(kv::app::IsInternalMode(), row.internal) << "'" << row.value << "'";
    }
    // Replaces the text by a number; a DWORD of 1 does not count as the text "1".
    key.setDword("InternalMode", 1);
    EXPECT_FALSE(kv::app::IsInternalMode());
}

}  // namespace
