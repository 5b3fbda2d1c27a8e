// What the GUI decides without widgets: the catalog list, the recent lists, the page flow
// and the outcome of an update.
#include "app/gui/UpdateOutcome.h"
#include "app/gui/UserProfile.h"
#include "app/gui/WizardModel.h"

#include "app/Product.h"

#include "platform/registry/Registry.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"
#include "platform/ui/ScriptedPromptService.h"

#include <gtest/gtest.h>

namespace {

using namespace kv::app;
using namespace kv::app::gui;
using kv::registry::Hive;
using kv::registry::Key;

// Discards what the engine reports to its host; the messages checked below arrive through the
// callback that load() puts into GuiServices.
class NullHost final : public EngineHost {
public:
    void consoleError(const std::string&) override {}
    void logEvent(std::uint32_t, int, const std::string&) override {}
};

// A test writes its registry keys first, then calls load, which builds the model, and only then
// reads model, boxes() and logged.
class CatalogList : public ::testing::Test {
protected:
    // A failed ASSERT here ends only this helper, not the calling test. Without DriverName the
    // loader cannot read the entry.
    void addCatalog(const std::string& name, bool withDriver = true)
    {
        Key key;
        ASSERT_EQ(Key::create(Hive::LocalMachine, std::string(kCatalogKey) + "\\" + name, key), kv::registry::ERROR_SUCCESS);
        if (withDriver)
            key.setString("DriverName", "TK_TEST");
        // The prefix sets the base: 0x1 is read as 1, and 054 as octal, 5 * 8 + 4 = 44.
        key.setString("VendorId", "0x1");
        key.setString("ProductType", "12");
        key.setString("ProductCode", "054");
    }
    // Loads the list answering the boxes with `answers`; the texts of the boxes shown.
    bool load(std::deque<int> answers = {})
    {
        prompts = std::make_unique<kv::ui::ScriptedPromptService>(std::move(answers), 1);
        // The callback drops its first argument and joins status and text, so one string check
        // covers both: status 2 gives an entry starting with "2 ERROR".
        services = std::make_unique<GuiServices>(GuiServices{*prompts, nullptr, {}, [this](std::uint32_t, int status,
                                                                                  const std::string& text) {
            logged.push_back(std::to_string(status) + " " + text);
        }, recent});
        model = std::make_unique<WizardModel>(engine, buffers, *services, 10);
        return model->LoadCatalogList();
    }
    // prompts is null until load, and each load replaces it, so this gives the boxes of the last
    // load only.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> texts;
        for (const auto& box : prompts->shown())
            texts.push_back(kv::text::utf16ToUtf8(box.text));
        return texts;
    }

    kv::testing::TempMachineRoot root;
    NullHost host;
    CUpdateEngine engine{host};
    DeviceBuffers buffers;
    RecentLists recent;
    std::unique_ptr<kv::ui::ScriptedPromptService> prompts;
    std::unique_ptr<GuiServices> services;
    std::unique_ptr<WizardModel> model;
    std::vector<std::string> logged;
};

TEST_F(CatalogList, ReadsEveryCatalogWithItsKeyValues)
{
    // Created in reverse, to show that the list comes out in name order.
    addCatalog("B-2");
    addCatalog("A-1");
    ASSERT_TRUE(load());
    ASSERT_EQ(model->catalogCount, 2);
    EXPECT_EQ(model->catalogs[0].Catalog, "A-1");
    EXPECT_EQ(model->catalogs[1].Catalog, "B-2");
    EXPECT_EQ(model->catalogs[0].VendorId, 1);
    EXPECT_EQ(model->catalogs[0].ProductCode, 054);
    // addCatalog writes no mask, so this is what an entry gets when the registry has none.
    EXPECT_EQ(model->catalogs[0].ProductCodeMask, 0xFFFF);
    EXPECT_TRUE(boxes().empty());
    EXPECT_TRUE(logged.empty());
}

TEST_F(CatalogList, WithoutTheDatabaseNothingLoadsAndTheUserIsTold)
{
    EXPECT_FALSE(load());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0].rfind("Catalog Registry Error:", 0), 0u);
    EXPECT_EQ(prompts->shown()[0].helpContext, 130u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("2 ERROR #2000: Could not open catalog database.\r\nKey: ", 0), 0u) << logged[0];
}

TEST_F(CatalogList, AnEmptyDatabaseLogsWithoutABox)
{
    Key key;
    // The key exists without subkeys, which counts as a successful load of zero catalogs; a
    // missing key makes load return false.
    Key::create(Hive::LocalMachine, kCatalogKey, key);
    EXPECT_TRUE(load());
    EXPECT_EQ(model->catalogCount, 0);
    EXPECT_TRUE(boxes().empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind("2 ERROR #2001: No catalogs found in catalog database.", 0), 0u);
}

TEST_F(CatalogList, AnUnreadableCatalogAsksWhetherToGoOn)
{
    struct Row {
        int answer;
        int listed;
    };
    // The unreadable B-2 lies between two good entries. Yes skips it and goes on to C-3, giving 2;
    // No stops there and keeps A-1, giving 1.
    for (const Row row : {Row{kAnswerYes, 2}, Row{kAnswerNo, 1}}) {
        SCOPED_TRACE(row.answer);
        // Both rows share one fixture: without the clear, the second row would find two log
        // entries where one is expected.
        logged.clear();
        Key::deleteKey(Hive::LocalMachine, kCatalogKey);
        addCatalog("A-1");
        addCatalog("B-2", false);
        addCatalog("C-3");
        // The first answer is for the error box, the second for the question. Load succeeds even
        // after No, with the catalogs read so far.
        ASSERT_TRUE(load({1, row.answer}));
        EXPECT_EQ(model->catalogCount, row.listed);
        EXPECT_EQ(boxes(), (std::vector<std::string>{
                               "Catalog Registry Error: The catalog registry database could not be read.\n\nPlease "
                               "run setup.reg from Kelvane directory.\nPress F1 for more information.",
                               "Would you like to continue searching for catalogs?"}));
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("ERROR #2003: Could not read catalog item in catalog database.\r\nKey: "
                                 "Software\\Kelvane Pellora\\Kelvane\\Catalog\\B-2\r\nValue: DriverName"),
                  std::string::npos)
            << logged[0];
    }
}

// The limit is tested from both sides: 1024 entries fit without a box, while the 1025th is left
// out with one warning. Load returns true either way.
TEST_F(CatalogList, KeepsTheFirst1024Catalogs)
{
    for (int count : {1024, 1025}) {
        SCOPED_TRACE(count);
        Key::deleteKey(Hive::LocalMachine, kCatalogKey);
        for (int i = 0; i < count; ++i)
            addCatalog("CAT-" + std::to_string(10000 + i));
        ASSERT_TRUE(load());
        EXPECT_EQ(model->catalogCount, 1024);
        EXPECT_EQ(boxes().size(), count == 1024 ? 0u : 1u);
        if (count == 1025) {
            EXPECT_EQ(boxes()[0].rfind("The number of catalogs found exceeds the\ncurrent memory limit.", 0), 0u);
        }
    }
}

TEST(RecentStringList, AddMovesAnEqualEntryToTheTopAndKeepsItsSize)
{
    kv::testing::TempMachineRoot root;
    // The list holds three entries, stored under Path%d counted from 1. Four adds push out the
    // oldest, a.
    CRecentStringList list("TK_TEST", "Path%d", 3, 500);
    for (const char* text : {"a", "b", "c", "d"})
        list.Add(text);
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"d", "c", "b"}));
    // b is already there, so it moves up and nothing falls out; B further down counts as new and
    // pushes out c.
    list.Add("b");
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"b", "d", "c"}));
    list.Add("B");  // another case is another text
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"B", "b", "d"}));
    list.WriteList();
    EXPECT_EQ(GetProfileString("TK_TEST", "Path1"), "B");
    EXPECT_EQ(GetProfileString("TK_TEST", "Path3"), "d");

    // The loaded list is the current one; adding writes it back.
    RecentLists lists;
    AddressPathList paths;
    // This also makes TK_TEST the current list, which is why AddToRecentList below needs no name.
    lists.LoadRecentPaths("TK_TEST", paths);
    EXPECT_EQ(paths.count, 3);
    EXPECT_STREQ(paths.entries[1].data(), "b");
    lists.AddToRecentList("e");
    EXPECT_EQ(GetProfileString("TK_TEST", "Path1"), "e");
    // The path list has six places: nothing is lost yet.
    EXPECT_EQ(GetProfileString("TK_TEST", "Path4", "none"), "d");
    // The list is now e, B, b, d, so the fifth place was never written and the default comes back.
    EXPECT_EQ(GetProfileString("TK_TEST", "Path5", "none"), "none");
}

TEST(WizardFlow, ButtonsAndBackTargets)
{
    struct Row {
        int page;
        bool internal;
        bool manual;
        int back;
        bool reload;
    };
    // Internal runs go back to the script file page where the others go back to the catalog page,
    // and manual puts the device path page in between. Paths are reloaded in exactly those rows
    // whose step leads back to the device path page.
    const Row rows[] = {
        {kScriptFilePage, true, false, kWelcomePage, false},
        {kCatalogPage, false, true, kWelcomePage, false},
        {kDevicePathPage, false, true, kCatalogPage, false},
        {kDevicePathPage, true, true, kScriptFilePage, false},
        {kRevisionPage, false, true, kDevicePathPage, true},
        {kRevisionPage, false, false, kCatalogPage, false},
        {kSummaryPage, false, true, kRevisionPage, false},
        {kSummaryPage, true, true, kDevicePathPage, true},
        {kSummaryPage, true, false, kScriptFilePage, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.page);
        const BackStep step = backStep(row.page, row.internal, row.manual);
        EXPECT_EQ(step.page, row.back);
        EXPECT_EQ(step.reloadPaths, row.reload);
    }
    EXPECT_EQ(pageButtons(kWelcomePage, 5), kNextButton);
    // On the catalog page Next depends on the second argument: 0 leaves Back alone, 1 adds Next.
    // The revision page offers Next even with 0.
    EXPECT_EQ(pageButtons(kCatalogPage, 0), kBackButton);
    EXPECT_EQ(pageButtons(kCatalogPage, 1), kBackButton | kNextButton);
    EXPECT_EQ(pageButtons(kSummaryPage, 0), kBackButton | kFinishButton);
    EXPECT_EQ(pageButtons(kRevisionPage, 0), kBackButton | kNextButton);
}

TEST(UpdateOutcome, JudgesTheRunResultAndTheSecondIdentify)
{
    const char* noRevision = "ERROR: The target device failed to report the new revision number. Press View Log "
                             "for more detailed information.";
    // The good device from which the other rows are derived. Its status 0x21 has bit 0x10 clear;
    // the major fault row sets it, giving 0x31. With the bit clear, majorFault alone does not
    // count as a fault.
    const Reidentified updated{0x21, 0, "1.2", "0000ABCD", "TEST-1"};
    auto with = [](Reidentified d, auto change) {
        change(d);
        return d;
    };
    struct Row {
        const char* name;
        std::int32_t result;
        // Empty stands for a second identify that gave no device. The rows with results 3 to 7
        // carry a good device all the same, to show that its data is then ignored.
        std::optional<Reidentified> device;
        const char* catalog;
        const char* current;
        std::string status;
        bool green;
    };
    const Row rows[] = {
        {"success", 0, updated, "TEST-1", "1.2",
         "Update complete. Please verify this new firmware update before using the target device in its intended "
         "application.",
         true},
        {"complete counts as success", 1, updated, "TEST-1", "1.2", "Update complete.", true},
        {"empty revision counts as updated", 2, with(updated, [](auto& d) { d.currentRevision.clear(); }), "TEST-1",
         "", "Update complete.", true},
        {"identify fails", 0, std::nullopt, "", "N/A", noRevision, false},
        {"major fault", 0, with(updated, [](auto& d) { d.validateStatus |= 0x10; d.majorFault = 1; }), "TEST-1",
         "1.2", "ERROR: The target device reported a fault during programming.", false},
        {"fault flag without the status bit", 0, with(updated, [](auto& d) { d.majorFault = 1; }), "TEST-1", "1.2",
         "Update complete.", true},
        {"old revision", 0, with(updated, [](auto& d) { d.currentRevision = "1.1"; }), "TEST-1", "1.1", noRevision,
         false},
        {"invalid route", 4, updated, "", "N/A", "ERROR: Invalid target device path.", false},
        {"invalid connection", 5, updated, "", "N/A", "ERROR: Invalid connection ID.", false},
        {"stale connection", 6, updated, "", "N/A", "ERROR: Stale connection ID.", false},
        {"out of connections", 7, updated, "", "N/A", "ERROR: Out of connections. Please exit Kelvane and try again.",
         false},
        {"failure", 3, updated, "", "N/A", "ERROR: Update to target device failed.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const UpdateOutcome out = judgeUpdate({row.result, row.device, "1.2", "V1.2"});
        EXPECT_EQ(out.catalog, row.catalog);
        EXPECT_EQ(out.currentRevision, row.current);
        // N/A has two causes: no device, or a result after which the device is not identified
        // again. The old revision and major fault rows fail too, yet still show V1.2.
        EXPECT_EQ(out.newRevision, row.device && reidentifies(row.result) ? "V1.2" : "N/A");
        EXPECT_EQ(out.status.rfind(row.status, 0), 0u) << out.status;
        EXPECT_EQ(out.green, row.green);
        EXPECT_EQ(out.diagnostics, row.green ? kDiagnosticsSucceeded : kDiagnosticsFailed);
    }
}

}  // namespace
