/*
 * Runs catalog lookup against registry keys under a temporary machine root, and the search of a
 * firmware folder for a script by its revision text. The tests write keys or files first, then
 * call find or search, which pass their own callbacks into the code under test. Error texts pile
 * up in a vector in the order they are reported, so a test can check wording, count and sequence
 * together. The script fixture also records the name of each file that the search asks to open,
 * which shows where the search stopped.
 */
#include "app/Catalog.h"
#include "app/Product.h"
#include "platform/profile/ProfileFile.h"
#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace {

using namespace kv::registry;
using kv::app::CatalogEntry;

class CatalogTest : public ::testing::Test {
protected:
    // Puts the name into the key path untrimmed, so " Z", "Z " and "Z" become three separate keys.
    // The key is returned still open, so a caller can overwrite one value afterwards.
    Key addCatalog(const std::string& name, const std::map<std::string, std::string>& values)
    {
        Key key;
        EXPECT_EQ(Key::create(Hive::LocalMachine, std::string(kv::app::kCatalogKey) + "\\" + name, key), ERROR_SUCCESS);
        for (const auto& [value, text] : values)
            key.setString(value, text);
        return key;
    }
    // Errors accumulate over several calls within one test; a test that needs a fresh count clears
    // the vector itself.
    std::optional<CatalogEntry> find(std::string_view number)
    {
        return kv::app::FindCatalog(number, [this](const std::string& text) { errors.push_back(text); });
    }

    kv::testing::TempMachineRoot root;
    std::vector<std::string> errors;
    // Mixes hexadecimal, decimal and leading-zero texts, so one entry covers the bases the reader
    // has to tell apart. It is const: tests that need a variation copy it and change or erase one
    // value.
    const std::map<std::string, std::string> full_ = {
        {"DriverName", "TK_ZMT"}, {"VendorId", "0x1234"}, {"VendorIdMask", "0xFF00"}, {"ProductType", "12"},
        {"ProductTypeMask", "0x00FF"}, {"ProductCode", "010"}, {"ProductCodeMask", "65535"},
        {"DeviceInstance", "3"}, {"DisableSubminor", "0x80000001"}};
};

TEST_F(CatalogTest, ReadsEveryValueWithAutomaticBase)
{
    addCatalog("TEST-1", full_);
    const auto entry = find("TEST-1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Catalog, "TEST-1");
    EXPECT_EQ(entry->DriverName, "TK_ZMT");
    EXPECT_EQ(entry->VendorId, 0x1234);
    EXPECT_EQ(entry->VendorIdMask, 0xFF00);
    EXPECT_EQ(entry->ProductType, 12);
    EXPECT_EQ(entry->ProductTypeMask, 0xFF);
    // The leading zero makes "010" octal, hence 8 and not 10.
    EXPECT_EQ(entry->ProductCode, 8);
    EXPECT_EQ(entry->ProductCodeMask, 0xFFFF);
    EXPECT_EQ(entry->DeviceInstance, 3);
    // Bit 31 is set, so the value does not fit a signed 32-bit integer and has to survive as
    // unsigned.
    EXPECT_EQ(entry->DisableSubminor, 0x80000001u);
    EXPECT_TRUE(errors.empty());
    // Each folder level is value AND mask, printed as four uppercase hex digits: 0x1234 with
    // 0xFF00 gives 1200, 12 with 0x00FF gives 000C, and 8 with 0xFFFF gives 0008.
    EXPECT_EQ(kv::app::catalogFolder("/base", *entry), std::filesystem::path("/base/1200/000C/0008"));
}

TEST_F(CatalogTest, OptionalValuesTakeTheirDefaults)
{
    // The three masks, DeviceInstance and DisableSubminor are absent, and the lookup must still
    // succeed without reporting them as unreadable.
    addCatalog("A", {{"DriverName", "TK_SNMP"}, {"VendorId", "0xab"}, {"ProductType", "7"}, {"ProductCode", "0x1F"}});
    const auto entry = find("A");
    ASSERT_TRUE(entry);
    // A missing mask defaults to all ones and so leaves the number whole: 0xab stays 00AB in the
    // folder path below.
    EXPECT_EQ(entry->VendorIdMask, 0xFFFF);
    EXPECT_EQ(entry->DeviceInstance, 0);
    EXPECT_EQ(entry->DisableSubminor, 0u);
    EXPECT_EQ(kv::app::catalogFolder("/b", *entry), std::filesystem::path("/b/00AB/0007/001F"));
}

TEST_F(CatalogTest, NamesMatchAfterTrimmingButWithCase)
{
    // The blanks are part of the stored key name; the lookup has to trim them before it compares.
    addCatalog("  X-1  ", full_);
    EXPECT_TRUE(find("X-1"));
    EXPECT_FALSE(find("x-1"));
    // Only the failed lookup reports something, and its text repeats the number exactly as it was
    // asked for.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ERROR #2001: Catalog number x-1 not found in catalog database.\r\nKey: "
                         "Software\\Kelvane Pellora\\Kelvane\\Catalog\r\n");
}

// "No catalogs found" only when the database holds none; otherwise the missing one is named.
TEST_F(CatalogTest, ACatalogNotFoundIsNamedUnlessThereAreNone)
{
    Key empty;
    // The catalog key exists here but has no subkeys. That differs from a missing key, which
    // cannot be opened and gives error 2000 instead.
    ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kv::app::kCatalogKey), empty), ERROR_SUCCESS);
    EXPECT_FALSE(find("MT-A9"));
    addCatalog("MT-A1", full_);
    addCatalog("VAN-1", full_);
    EXPECT_FALSE(find("MT-A9"));
    EXPECT_FALSE(find("VAN-9"));
    const std::string key = "\r\nKey: Software\\Kelvane Pellora\\Kelvane\\Catalog\r\n";
    EXPECT_EQ(errors, (std::vector<std::string>{"ERROR #2001: No catalogs found in catalog database." + key,
                                                "ERROR #2001: Catalog number MT-A9 not found in catalog database." + key,
                                                "ERROR #2001: Catalog number VAN-9 not found in catalog database." + key}));
    // This shorter text carries neither the error number nor the registry key.
    EXPECT_EQ(kv::app::CatalogNotFoundText("VAN-9"), "Catalog number VAN-9 not found.");
}

TEST_F(CatalogTest, ErrorsHaveTheirNumberedTexts)
{
    // Without the catalog key the lookup ends at the failed open, so error 2000 stands alone and
    // no 2001 follows it.
    EXPECT_FALSE(find("A"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "ERROR #2000: Could not open catalog database.\r\nKey: Software\\Kelvane Pellora\\Kelvane\\"
                         "Catalog\r\nSystem Error: The system cannot find the file specified.");

    errors.clear();
    auto partial = full_;
    // A matching entry that lacks a required value gives two errors: 2003 names the entry's key
    // and the value, then 2001 follows because no readable match is left.
    partial.erase("ProductType");
    addCatalog("A", partial);
    EXPECT_FALSE(find("A"));
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "ERROR #2003: Could not read catalog item in catalog database.\r\nKey: Software\\Kelvane "
                         "Pellora\\Kelvane\\Catalog\\A\r\nValue: ProductType\r\nSystem Error: The system cannot "
                         "find the file specified.");
    EXPECT_EQ(errors[1].substr(0, 12), "ERROR #2001:");
}

TEST_F(CatalogTest, TheLastReadableMatchCountsAndUnreadableOnesAreReported)
{
    // Three keys trim to the same name Z. The unreadable one must neither end the search nor
    // displace a readable match, and since a match is found there is no 2001 after its error.
    auto first = full_;
    first["DriverName"] = "FIRST";
    addCatalog(" Z", first);
    addCatalog("Z ", full_).setDword("VendorId", 5);  // not text: cannot be read
    auto third = full_;
    third["DriverName"] = "THIRD";
    addCatalog("Z", third);
    const auto entry = find("Z");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->DriverName, "THIRD");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Value: VendorId"), std::string::npos);
}

class ScriptSearchTest : public ::testing::Test {
protected:
    void script(const std::string& name, const std::string& revision, const std::string& dialog = "")
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before any search reads it. The dialog line is written even when
        // its value is empty.
        std::ofstream(folder / name) << "[Device]\nNewRevision=" << revision << "\nDialogNewRevision=" << dialog << "\n";
    }
    // The opener notes the file name before it tries to load, so unreadable files show up in
    // opened too. It returns nothing when the file cannot be loaded or has no NewRevision.
    std::optional<kv::app::RevisionEntry> search(std::string_view revision)
    {
        auto open = [this](const std::filesystem::path& path) -> std::optional<kv::app::ScriptRevision> {
            opened.push_back(path.filename().string());
            const auto file = kv::profile::ProfileFile::load(path);
            if (!file || !file->value("Device", "NewRevision"))
                return std::nullopt;
            return kv::app::ScriptRevision{*file->value("Device", "NewRevision"),
                                           file->value("Device", "DialogNewRevision").value_or("")};
        };
        return kv::app::FindScriptForRevision(folder, revision, open,
                                              [this](const std::string& text) { errors.push_back(text); });
    }

    // Must stay ahead of folder: members are initialised in declaration order, and folder's
    // initialiser calls programDirectory(), which needs the temporary root in place.
    kv::testing::TempMachineRoot root;
    std::filesystem::path folder = kv::app::programDirectory() / "1234" / "000C" / "0008";
    std::vector<std::string> opened;
    std::vector<std::string> errors;
};

TEST_F(ScriptSearchTest, AnUnreadableScriptIsLoggedAndTheNextIsTried)
{
    std::filesystem::create_directories(folder);
    // Has no NewRevision, so the opener returns nothing; the search logs the directory error once
    // and goes on to b.NVS.
    std::ofstream(folder / "a.nvs") << "not a script";
    script("b.NVS", "2.1", "2.01");
    script("c.nvs", "2.1");
    script("d.ini", "2.1");
    const auto found = search("2.1");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fileName, "b.NVS");
    EXPECT_EQ(found->newRevision, "2.1");
    EXPECT_EQ(found->displayRevision, "2.01");
    EXPECT_FALSE(found->compatible);
    // b.NVS is accepted despite its uppercase extension. The search ends at this first match, so
    // c.nvs is not opened although it holds the same revision.
    EXPECT_EQ(opened, (std::vector<std::string>{"a.nvs", "b.NVS"}));
    EXPECT_EQ(errors, (std::vector<std::string>{std::string(kv::app::kDirectoryError)}));
}

TEST_F(ScriptSearchTest, RevisionsCompareAsExactTextAndDisplayFallsBack)
{
    std::filesystem::create_directories(folder);
    script("a.nvs", "2.10");
    script("b.nvs", "2.1");
    // Compared as numbers, 2.01, 2.1 and 2.10 could be confused; as text, 2.01 equals neither
    // file's revision.
    EXPECT_FALSE(search("2.01"));
    const auto found = search("2.1");
    ASSERT_TRUE(found);
    // The dialog revision in b.nvs is empty, so the display text falls back to the new revision.
    EXPECT_EQ(found->displayRevision, "2.1");
}

TEST_F(ScriptSearchTest, AnEmptyOrMissingFolderOpensNothing)
{
    // The folder has not been created yet; a missing folder has to behave like an empty one and
    // not throw.
    EXPECT_FALSE(search("1.1"));
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(search("1.1"));
    EXPECT_TRUE(opened.empty());
}

}  // namespace
