// The Kelvane program as a user runs it: installed by kvsetup.sh into a fresh machine
// root, updating the test driver's device through the real control.
#include "app/tests/KelvaneProgram.h"
#include "app/tests/RegisteredCatalog.h"

#include "app/Catalog.h"
#include "app/Product.h"

#include "platform/registry/Registry.h"
#include "platform/threads/NamedLock.h"

namespace {

using namespace kv::app::e2e;

// The rows share one machine root, so each clears the record and sets its own scenario. In this
// table exit code 0 is an update that succeeded, 2 one that failed at the device, and 1 a command
// line or catalog turned down with no image sent.
TEST_F(KelvaneProgram, SingleDeviceOutcomesAndExitCodes)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string scenario;
        int exitCode;
        std::string output;
        // Compared with whether the record equals the whole image, so false also accepts a record
        // that holds only part of it.
        bool imageSent;
    };
    // Rows replace elements by position: 1 is the catalog number, 7 the revision. A change of
    // order here must be carried over to the calls of `with`.
    const std::vector<std::string> device{"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"};
    // Takes the list by value, so `device` itself stays intact for the later rows. The index is
    // not checked and must lie inside the list.
    auto with = [&](std::vector<std::string> args, std::size_t at, std::string value) {
        args[at] = std::move(value);
        return args;
    };
    // In the third row the image goes out whole and the update still fails, because the device
    // then identifies itself with revision 1.1 and not 1.2.
    const Row rows[] = {
        {"updated", device, "", 0, "Flashing TEST-1...Success", true},
        {"update refused", device, "[NVS_Update2#1]\nresult 3\n", 2, "Flashing TEST-1...Fail", false},
        {"device reports another revision", device,
         "[NVS_Identify#2]\nmoreinfo 0 \"1.1\"\nstatus 0x21\nmoreinfocount 10\ndeviceinfo 0 u16 1\n"
         "deviceinfo 1 u16 12\ndeviceinfo 2 u16 54\n",
         2, "Flashing TEST-1...Fail", true},
        {"unknown catalog", with(device, 1, "NOPE-9"), "", 1, "", false},
        {"invalid revision", with(device, 7, "12"), "", 1, "", false},
        {"invalid combination", {"-S", "-F", "batch.ini"}, "", 1, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first row leaves a complete image behind; without the removal the second row, which
        // expects none, would find it.
        std::filesystem::remove(record());
        // Must come before the Program is constructed, as there is no separate start call after
        // which the scenario could still be set.
        useScenario(row.scenario);
        Program program(row.arguments);
        EXPECT_EQ(program.wait(), row.exitCode);
        EXPECT_NE(program.output().find(row.output), std::string::npos) << program.output();
        EXPECT_EQ(readFile(record()) == image, row.imageSent);
    }
    // Silent errors reach the log only.
    EXPECT_NE(log().find("[FAILURE] Catalog number NOPE-9 not found."), std::string::npos) << log();
    EXPECT_NE(log().find("[FAILURE] Invalid Firmware revision."), std::string::npos) << log();
    EXPECT_NE(log().find("[FAILURE] Invalid combination of switches."), std::string::npos) << log();
    EXPECT_NE(log().find("FAILED UPDATE. The target device failed to report the new revision number."),
              std::string::npos)
        << log();
}

// A catalog number of a serial family that the catalog database lacks, while it holds
// others of both families: the message names it, not a revision or path that only the
// catalog's driver could judge, nor an empty database.
TEST_F(KelvaneProgram, ACatalogNumberNotInTheDatabaseIsNamed)
{
    // Registers one catalog for each serial driver, so neither the database nor the family is
    // empty, while MT-A9 and VAN-9 stay unknown. The helper's own assertion leaves only the
    // helper, hence the check around the call.
    for (const auto& [catalog, driver] : {std::pair{"MT-A1", "Nimbrel"}, std::pair{"VAN-1", "TK_Vantor"}})
        ASSERT_NO_FATAL_FAILURE(kv::app::testing::registerCatalog(catalog, driver));
    struct Row {
        const char* catalog;
        std::vector<std::string> arguments;
    };
    const Row rows[] = {
        {"MT-A9", {"-C", "MT-A9", "-P", "2", "1", "-R", "2.1", "-S"}},
        {"VAN-9", {"-C", "VAN-9", "-P", "COM2", "-R", "C/C", "-S"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.catalog);
        // The checks below also demand that some texts are absent, so a message left by the
        // previous row would fail this one.
        std::filesystem::remove(kv::app::programDirectory() / "Kelvane.log");
        Program program(row.arguments);
        EXPECT_EQ(program.wait(), 1);
        const std::string text = log();
        const std::string catalog = row.catalog;
        EXPECT_NE(text.find("[FAILURE] ERROR #2001: Catalog number " + catalog + " not found in catalog database."),
                  std::string::npos)
            << text;
        // A second entry, not part of the first: here the full stop follows "not found" directly,
        // where the numbered error goes on with "in catalog database".
        EXPECT_NE(text.find("[FAILURE] Catalog number " + catalog + " not found."), std::string::npos) << text;
        for (const char* wrong : {"No catalogs found", "Invalid Firmware revision.", "Invalid Device path."})
            EXPECT_EQ(text.find(wrong), std::string::npos) << wrong << "\n" << text;
    }
    // Without -S the console shows it in red before the key wait.
    Program shown({"-C", "VAN-9", "-P", "COM2", "-R", "C/C"});
    ASSERT_TRUE(shown.waitForOutput("Press any key to exit..."));
    EXPECT_NE(shown.output().find("Catalog number VAN-9 not found."), std::string::npos) << shown.output();
    shown.press();
    EXPECT_EQ(shown.wait(), 1);
}

// A script that cannot be read: besides the general lines, the log holds the control's own
// error text, which names the file and what is wrong with it.
TEST_F(KelvaneProgram, AScriptThatCannotBeReadIsLoggedWithTheControlsError)
{
    // The folders are vendor, product type and product code as four hexadecimal digits: 1, 12 and
    // 54 give 0001, 000C and 0036.
    const auto folder = kv::app::programDirectory() / "0001" / "000C" / "0036";
    const std::string script = folder / "fw12.nvs";
    const std::string data = folder / "fw12.bin";
    // Read before the loop, because every row overwrites the script and the first two need its
    // original text.
    const std::string scriptText = readFile(script);
    struct Row {
        const char* name;
        std::string scriptText;
        std::string dataText;  // none: no data file
        std::vector<std::string> logged;
    };
    // Each row spoils one thing: no data file, one of 5 bytes that contradicts the script's
    // FileSize, or a script without content beside a whole image. The expected error names the
    // script as its file except in the first row, where it names the data file.
    const Row rows[] = {
        {"the data file is missing", scriptText, "", {"Error #1905: Could not open data file.\r\n  File: " + data}},
        {"the data file has another size", scriptText, "SHORT",
         {"Error #1904: FileSize item in section [Update1] of script file does not match actual file size of "
          "DataFileName '" + data + "'.\r\n  File: " + script}},
        {"an empty script", "", image,
         {"Error #1901: Could not find item 'NewRevision' in section [Device] of script file.\r\n  File: " + script}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(kv::app::programDirectory() / "Kelvane.log");
        // The temporary stream truncates the old script and closes at the end of the statement, so
        // the text is on file before the program starts.
        std::ofstream(script) << row.scriptText;
        std::filesystem::remove(data);
        if (!row.dataText.empty())
            std::ofstream(data) << row.dataText;
        Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"});
        EXPECT_EQ(program.wait(), 2);
        const std::string text = log();
        // These general lines are expected in every row, ahead of the row's own; the order in
        // which the log holds them is not checked.
        std::vector<std::string> lines{std::string(kv::app::kDirectoryError), "Could not load catalog Revisions"};
        lines.insert(lines.end(), row.logged.begin(), row.logged.end());
        for (const std::string& line : lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

// A catalog of another driver than ZMT gets the path as written: its driver reads it.
TEST_F(KelvaneProgram, ACatalogOfAnotherDriverGetsThePathAsWritten)
{
    struct Row {
        std::vector<std::string> path;
        std::string route;
    };
    // Separate arguments after -P arrive joined by a space, so "2" and "2" become "2 2", while a
    // path written with commas keeps them.
    const Row rows[] = {
        {{"2", "2"}, "2 2"},
        {{"COM2"}, "COM2"},
        {{"127.0.0.2"}, "127.0.0.2"},
        {{"DRV1,1,10.0.0.1"}, "DRV1,1,10.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.route);
        std::filesystem::remove(trace());
        // -P stands last so that a path of one or more arguments can simply be appended.
        std::vector<std::string> arguments{"-C", "TEST-1", "-R", "1.2", "-S", "-P"};
        arguments.insert(arguments.end(), row.path.begin(), row.path.end());
        Program program(arguments);
        EXPECT_EQ(program.wait(), 0) << program.output();
        // The quotation marks belong to the text searched for, so a longer route that merely
        // contains the expected one does not match.
        EXPECT_NE(readFile(trace()).find("route=\"" + row.route + "\""), std::string::npos) << readFile(trace());
    }
}

TEST(KelvaneProgramInstallation, WithoutTheRegisteredControlTheProgramDoesNotStart)
{
    // A plain TEST without the fixture: this root is fresh and kvsetup.sh has not run in it, so no
    // control is registered.
    kv::testing::TempMachineRoot root;
    Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"});
    EXPECT_EQ(program.wait(), 1);
    EXPECT_NE(program.output().find("The installation seems to be incorrect."), std::string::npos)
        << program.output();
}

TEST_F(KelvaneProgram, UsageWaitsForAKeyAndEndsWell)
{
    Program program({"-?"});
    ASSERT_TRUE(program.waitForOutput("Press any key to exit..."));
    EXPECT_NE(program.output().find("Usage 3: Kelvane.exe -?"), std::string::npos) << program.output();
    program.press();
    EXPECT_EQ(program.wait(), 0);
}

TEST_F(KelvaneProgram, ASecondInstanceEndsAtOnceWithoutOutput)
{
    // The test itself plays the first instance by holding the lock of that name until it ends,
    // well past the program's exit.
    kv::threads::NamedLock running("Kelvane");
    ASSERT_TRUE(running.tryLock());
    Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"});
    EXPECT_EQ(program.wait(), 1);
    EXPECT_EQ(program.output(), "");
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// Standard input stays open and unwritten: a key wait would never end.
TEST_F(KelvaneProgram, SilentModeNeverWaitsForAKey)
{
    // A complete command, a path cut down to its driver name, and -C with no catalog number. Only
    // the ending matters here, so the exit codes are left open.
    const std::vector<std::vector<std::string>> runs{
        {"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2", "-S"},
        {"-C", "TEST-1", "-P", "DRV1", "-R", "1.2", "-S"},
        {"-C", "-S"},
    };
    for (const auto& arguments : runs) {
        Program program(arguments);
        // -1 stands for a program that did not end by itself. The argument count (9, 7 or 2) tells
        // which run failed.
        EXPECT_NE(program.wait(), -1) << arguments.size();
        EXPECT_EQ(program.output().find("Press any key"), std::string::npos) << program.output();
    }
    // Here silence comes from SilentMode=1 in the batch file, with no -S on the command line, and
    // the batch has no devices.
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=1\nMultiFlash=0\nAbortOnFail=0\n", 0);
    Program empty({"-F", "batch.ini"});
    EXPECT_EQ(empty.wait(), 0);
}

TEST_F(KelvaneProgram, WithoutSilentModeTheEndWaitsForAKey)
{
    Program program({"-C", "TEST-1", "-P", "DRV1", "1", "10.0.0.1", "-R", "1.2"});
    ASSERT_TRUE(program.waitForOutput("Press any key to exit..."));
    program.press();
    EXPECT_EQ(program.wait(), 0);
    // Read after wait(), when the program has ended and can add nothing more to the record.
    EXPECT_EQ(readFile(record()), image);
}

}  // namespace
