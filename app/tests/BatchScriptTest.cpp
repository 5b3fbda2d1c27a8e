/*
 * Checks how revisions, device paths and batch scripts are judged, mostly through tables of inputs
 * and expected results. The free functions that validate a revision, build a route and compare two
 * routes come first, then the variants whose answer depends on the driver a catalog is registered
 * with. The script tests write an ini text to a temporary file, read it back and compare the
 * options, devices, message and device number. Their expected paths are finished routes, so the
 * reader's results rest on the same path rules as the earlier tables.
 */
#include "app/BatchScript.h"
#include "app/Product.h"
#include "app/tests/RegisteredCatalog.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kv::app::BatchScript;

TEST(Revision, ValidRevisionsHaveOneOrTwoDotsAndAValueOfAtLeastOne)
{
    // The rows fit a reading in which the dots are dropped and the rest is taken as one C-style
    // number that must be at least 1. So "0.1" gives 01 and passes, "0.0" gives 0 and fails,
    // "0x1.2" gives 0x12 and passes, and "0.8" gives 08, which is no octal number. "9999999999.9"
    // is too large for 32 bits.
    const std::pair<const char*, bool> rows[] = {
        {"1.2", true},   {"1.2.3", true}, {"10.1.5", true}, {"01.2", true},   {"0.1", true},
        {"12", false},   {"1.", false},   {".1.2", false},   {"0.0", false},   {"1.2.3.4", false},
        {"..", false},   {"", false},     {"a.b", false},   {"0x1.2", true},  {"0.8", false},
        {"-1.2", false}, {"9999999999.9", false}, {"1.2x", false},
    };
    for (const auto& [text, valid] : rows)
        EXPECT_EQ(kv::app::IsValidRevision(text), valid) << text;
}

TEST(DevicePath, RoutesReplaceTheAddressAndCommas)
{
    struct Row {
        const char* path;
        const char* route;  // null: invalid
    };
    const Row rows[] = {
        {"DRV1 1 10.0.0.1 ", "Conduvo API!DRV1 1 16 8 49 48 46 48 46 48 46 49 "},
        {"DRV1 1 10.0.0.1", "Conduvo API!DRV1 1 16 8 49 48 46 48 46 48 46 49"},
        {"DRV1,1,192.168.1.5", "Conduvo API!DRV1 1 16 11 49 57 50 46 49 54 56 46 49 46 53 0"},
        {"AB_ETH-1 1 2", "Conduvo API!AB_ETH-1 1 2"},
        {"DRV1 0x0A.0.0.1", "Conduvo API!DRV1 16 10 48 120 48 65 46 48 46 48 46 49"},
        {"DRV1 1 0x0A.0.0.1", nullptr},  // "10x0A001" is no number
        {"DRV1", nullptr},
        {"DRV1 0", nullptr},
        {"DRV1 ", nullptr},
        {"DRV1 1 x", nullptr},
        {"DRV1 1 10.0.0", nullptr},
        {"DRV1 1 10.0.0.256", nullptr},
        {"DRV1 1 10..0.1", nullptr},
        {"DRV1 1 0010.0000.0000.0001", nullptr},  // 16 characters
        {"DRV1 1 010.000.000.001", "Conduvo API!DRV1 1 16 15 48 49 48 46 48 48 48 46 48 48 48 46 48 48 49 0"},
        {"DRV1\t1\t10.0.0.1", nullptr},  // tabs are no separators of the numbers
    };
    for (const Row& row : rows) {
        // The preset text makes a valid row fail if the route is never written. For an invalid row
        // the content of the route is left open.
        std::string route = "unchanged";
        const bool valid = kv::app::ParseDevicePath(row.path, route);
        EXPECT_EQ(valid, row.route != nullptr) << row.path;
        if (row.route) {
            EXPECT_EQ(route, row.route) << row.path;
        }
    }
}

TEST(DevicePath, TwoSpellingsOfOneRouteAreOneDevice)
{
    const std::string route = "Conduvo API!BUS-X 1 1";
    // Case, the kind and number of separators, and leading zeros of decimal numbers make no
    // difference, so "1 01" equals "1 1". The separators still divide numbers: "11" is not "1 1".
    // "0x1" is not converted, so it differs from 1.
    const std::pair<const char*, bool> rows[] = {
        {"Conduvo API!BUS-X 1 1", true},
        {"Conduvo API!BUS-X  1  1", true},     // "BUS-X, 1, 1"
        {"Conduvo API!BUS-X 1 01", true},
        {"Conduvo API!bus-x 1 1 ", true},
        {"Conduvo API!BUS-X\t1,1", true},
        {"Conduvo API!BUS-X 1 2", false},
        {"Conduvo API!BUS-X 1 1 0", false},
        {"Conduvo API!BUS-X 11", false},
        {"Conduvo API!BUS-Y 1 1", false},
        {"Conduvo API!BUS-X 1 0x1", false},  // no decimal number
    };
    for (const auto& [other, same] : rows) {
        // Both argument orders are checked because the comparison has to be symmetric.
        EXPECT_EQ(kv::app::SameDevice(route, other), same) << other;
        EXPECT_EQ(kv::app::SameDevice(other, route), same) << other;
    }
    EXPECT_TRUE(kv::app::SameDevice("COM2", "com2"));
    EXPECT_TRUE(kv::app::SameDevice("2 0", "2 000"));
    // Leading zeros are ignored in whole decimal numbers, as in "000" above, but not inside a
    // dotted address.
    EXPECT_FALSE(kv::app::SameDevice("127.0.0.2", "127.0.0.02"));
}

// Only the ZMT driver's catalogs (and catalogs that cannot be read) take the ZMT route rule.
TEST(DevicePath, OtherDriversGetThePathAsWritten)
{
    kv::testing::TempMachineRoot root;
    for (const auto& [catalog, driver] : {std::pair{"ZMT-1", "TK_ZMT"}, std::pair{"SIM-1", "TK_TEST"}})
        ASSERT_NO_FATAL_FAILURE(kv::app::testing::registerCatalog(catalog, driver));
    // NOPE-9 is deliberately left unregistered, to stand for a catalog that cannot be read.
    struct Row {
        const char* catalog;
        const char* path;
        const char* route;  // null: invalid
    };
    // With the ZMT rule "COM2" is refused, since no number follows the name. For SIM-1 the same
    // text passes: outer blanks are trimmed, inner commas and addresses stay as written, and a
    // path of nothing but blanks and tabs is invalid.
    const Row rows[] = {
        {"ZMT-1", "DRV1 1 10.0.0.1 ", "Conduvo API!DRV1 1 16 8 49 48 46 48 46 48 46 49 "},
        {"ZMT-1", "COM2", nullptr},
        {"NOPE-9", "DRV1,1", "Conduvo API!DRV1 1"},
        {"NOPE-9", "COM2", nullptr},
        {"SIM-1", "COM2 ", "COM2"},
        {"SIM-1", " 2 2 ", "2 2"},
        {"SIM-1", "127.0.0.2", "127.0.0.2"},
        {"SIM-1", "DRV1,1,10.0.0.1", "DRV1,1,10.0.0.1"},
        {"SIM-1", " \t ", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.catalog) + " " + row.path);
        std::string route = "unchanged";
        EXPECT_EQ(kv::app::DeviceRoute(row.catalog, row.path, route), row.route != nullptr);
        if (row.route) {
            EXPECT_EQ(route, row.route);
        }
    }
}

TEST(DeviceRevision, VantorCatalogsTakeTheirLetterRevisions)
{
    kv::testing::TempMachineRoot root;
    for (const auto& [catalog, driver] : {std::pair{"ZMT-1", "TK_ZMT"}, std::pair{"VAN-1", "TK_Vantor"}})
        ASSERT_NO_FATAL_FAILURE(kv::app::testing::registerCatalog(catalog, driver));
    struct Row {
        const char* catalog;
        const char* revision;
        bool valid;
    };
    // The letter form "C/B" depends on the registered driver, so it fails for ZMT-1 and for the
    // unregistered NOPE-9. VAN-1 takes letters as well as dotted numbers, but not a blank
    // revision.
    const Row rows[] = {
        {"ZMT-1", "2.1", true}, {"ZMT-1", "C/B", false}, {"NOPE-9", "C/B", false}, {"NOPE-9", "1.2", true},
        {"VAN-1", "C/B.3", true}, {"VAN-1", "1.2", true}, {"VAN-1", " \t", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(kv::app::DeviceRevisionValid(row.catalog, row.revision), row.valid)
            << row.catalog << " " << row.revision;
}

class BatchScriptTest : public ::testing::Test {
protected:
    struct Outcome {
        bool read;
        std::string message;
        int deviceNumber;
        BatchScript script;
    };
    // Returns the script even when reading fails, so that tests can look at what was read before
    // the error.
    Outcome read(const std::string& text)
    {
        const auto path = root.path() / "batch.ini";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read. Each call overwrites the previous text.
        std::ofstream(path) << text;
        Outcome o;
        o.read = kv::app::ReadScriptFile(path, o.script, o.message, o.deviceNumber);
        return o;
    }

    kv::testing::TempMachineRoot root;
};

// Ends inside the [FlashScript] section and without NumberDevices, so a test appends that key
// first and then its device sections.
const std::string kHeader =
    "[FlashScript]\nSkipOnFirmwareMatch=1\nSilentMode=0\nMultiFlash=1\nAbortOnFail=0\n";

TEST_F(BatchScriptTest, ReadsOptionsAndDevices)
{
    // Neither A nor B is registered here. Reading still succeeds because both revisions and paths
    // satisfy the general rules.
    const auto o = read(kHeader + "NumberDevices=2\n[Device1]\nCatalog=A\nRevision=1.2\nPath=DRV1 1 10.0.0.1\n"
                                  "[Device2]\nCatalog=B\nRevision=2.1.1\nPath=DRV2,3\n");
    ASSERT_TRUE(o.read) << o.message;
    EXPECT_TRUE(o.script.skipOnFirmwareMatch);
    EXPECT_FALSE(o.script.silent);
    EXPECT_TRUE(o.script.multiFlash);
    EXPECT_FALSE(o.script.abortOnFail);
    ASSERT_EQ(o.script.devices.size(), 2u);
    EXPECT_EQ(o.script.devices[0].catalog, "A");
    EXPECT_EQ(o.script.devices[0].path, "Conduvo API!DRV1 1 16 8 49 48 46 48 46 48 46 49");
    EXPECT_EQ(o.script.devices[0].deviceNumber, 1);
    EXPECT_EQ(o.script.devices[1].revision, "2.1.1");
    EXPECT_EQ(o.script.devices[1].path, "Conduvo API!DRV2 3");
    EXPECT_EQ(o.script.devices[1].deviceNumber, 2);
}

TEST_F(BatchScriptTest, ErrorsNameTheKeyAndTheSection)
{
    // Registered so that these rows fail on the key under test and not on an unknown catalog.
    for (const char* catalog : {"A", "B", "C"})
        kv::app::testing::registerCatalog(catalog, "TK_ZMT");
    kv::app::testing::registerCatalog("VAN-1", "TK_Vantor");
    struct Row {
        std::string text;
        std::string message;
        int deviceNumber;
        size_t devicesRead;
    };
    const std::string device1 = "[Device1]\nCatalog=A\nRevision=1.2\nPath=DRV1 1\n";
    const std::string device2 = "[Device2]\nCatalog=B\nRevision=1.2\nPath=DRV1 2\n";
    // Device number 0 means the error lies in [FlashScript]; otherwise it is the number of the
    // failing section. The last column counts the devices completed before it: with a bad path in
    // [Device3] the number is 3 and two devices remain. Reading stops at the first error, so a
    // blank SkipOnFirmwareMatch is reported although later keys are missing too. In the last row
    // VAN-1 accepts "C/C", which lets the check get as far as the blank path.
    const Row rows[] = {
        {"[FlashScript]\nSkipOnFirmwareMatch=0\nSilentMode=1\nAbortOnFail=0\nNumberDevices=1\n",
         "'MultiFlash' is missing.", 0, 0},
        {"[FlashScript]\nSkipOnFirmwareMatch=\n", "'SkipOnFirmwareMatch' is blank.", 0, 0},
        {"[FlashScript]\nSkipOnFirmwareMatch=2\n", "'SkipOnFirmwareMatch' is invalid.", 0, 0},
        {"[FlashScript]\nSkipOnFirmwareMatch=1x\n", "'SkipOnFirmwareMatch' is invalid.", 0, 0},
        {kHeader, "'NumberDevices' is missing.", 0, 0},
        {kHeader + "NumberDevices=two\n", "'NumberDevices' is invalid.", 0, 0},
        {kHeader + "NumberDevices=1\n", "'Catalog' is missing.", 1, 0},
        {kHeader + "NumberDevices=1\n[Device1]\nCatalog=\n", "'Catalog' is blank.", 1, 0},
        {kHeader + "NumberDevices=1\n[Device1]\nCatalog=A\nRevision=12\nPath=DRV1 1\n", "'Revision' is invalid.", 1, 0},
        {kHeader + "NumberDevices=3\n" + device1 + device2 + "[Device3]\nCatalog=C\nRevision=1.2\nPath=DRV1 1 10.0.0\n",
         "'Path' is invalid.", 3, 2},
        {kHeader + "NumberDevices=2\n" + device1 + "[Device2]\nCatalog=B\nRevision=1.2\n", "'Path' is missing.", 2, 1},
        // A catalog number that the database lacks, with a revision or path that only its
        // driver could judge: the catalog is named.
        {kHeader + "NumberDevices=2\n" + device1 + "[Device2]\nCatalog=VAN-9\nRevision=C/C\nPath=COM2\n",
         "Catalog number VAN-9 not found.", 2, 1},
        {kHeader + "NumberDevices=1\n[Device1]\nCatalog=MT-A9\nRevision=2.1\nPath=COM2\n",
         "Catalog number MT-A9 not found.", 1, 0},
        {kHeader + "NumberDevices=1\n[Device1]\nCatalog=VAN-1\nRevision=C/C\nPath= \n", "'Path' is blank.", 1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto o = read(row.text);
        EXPECT_FALSE(o.read);
        EXPECT_EQ(o.message, row.message);
        EXPECT_EQ(o.deviceNumber, row.deviceNumber);
        EXPECT_EQ(o.script.devices.size(), row.devicesRead);
    }
}

TEST_F(BatchScriptTest, TheSilentFlagReadBeforeAnErrorStays)
{
    // MultiFlash is missing, so reading fails just after SilentMode. The flag must already be
    // stored in the script by then.
    const auto o = read("[FlashScript]\nSkipOnFirmwareMatch=0\nSilentMode=1\n");
    EXPECT_FALSE(o.read);
    EXPECT_TRUE(o.script.silent);
}

TEST_F(BatchScriptTest, ZeroOrNegativeCountsReadNoSection)
{
    // As signed 32-bit values the last two are -2147483648 and -1. The text holds no [Device1], so
    // trying to read even one section would fail with a missing Catalog, as in the error table.
    for (const char* count : {"0", "0x80000000", "4294967295"}) {
        const auto o = read(kHeader + "NumberDevices=" + count + "\n");
        EXPECT_TRUE(o.read) << count;
        EXPECT_TRUE(o.script.devices.empty()) << count;
    }
}

}  // namespace
