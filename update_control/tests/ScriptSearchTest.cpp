// Script search over a folder of generated scripts: which scripts suit a key, in which
// order, and the one event per unreadable script.
#include "update_control/ScriptSearch.h"

#include "update_control/tests/ScriptFixture.h"

namespace kv::control {
namespace {

using testing::Event;
using testing::kControlClass;

// Runs the folder search through its public entry points and reduces the returned collection to a
// list of file names, so a test compares plain strings. Events from a search gather in events_
// until a test clears them, so a test that searches several times and checks events has to clear
// the list before each run.
class ScriptSearchTest : public testing::ScriptFixture {
protected:
    // The search through FindNVSFiles2 with a key; the file names of the collection in order.
    std::vector<std::string> search(const std::string& directory, const ElectronicKeyValue& value,
                                    HRESULT expected = S_OK, ControlBuild build = ControlBuild::multiThreaded)
    {
        auto key = kv::com::make<ElectronicKey>();
        key->setValue(value);
        kv::com::Bstr dir(kv::text::utf8ToUtf16(directory));
        kv::com::ComPtr<IDispatch> out;
        // A wrong result code fails the test but does not end it, so the names are still returned
        // and compared.
        EXPECT_EQ(FindNVSFiles2(kControlClass, build, dir.get(), key.get(), testing::recordEvent,
                                reinterpret_cast<std::intptr_t>(&events_), out.put()),
                  expected);
        return names(out.get());
    }
    std::vector<std::string> names(IDispatch* collection)
    {
        std::vector<std::string> result;
        kv::com::ComPtr<INVSScripts> scripts;
        if (collection == nullptr || FAILED(collection->QueryInterface(INVSScripts::kIid, scripts.putVoid())))
            return {"<none>"};
        LONG count = 0;
        scripts->get_Count(&count);
        // Items are numbered from 1 up to and including the count: a count of 2 asks for items 1
        // and 2.
        for (INT i = 1; i <= count; ++i) {
            kv::com::Variant item;
            EXPECT_EQ(scripts->get_Item(i, &item), S_OK);
            kv::com::ComPtr<INVSScript> script;
            item.pdispVal->QueryInterface(INVSScript::kIid, script.putVoid());
            result.push_back(testing::text(&INVSScript::get_ScriptFileName, script.get()));
        }
        return result;
    }

    // Hides the fixture's member of the same name. Searches record here, while the fixture's
    // open() records in the hidden one.
    std::vector<Event> events_;
};

// The same five numbers as Identity1 in the base script, so an unedited script fits this key.
const ElectronicKeyValue kFits{1, 12, 54, 2, 3};

// The last two cases use a key whose fourth number is 3 where the script has 2. With ValidateMask
// 255 the result 16 survives, as 255 & 16 is 16, and the script is left out without an event.
// Under the default mask the same script is found.
TEST_F(ScriptSearchTest, FolderCasesGiveTheFittingScriptsInNameOrder)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<testing::Edit>>> scripts;
        ElectronicKeyValue key;
        std::vector<std::string> found;
        std::vector<DWORD> eventCodes;
    } cases[] = {
        {"no scripts: empty collection, no events", {}, kFits, {}, {}},
        {"one fits, one does not, one lacks its data file",
         {{"b_fits.nvs", {}},
          {"a_other.nvs", {{"Device", "Identity1", "2,12,54,2,3,X"}}},
          {"c_broken.nvs", {{"Update1", "DataFileName", "missing.bin"}}}},
         kFits, {"b_fits.nvs"}, {kvEventLoadScript}},
        {"names match without case and sort without case",
         {{"B.NVS", {}}, {"a.Nvs", {}}, {"c.nvs.txt", {}}}, kFits, {"a.Nvs", "B.NVS"}, {}},
        {"best result 16 is masked out by the default mask", {{"older.nvs", {}}}, {1, 12, 54, 3, 3}, {"older.nvs"}, {}},
        {"best result 16 with mask 255 is not found", {{"older.nvs", {{"Device", "ValidateMask", "255"}}}},
         {1, 12, 54, 3, 3}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's index names its folder, "0" to "4", so no case sees another's scripts. The
        // subtraction works only because c is a reference into the array.
        std::filesystem::path dir = folder_ / std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        // writeScript can only write into folder_, so each script is then moved to the case's
        // folder.
        for (const auto& [name, edits] : c.scripts)
            std::filesystem::rename(writeScript(edits, name), dir / name);
        // Scripts name their data file without a path, so each folder needs its own. It is copied,
        // not moved, because later cases need it too.
        std::filesystem::copy_file(folder_ / "fw.bin", dir / "fw.bin");
        events_.clear();
        EXPECT_EQ(search(dir.string(), c.key), c.found);
        std::vector<DWORD> codes;
        for (const Event& e : events_)
            codes.push_back(e.code);
        EXPECT_EQ(codes, c.eventCodes);
        // Only the case with the missing data file expects an event, so these checks have no work
        // in the others.
        for (const Event& e : events_) {
            EXPECT_EQ(e.status, kvEventStatusFailure);
            EXPECT_NE(e.text.find("1905"), std::string::npos) << e.text;
        }
    }
}

// The single-threaded build's search reads no update part: a script with a missing data
// file is found when its identities fit, and nothing is reported.
TEST_F(ScriptSearchTest, UpdatePartPerBuild)
{
    // Both scripts lie beside fw.bin, so the missing data file is the only thing that sets them
    // apart. The multi-threaded build drops this script and reports one event.
    writeScript({{"Update1", "DataFileName", "missing.bin"}}, "broken.nvs");
    writeScript({}, "fits.nvs");
    struct Case {
        ControlBuild build;
        std::vector<std::string> found;
        std::size_t events;
    } cases[] = {
        {ControlBuild::multiThreaded, {"fits.nvs"}, 1},
        {ControlBuild::singleThreaded, {"broken.nvs", "fits.nvs"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.build == ControlBuild::multiThreaded ? "multi-threaded" : "single-threaded");
        events_.clear();
        EXPECT_EQ(search(folder_.string(), kFits, S_OK, c.build), c.found);
        EXPECT_EQ(events_.size(), c.events);
    }
}

// The folder is given bare, with a slash and with a backslash. The separator is added to the
// string by hand, so the search receives it exactly as written.
TEST_F(ScriptSearchTest, TrailingSeparatorGivesTheSameResult)
{
    writeScript({}, "fits.nvs");
    std::string dir = folder_.string();
    EXPECT_EQ(search(dir, kFits), std::vector<std::string>{"fits.nvs"});
    EXPECT_EQ(search(dir + "/", kFits), std::vector<std::string>{"fits.nvs"});
    EXPECT_EQ(search(dir + "\\", kFits), std::vector<std::string>{"fits.nvs"});
}

TEST_F(ScriptSearchTest, DirectoryNamedLikeAScriptIsNotOpened)
{
    writeScript({}, "fits.nvs");
    std::filesystem::create_directories(folder_ / "folder.nvs");
    std::vector<std::string> files;
    // Upper case on purpose: the files on disk end in lower-case ".nvs" and must still match.
    const std::string patterns[] = {"*.NVS"};
    EXPECT_EQ(FindFiles(folder_.string(), patterns, false, false, files), 1);
    EXPECT_EQ(files, std::vector<std::string>{"fits.nvs"});
    files.clear();
    // With both flags false the call gave bare names and left the folder out; with both true it
    // gives full paths and includes it. The return value equals the number of names, and the
    // trailing slash is not doubled in the paths.
    EXPECT_EQ(FindFiles(folder_.string() + "/", patterns, true, true, files), 2);
    EXPECT_EQ(files, (std::vector<std::string>{folder_.string() + "/fits.nvs", folder_.string() + "/folder.nvs"}));
    // The full search must skip the folder silently: one script found and no event for the entry
    // it passed over.
    EXPECT_EQ(search(folder_.string(), kFits), std::vector<std::string>{"fits.nvs"});
    EXPECT_TRUE(events_.empty());
}

TEST_F(ScriptSearchTest, FindNVSFilesUsesTheDeviceKeyWhenThereIsOne)
{
    writeScript({}, "fits.nvs");
    kv::com::Bstr dir(kv::text::utf8ToUtf16(folder_.string()));
    auto ctx = reinterpret_cast<std::intptr_t>(&events_);

    kv::com::ComPtr<IDispatch> out;
    // With no device, the five numbers passed here form the key, and they match the base script.
    ASSERT_EQ(FindNVSFiles(kControlClass, ControlBuild::multiThreaded, nullptr, dir.get(), 1, 12, 54, 2, 3,
                           testing::recordEvent, ctx, out.put()),
              S_OK);
    EXPECT_EQ(names(out.get()), std::vector<std::string>{"fits.nvs"});

    // A device whose key (as the last identify left it) does not fit: the numbers are ignored.
    auto device = kv::com::make<Device>(kControlClass);
    VARIANT_BOOL loaded = 0;
    // The result and the loaded flag are not checked, because this driver name is not expected to
    // load. What the test needs is the device key, which the next line requires to exist.
    device->LoadDriver("TK_NOSUCHDRIVER", nullptr, nullptr, 0, nullptr, 0, &loaded);
    ASSERT_NE(device->deviceId(), nullptr);
    ASSERT_EQ(FindNVSFiles(kControlClass, ControlBuild::multiThreaded, device.get(), dir.get(), 1, 12, 54, 2, 3,
                           testing::recordEvent, ctx, out.put()),
              S_OK);
    EXPECT_EQ(names(out.get()), std::vector<std::string>{});
}

TEST_F(ScriptSearchTest, KeyWithoutSecondInterfaceIsRefused)
{
    kv::com::Bstr dir(kv::text::utf8ToUtf16(folder_.string()));
    kv::com::ComPtr<IDispatch> out;
    // A null key is refused with E_INVALIDARG and the output stays null. The context is 0, which
    // recordEvent would dereference, so the refusal has to come before any event is reported.
    EXPECT_EQ(FindNVSFiles2(kControlClass, ControlBuild::multiThreaded, dir.get(), nullptr, testing::recordEvent, 0,
                            out.put()),
              E_INVALIDARG);
    EXPECT_EQ(out.get(), nullptr);
}

}  // namespace
}  // namespace kv::control
