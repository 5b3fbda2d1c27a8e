/*
 * Registers a sample class in a temporary registry root, dumps HKEY_CLASSES_ROOT as a map and
 * compares it with the expected content. Registration and unregistration take the same script and
 * placeholders, so removal can work out what was written. Comparing whole dumps catches leftovers
 * and extra entries as well as missing ones. The last test is separate and checks the lookup of
 * the module's own path.
 */
#include "platform/com/Registration.h"
#include "platform/com/tests/RegistryDump.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

namespace {

using kv::com::RegistryEntry;
using kv::com::testing::dumpClassesRoot;
using kv::com::testing::RegistryDump;
using kv::registry::Hive;
using kv::registry::Key;

constexpr CLSID kClsid = kv::com::guid("0E2F6A51-7B3C-4D8E-9F10-A1B2C3D4E5F6");
constexpr const char* kClassKey = "CLSID\\{0E2F6A51-7B3C-4D8E-9F10-A1B2C3D4E5F6}";

// Builds a fresh but identical script on each call, which lets a test pass one to registerScript
// and another to unregisterScript. %MODULE% stays in the text here and is replaced from kModule
// when the script runs.
kv::com::RegistrationScript sampleScript()
{
    kv::com::ClassRegistration c;
    c.clsid = kClsid;
    c.description = "Sample Control";
    c.progId = "Sample.Control.1";
    c.versionIndependentProgId = "Sample.Control";
    c.classSubKeys = {RegistryEntry("Control"),
                      RegistryEntry("ToolboxBitmap32", "%MODULE%, 102"),
                      RegistryEntry("MiscStatus", "0").subKey(RegistryEntry("1", "131473"))};
    return kv::com::classScript({c});
}

const kv::com::Placeholders kModule{{"MODULE", "/opt/kv/Sample.so"}};

// An empty defaultValue leaves the default value unset, so the dump shows the key but no " []"
// entry. A failed ASSERT leaves only this helper; the calling test continues.
void createKey(const std::string& path, const std::string& defaultValue = {})
{
    Key key;
    ASSERT_EQ(Key::create(Hive::ClassesRoot, path, key), kv::registry::ERROR_SUCCESS);
    if (!defaultValue.empty()) {
        ASSERT_EQ(key.setString("", defaultValue), kv::registry::ERROR_SUCCESS);
    }
}

// Each test gets its own root, so dumps start empty and can be compared in full. Inside the
// fixture's tests the plain name means this class, which is why the script type is written as
// kv::com::RegistrationScript.
class RegistrationScript : public ::testing::Test {
protected:
    kv::testing::TempMachineRoot root_;
};

TEST_F(RegistrationScript, WritesTheClassEntriesWithTheModulePath)
{
    ASSERT_EQ(kv::com::registerScript(sampleScript(), kModule), S_OK);
    const std::string k = kClassKey;
    // Some entries are not spelled out in sampleScript: the Apartment threading model, the CLSID
    // links under both ProgID keys, and CurVer, which leads from the version-independent name to
    // the versioned one.
    const RegistryDump expected{
        {"CLSID", ""},
        {k, ""},
        {k + " []", "Sample Control"},
        {k + "\\Control", ""},
        {k + "\\InprocServer32", ""},
        {k + "\\InprocServer32 []", "/opt/kv/Sample.so"},
        {k + "\\InprocServer32 [ThreadingModel]", "Apartment"},
        {k + "\\MiscStatus", ""},
        {k + "\\MiscStatus []", "0"},
        {k + "\\MiscStatus\\1", ""},
        {k + "\\MiscStatus\\1 []", "131473"},
        {k + "\\ProgID", ""},
        {k + "\\ProgID []", "Sample.Control.1"},
        {k + "\\ToolboxBitmap32", ""},
        {k + "\\ToolboxBitmap32 []", "/opt/kv/Sample.so, 102"},
        {k + "\\VersionIndependentProgID", ""},
        {k + "\\VersionIndependentProgID []", "Sample.Control"},
        {"Sample.Control", ""},
        {"Sample.Control []", "Sample Control"},
        {"Sample.Control\\CLSID", ""},
        {"Sample.Control\\CLSID []", "{0E2F6A51-7B3C-4D8E-9F10-A1B2C3D4E5F6}"},
        {"Sample.Control\\CurVer", ""},
        {"Sample.Control\\CurVer []", "Sample.Control.1"},
        {"Sample.Control.1", ""},
        {"Sample.Control.1 []", "Sample Control"},
        {"Sample.Control.1\\CLSID", ""},
        {"Sample.Control.1\\CLSID []", "{0E2F6A51-7B3C-4D8E-9F10-A1B2C3D4E5F6}"},
    };
    EXPECT_EQ(dumpClassesRoot(), expected);
}

TEST_F(RegistrationScript, ClassKeyIsReplacedAsAWhole)
{
    // Present before registration and absent from the script. It disappears only if the class key
    // is deleted with everything below it before being written again.
    createKey(std::string(kClassKey) + "\\Stale", "left from an older version");
    ASSERT_EQ(kv::com::registerScript(sampleScript(), kModule), S_OK);
    EXPECT_EQ(dumpClassesRoot().count(std::string(kClassKey) + "\\Stale"), 0u);
}

TEST_F(RegistrationScript, PlaceholdersOnlyReplaceKnownNames)
{
    // The first percent sign pairs up with the one before MODULE around " of ", which is not a
    // known name. It has to stay as text without using up the sign that opens %MODULE%. Unknown
    // names such as %OTHER% are kept with their signs.
    const kv::com::RegistrationScript script{
        RegistryEntry("Text", "100% of %MODULE% at %OTHER%")};
    ASSERT_EQ(kv::com::registerScript(script, kModule), S_OK);
    EXPECT_EQ(dumpClassesRoot()["Text []"], "100% of /opt/kv/Sample.so at %OTHER%");
}

// Unregistration removes exactly what registration wrote, whatever else was there.
struct RemovalCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> foreignKeys;  // created before registering
    std::vector<std::pair<std::string, std::string>> addedLater;   // created after registering
};

void PrintTo(const RemovalCase& c, std::ostream* os)
{
    *os << c.name;
}

class Unregistration : public RegistrationScript, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(Unregistration, RemovesExactlyWhatWasWritten)
{
    for (const auto& [path, value] : GetParam().foreignKeys)
        createKey(path, value);
    // Taken after the foreign keys exist but before registration, so it holds exactly what must
    // survive.
    const RegistryDump before = dumpClassesRoot();
    ASSERT_EQ(kv::com::registerScript(sampleScript(), kModule), S_OK);
    RegistryDump expected = before;
    for (const auto& [path, value] : GetParam().addedLater) {
        createKey(path, value);
        // Adds each parent of the later key, since a subkey keeps its parents alive. For
        // "Sample.Control\Shell" the cut at position 14 adds "Sample.Control", then the full path
        // and its value "open" follow. "Sample.Control []" is not added, because registration
        // wrote that value and removal takes it back.
        for (auto cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1))
            expected[path.substr(0, cut)] = "";
        expected[path] = "";
        if (!value.empty())
            expected[path + " []"] = value;
    }
    ASSERT_EQ(kv::com::unregisterScript(sampleScript(), kModule), S_OK);
    expected["CLSID"] = "";  // NoRemove: stays even when empty
    EXPECT_EQ(dumpClassesRoot(), expected);
    // A second unregistration finds nothing to do.
    EXPECT_EQ(kv::com::unregisterScript(sampleScript(), kModule), S_OK);
}

// The name of each case becomes part of the test name, so it has to be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Unregistration,
    ::testing::Values(
        RemovalCase{"EmptyRegistry", {}, {}},
        RemovalCase{"OtherClassUnderClsid", {{"CLSID\\{11111111-2222-3333-4444-555555555555}", "Other"}}, {}},
        // The version-independent key keeps another's subkey but loses our default value.
        RemovalCase{"ForeignSubkeyKeepsProgIdKey", {}, {{"Sample.Control\\Shell", "open"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The class key is removed with its whole subtree, including subkeys added by others. This differs
// from the ProgID keys, where a foreign subkey survives.
TEST_F(RegistrationScript, ForeignSubkeyOfTheClassKeyGoesWithIt)
{
    ASSERT_EQ(kv::com::registerScript(sampleScript(), kModule), S_OK);
    createKey(std::string(kClassKey) + "\\Implemented Categories");
    ASSERT_EQ(kv::com::unregisterScript(sampleScript(), kModule), S_OK);
    EXPECT_EQ(dumpClassesRoot(), (RegistryDump{{"CLSID", ""}}));
}

// The helper is linked into the test program, so the path ends in that program's file name.
// Renaming the test binary means changing the expected name here.
TEST(ModulePath, IsTheFileThatHoldsTheCaller)
{
    const auto path = kv::com::thisModulePath();
    ASSERT_TRUE(path);
    EXPECT_EQ(path->filename(), "com_class_tests");
}

}  // namespace
