/*
 * Checks how the search for a language library is built and what a module serves once the search
 * has run. The first tests compare the ordered path list and the registry folder value with tables
 * of cases and load no library. The LanguageLoad cases copy small fixture libraries under the
 * names being searched for, run load(), and read texts back to see which source answered. The last
 * test calls the copy routine that the fixture libraries export, using the built-in table as its
 * input.
 */
#include "common/language/LanguageResource.h"

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kv::language {
namespace {

using kv::registry::Hive;
using kv::registry::Key;
using kv::registry::Value;

constexpr kv::text::Lcid kGerman = 1031;
constexpr kv::text::Lcid kUnknownLanguage = 0x047F;  // no language names in the table

// Text 1 is also in both fixture libraries and text 2 is in neither, so one load shows both the
// replacement and the fallback. Number 3 is left unused for the unknown-id check. The array has
// static storage, which meets the rule that the entries outlive the module.
constexpr kv::text::StringEntry kBuiltIn[] = {
    {1, 1033, "Severity (built in)"},
    {2, 1033, "Audience (built in)"},
};

void setLanguageValue(const std::string& keyPath, const Value& value)
{
    // A failed ASSERT here leaves just this helper, not the calling test, which goes on without
    // the value.
    Key key;
    ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kVendorKey) + "\\" + keyPath, key), 0);
    ASSERT_EQ(key.setValue(kLanguageValue, value), 0);
}

Value text(std::u16string_view s, kv::registry::ValueType type = kv::registry::REG_SZ)
{
    // Registry text is stored as UTF-16 bytes, low byte first, with a two-byte NUL at the end:
    // u"/" becomes 2F 00 00 00.
    Value v{type, {}};
    for (char16_t c : s) {
        v.data.push_back(static_cast<std::uint8_t>(c & 0xFF));
        v.data.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
    return v;
}

struct PathCase {
    const char* what;
    kv::text::Lcid lcid;
    std::optional<std::string> family;
    std::optional<std::string> component;
    std::vector<std::pair<std::string, std::u16string>> languageValues;  // key below the vendor key, folder
    std::vector<std::string> expected;
};

TEST(LanguageSearch, TriesFoldersThenNamesInOrder)
{
    // The list length is folders times names. The German case with both keys has four folders
    // (module, component, family, empty) and three names, so twelve paths; the unknown locale has
    // two folders and one name, so two.
    const PathCase cases[] = {
        {"English, no family", 1033, std::nullopt, std::nullopt, {},
         {"/opt/zmt/bin/ZmtViewENU.dll", "/opt/zmt/bin/ZmtViewen.dll", "/opt/zmt/bin/ZmtViewEN.dll", "ZmtViewENU.dll",
          "ZmtViewen.dll", "ZmtViewEN.dll"}},
        {"German, component folder before family folder; a trailing separator doubles", kGerman, "ZMT Family",
         "Viewer", {{"ZMT Family", u"/srv/lang"}, {"ZMT Family\\Viewer", u"/srv/viewer/"}},
         {"/opt/zmt/bin/ZmtViewDEU.dll", "/opt/zmt/bin/ZmtViewde.dll", "/opt/zmt/bin/ZmtViewEN.dll",
          "/srv/viewer//ZmtViewDEU.dll", "/srv/viewer//ZmtViewde.dll", "/srv/viewer//ZmtViewEN.dll",
          "/srv/lang/ZmtViewDEU.dll", "/srv/lang/ZmtViewde.dll", "/srv/lang/ZmtViewEN.dll", "ZmtViewDEU.dll",
          "ZmtViewde.dll", "ZmtViewEN.dll"}},
        {"the component key is not read with the family alone", kGerman, "ZMT Family",
         std::nullopt, {{"ZMT Family\\Viewer", u"/srv/viewer"}},
         {"/opt/zmt/bin/ZmtViewDEU.dll", "/opt/zmt/bin/ZmtViewde.dll", "/opt/zmt/bin/ZmtViewEN.dll", "ZmtViewDEU.dll",
          "ZmtViewde.dll", "ZmtViewEN.dll"}},
        {"a component without a family reads nothing", kGerman, std::nullopt, "Viewer",
         {{"Viewer", u"/srv/viewer"}},
         {"/opt/zmt/bin/ZmtViewDEU.dll", "/opt/zmt/bin/ZmtViewde.dll", "/opt/zmt/bin/ZmtViewEN.dll", "ZmtViewDEU.dll",
          "ZmtViewde.dll", "ZmtViewEN.dll"}},
        {"a locale without language names tries EN only", kUnknownLanguage, std::nullopt, std::nullopt, {},
         {"/opt/zmt/bin/ZmtViewEN.dll", "ZmtViewEN.dll"}},
    };
    for (const auto& c : cases) {
        // A root for each case keeps the Language values of one case from reaching the next.
        kv::testing::TempMachineRoot root;
        for (const auto& [keyPath, folder] : c.languageValues)
            setLanguageValue(keyPath, text(folder));
        const LanguageSearch search{"ZmtView", c.family, c.component, std::filesystem::path("/opt/zmt/bin"), c.lcid};
        EXPECT_EQ(candidatePaths(search), c.expected) << c.what;
    }
}

TEST(LanguageSearch, ModuleFolderLeftOutWhenUnknown)
{
    // Without a module folder or a family just the empty folder is left, so the names come out
    // bare.
    const LanguageSearch search{"ZmtView", std::nullopt, std::nullopt, std::nullopt, kGerman};
    EXPECT_EQ(candidatePaths(search), (std::vector<std::string>{"ZmtViewDEU.dll", "ZmtViewde.dll", "ZmtViewEN.dll"}));
}

struct ValueCase {
    const char* what;
    std::optional<Value> stored;  // nullopt: the key exists without the value
    std::optional<std::string> folder;
};

TEST(LanguageFolderValue, OnlyTextOfAFoldersLengthCounts)
{
    // Holds the same bytes as the plain text case and differs in type alone, so the nullopt
    // expected for it can come from nothing but the type check.
    Value binaryText = text(u"/srv/lang");
    binaryText.type = kv::registry::REG_BINARY;
    // The length limit is tested on both sides: 258 characters are accepted and 259 are not. The
    // unterminated value has three bytes, one whole UTF-16 character and half of another, and the
    // half is dropped. In the case with a NUL inside, the count 7 is needed because a plain
    // literal would stop at the NUL.
    const ValueCase cases[] = {
        {"text", text(u"/srv/lang"), "/srv/lang"},
        {"expandable text, not expanded", text(u"$HOME/lang", kv::registry::REG_EXPAND_SZ), "$HOME/lang"},
        {"text up to its first NUL", text(std::u16string(u"/srv\0/x", 7)), "/srv"},
        {"longest folder", text(std::u16string(kMaxLanguageFolderChars, u'a')),
         std::string(kMaxLanguageFolderChars, 'a')},
        {"one character too long", text(std::u16string(kMaxLanguageFolderChars + 1, u'a')), std::nullopt},
        {"empty text", text(u""), std::nullopt},
        {"a number", Value{kv::registry::REG_DWORD, {1, 0, 0, 0}}, std::nullopt},
        {"text bytes stored as binary", binaryText, std::nullopt},
        {"a list of strings", text(u"/srv/lang", kv::registry::REG_MULTI_SZ), std::nullopt},
        {"text without its NUL: its whole characters", Value{kv::registry::REG_SZ, {'/', 0, 'x'}}, "/"},
        {"no value", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        kv::testing::TempMachineRoot root;
        Key key;
        ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kVendorKey) + "\\ZMT Family", key), 0);
        if (c.stored) {
            ASSERT_EQ(key.setValue(kLanguageValue, *c.stored), 0) << c.what;
        }
        EXPECT_EQ(languageFolderValue("ZMT Family"), c.folder) << c.what;
    }
    // A missing key gives the same answer as a missing value.
    EXPECT_EQ(languageFolderValue("No Such Family"), std::nullopt);
}

// Folders under the case's machine root holding copies of the fixture libraries under the
// names a case needs.
class LanguageLoad : public ::testing::Test {
protected:
    std::filesystem::path folder(const std::string& name)
    {
        // KELVANE_ROOT must be set before this runs, because the result of getenv goes straight
        // into a path. Asking again for the same name returns the same folder, as
        // create_directories accepts one that exists.
        const auto path = std::filesystem::path(std::getenv("KELVANE_ROOT")) / name;
        std::filesystem::create_directories(path);
        return path;
    }

    void place(const std::filesystem::path& where, const char* fixture, const std::string& soName)
    {
        // copy_file throws when the target exists, so a case can place each name once per folder.
        std::filesystem::copy_file(kv::testing::buildBinFolder() / fixture, where / soName);
    }

    LanguageSearch germanSearch()
    {
        // Building the search also creates the module folder, so it exists even in cases that put
        // nothing there.
        return {"ZmtView", "ZMT Family", std::nullopt, folder("module"), kGerman};
    }

    ResourceModule module_{kBuiltIn};
};

TEST_F(LanguageLoad, FallsBackToEnglishInTheModuleFolder)
{
    // The German names DEU and de come first and are missing here, so the third name is the one
    // that loads.
    place(folder("module"), "LanguageFixtureEn.so", "ZmtViewEN.so");

    ASSERT_TRUE(module_.load(germanSearch()));
    EXPECT_EQ(module_.languageLibrary(), folder("module") / "ZmtViewEN.so");
    EXPECT_EQ(module_.load(1), "Severity (EN library)");
    EXPECT_EQ(module_.load(2), "Audience (built in)") << "a text the library lacks comes from the built-in table";
}

TEST_F(LanguageLoad, UserLanguageBeforeEnglishInTheSameFolder)
{
    place(folder("module"), "LanguageFixtureEn.so", "ZmtViewEN.so");
    // This is the second name tried, so it must win over the EN file although both are present.
    place(folder("module"), "LanguageFixtureDe.so", "ZmtViewde.so");

    ASSERT_TRUE(module_.load(germanSearch()));
    EXPECT_EQ(module_.load(1), "Schweregrad");
}

TEST_F(LanguageLoad, FamilyFolderAfterAllNamesFailedInTheModuleFolder)
{
    // The three names fail in the empty module folder, and the fourth path, the first one in the
    // family's folder, loads.
    place(folder("lang"), "LanguageFixtureDe.so", "ZmtViewDEU.so");
    setLanguageValue("ZMT Family", text(kv::text::utf8ToUtf16(folder("lang").string())));

    ASSERT_TRUE(module_.load(germanSearch()));
    EXPECT_EQ(module_.languageLibrary()->filename(), "ZmtViewDEU.so");
    EXPECT_EQ(module_.loadUtf16(1), u"Schweregrad");
}

TEST_F(LanguageLoad, NothingFoundKeepsTheBuiltInTextsAndFreeingChangesNothing)
{
    // The file has a name that is searched for, but no Language value points to its folder.
    place(folder("elsewhere"), "LanguageFixtureDe.so", "ZmtViewDEU.so");

    EXPECT_FALSE(module_.load(germanSearch()));
    EXPECT_FALSE(module_.languageLibrary());
    EXPECT_EQ(module_.load(1), "Severity (built in)");
    module_.FreeLanguageResourceDll();
    EXPECT_EQ(module_.load(1), "Severity (built in)");
}

TEST_F(LanguageLoad, FreeingSetsTheBuiltInTextsBack)
{
    place(folder("module"), "LanguageFixtureDe.so", "ZmtViewDEU.so");
    ASSERT_TRUE(module_.load(germanSearch()));
    // Shows that the library was the source before it is freed; otherwise the check after freeing
    // would prove nothing.
    EXPECT_EQ(module_.load(1), "Schweregrad");

    module_.FreeLanguageResourceDll();
    EXPECT_FALSE(module_.languageLibrary());
    EXPECT_EQ(module_.load(1), "Severity (built in)");
}

TEST(CopyResourceString, CutsToTheBufferAndAnswersZeroForAnUnknownId)
{
    // Five units hold four characters and the NUL. The result is the count copied, 4, and not the
    // full length of the text. The buffer starts uninitialised, so the string comparison also
    // depends on the NUL being written.
    char16_t buffer[5];
    EXPECT_EQ(copyResourceString(kBuiltIn, 1, buffer, 5), 4);
    EXPECT_EQ(std::u16string(buffer), u"Seve");
    EXPECT_EQ(copyResourceString(kBuiltIn, 3, buffer, 5), 0);
    EXPECT_EQ(copyResourceString(kBuiltIn, 1, buffer, 0), 0);
}

}  // namespace
}  // namespace kv::language
