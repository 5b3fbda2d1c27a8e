// The configuration control with its widgets: the tree, the pages it shows, SetDirty, Apply
// and Help, driven as a user drives them.
#include "Diagnostics/Src/QVXDiagnosticTaps/ODBCAdaptorIds.h"
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/config/tests/ControlFixture.h"
#include "platform/fs/Fs.h"
#include "platform/qsutil/QSUtil.h"
#include "platform/testing/ComponentLibraries.h"

#include <filesystem>
#include <fstream>

namespace kv::diagnostics::config {
namespace {

using testing::fakeAdaptor;

// One bit per severity, so a routing value is their sum: kError | kInfo is 5, and all four
// together make 15, the severities a FakeAdaptor supports by default.
constexpr std::uint32_t kError = 1, kWarning = 2, kInfo = 4, kAudit = 8;

// Reads the control through its widgets alone, found by object name below the fixture's window_.
// Both helpers dereference what they find without a check, so open() has to come first.
class ConfigControl : public testing::ControlFixture {
protected:
    // Each tree item as "depth title", in the tree's order.
    std::vector<std::string> treeItems() const
    {
        std::vector<std::string> out;
        // A std::function because the lambda calls itself by name, which an auto variable could
        // not do in its own initializer. An item is written before its children, so the result
        // reads top to bottom like the tree on screen.
        std::function<void(QTreeWidgetItem*, int)> walk = [&](QTreeWidgetItem* item, int depth) {
            out.push_back(std::to_string(depth) + " " + item->text(0).toStdString());
            for (int i = 0; i < item->childCount(); ++i)
                walk(item->child(i), depth + 1);
        };
        // The type matters as much as the name: the database adaptor's page has a QLineEdit that
        // is also called "201".
        auto* tree = window_.findChild<QTreeWidget*>("201");
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            walk(tree->topLevelItem(i), 0);
        return out;
    }
    std::string caption() const { return window_.findChild<QLabel*>("212")->text().toStdString(); }
};

// The event-log adaptor (registered for real) gets its own page, an adaptor without pages
// a general page.
TEST_F(ConfigControl, TreeLayoutAndTheFirstPage)
{
    // Registered before open(), so that the class is known when the control looks for the page of
    // its adaptor. An empty string means that nothing went wrong.
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnosticsNative.so"}), "");
    // The fixture's loader inserts each adaptor at the front, so these three reach the control in
    // the reverse of the order written here.
    addAdaptor(fakeAdaptor(u"SIM-1 Log", u"{00000000-0000-0000-0000-000000000001}"));
    addAdaptor(
        fakeAdaptor(u"Orbisyn Native Event Log", kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog))));
    addAdaptor(fakeAdaptor(u"alpha ZMT-1 Log", u"{00000000-0000-0000-0000-000000000002}"));
    open();
    // Adaptors sit at depth 2 below CE Receiver, while General is a sibling of CE Receiver and
    // comes after all of them.
    EXPECT_EQ(treeItems(), (std::vector<std::string>{"0 Orbisyn Diagnostics", "1 CE Receiver", "2 alpha ZMT-1 Log",
                                                     "2 Orbisyn Native Event Log", "2 SIM-1 Log", "1 General"}));
    EXPECT_EQ(caption(), "Orbisyn Diagnostics");
    auto* text = find<QLabel>("65535");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isVisible());

    // The last column is the object name of the page's widget. General and SIM-1 Log share caption
    // and page name, as an adaptor without pages of its own gets the general page.
    const struct {
        const char* item;
        const char* caption;
        const char* page;
    } pages[] = {{"General", "General Settings", "113"},
                 {"CE Receiver", "CE Receiver", "129"},
                 {"SIM-1 Log", "General Settings", "113"},
                 {"Orbisyn Native Event Log", "Event Log", "105"},
                 {"Orbisyn Diagnostics", "Orbisyn Diagnostics", "108"}};
    for (const auto& p : pages) {
        select(p.item);
        EXPECT_EQ(caption(), p.caption) << p.item;
        int shown = 0;
        // Several widgets may carry one page name, since a page shown earlier stays in the window
        // hidden. Counting the visible ones proves both that the page is shown and that no second
        // one of that name is left showing.
        for (QWidget* w : window_.findChildren<QWidget*>(QString(p.page)))
            shown += w->isVisible();
        EXPECT_EQ(shown, 1) << p.item;
    }
    // An adaptor's own general page edits no list: no entries, every box disabled.
    select("SIM-1 Log");
    EXPECT_EQ(find<QListWidget>("210")->count(), 0);
    EXPECT_FALSE(find<QCheckBox>("239")->isEnabled());
}

TEST_F(ConfigControl, WithoutTheLogManagerTheTreeIsEmptyAndThePageAreaSaysWhy)
{
    // With false the loader returns E_FAIL, which stands for a log manager that cannot be had.
    open(false);
    EXPECT_TRUE(treeItems().empty());
    auto* why = find<QLabel>("noAdaptorList");
    ASSERT_NE(why, nullptr);
    EXPECT_TRUE(why->isVisible());
    EXPECT_TRUE(why->text().contains("service host could not be reached")) << why->text().toStdString();
    // Applying with no pages counts as success because there is nothing to save, but Help needs a
    // shown page and reports an error without one.
    EXPECT_EQ(control_->Apply(), S_OK);
    EXPECT_EQ(control_->Help(), E_UNEXPECTED);
}

TEST_F(ConfigControl, TwoAdaptorsWithMixedRoutingKeepTheirValuesWhenApplied)
{
    // Places 0 to 3 of the routing belong to the audience bits 1, 2, 4 and 8 (see
    // FakeAdaptor::index). At place 2, Eng, A holds 5 and B holds 4: they agree on Info but differ
    // on Error. With both selected, the Error box is therefore mixed and the Info box plainly
    // checked.
    addAdaptor(fakeAdaptor(u"A", u"{00000000-0000-0000-0000-000000000001}", {0, 0, kError | kInfo, kAudit}));
    addAdaptor(fakeAdaptor(u"B", u"{00000000-0000-0000-0000-000000000002}", {0, 0, kInfo, 0}));
    open();
    select("General");
    selectAdaptors({"A", "B"});
    auto* box = find<QCheckBox>("239");
    ASSERT_EQ(box->checkState(), Qt::PartiallyChecked);
    std::vector<Qt::CheckState> states;
    // Three clicks go once round the cycle and end on the mixed state again, so the box asks for
    // no change when Apply runs.
    for (int i = 0; i < 3; ++i) {
        box->click();
        states.push_back(box->checkState());
    }
    EXPECT_EQ(states, (std::vector<Qt::CheckState>{Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked}));
    // Info/Eng was the same for both: it toggles.
    auto* info = find<QCheckBox>("244");
    ASSERT_EQ(info->checkState(), Qt::Checked);
    info->click();
    info->click();
    EXPECT_EQ(info->checkState(), Qt::Checked);

    EXPECT_EQ(control_->Apply(), S_OK);
    // A mixed box must leave each adaptor its own value: writing one common value would give B the
    // Error bit or take it from A.
    EXPECT_EQ(adaptors_[0]->routed, (std::array<std::uint32_t, 4>{0, 0, kError | kInfo, kAudit}));
    EXPECT_EQ(adaptors_[1]->routed, (std::array<std::uint32_t, 4>{0, 0, kInfo, 0}));
    // EventRecorder writes a call as its DISPID with the arguments in brackets, so this is event 1
    // with the integer 1. Five clicks gave a single event.
    EXPECT_EQ(events_->events, (std::vector<std::string>{"1(1)"}));
}

TEST_F(ConfigControl, ZentracBoxesAreDisabledForAnAdaptorWithoutZentrac)
{
    // The last argument is the audience mask. 14 is 2 + 4 + 8 and lacks bit 1, the Zentrac
    // audience; 15 has it as well.
    addAdaptor(fakeAdaptor(u"No Zentrac", u"{00000000-0000-0000-0000-000000000001}", {}, 14));
    addAdaptor(fakeAdaptor(u"Every audience", u"{00000000-0000-0000-0000-000000000002}", {}, 15));
    open();
    select("General");
    const struct {
        QString adaptor;
        bool enabled;
    } cases[] = {{"No Zentrac", false}, {"Every audience", true}};
    for (const auto& c : cases) {
        selectAdaptors({c.adaptor});
        for (const char* id : {"241", "243", "245", "252"})
            EXPECT_EQ(find<QCheckBox>(id)->isEnabled(), c.enabled) << id << " " << c.adaptor.toStdString();
        // Box 240 belongs to another audience and stays enabled in both cases, which shows that
        // the page disables single boxes and not the whole group.
        EXPECT_TRUE(find<QCheckBox>("240")->isEnabled());
    }
}

TEST_F(ConfigControl, SetDirtyFiresOnceAndApplyingSavesTheChanges)
{
    // Needed before open(): without the receiver the CE controls clicked below, 232 and 229, are
    // hidden.
    installReceiver();
    addAdaptor(fakeAdaptor(u"A", u"{00000000-0000-0000-0000-000000000001}", {0, 0, 0, kError}));
    open();
    select("General");
    find<QCheckBox>("239")->click();  // Error for Eng
    find<QCheckBox>("237")->click();  // no Error for Op
    find<QCheckBox>("232")->click();  // CE allowed
    select("CE Receiver");
    find<QCheckBox>("229")->click();
    // Four clicks on two different pages still give one event, because the control is already
    // dirty after the first.
    EXPECT_EQ(events_->events, (std::vector<std::string>{"1(1)"}));

    // The receiver is registered without its service: its page fails, the general page is saved.
    EXPECT_EQ(control_->Apply(), E_FAIL);
    // Error moved from Op (place 3) to Eng (place 2). The failure of the receiver's page did not
    // hold back the general page.
    EXPECT_EQ(adaptors_[0]->routed, (std::array<std::uint32_t, 4>{0, 0, kError, 0}));
    std::uint32_t allowCe = 0;
    // Called without a third argument, adaptorKey() leaves AllowCE alone. The fixture stored 0
    // when the adaptor was added, so the 1 read here comes from Apply.
    ASSERT_EQ(testing::adaptorKey("A", u"{00000000-0000-0000-0000-000000000001}").getDword("AllowCE", allowCe), 0);
    EXPECT_EQ(allowCe, 1u);
    EXPECT_EQ(audits_, (std::vector<std::u16string>{u"Diagnostics configuration changed: messages from CE devices are "
                                                    u"allowed for the adaptor A; it now receives them."}));
    EXPECT_EQ(caption(), "CE Receiver");
    EXPECT_EQ(prompts_->shown().size(), 1u);
    // The failed Apply fired no further event.
    EXPECT_EQ(events_->events.size(), 1u);
}

TEST_F(ConfigControl, AFailingPageIsSelectedAndApplyFails)
{
    addAdaptor(fakeAdaptor(u"A", u"{00000000-0000-0000-0000-000000000001}"));
    // The fake still records the request in sets but returns this error before it touches routed.
    adaptors_[0]->setResult = E_INVALIDARG;
    open();
    select("General");
    find<QCheckBox>("239")->click();
    // Moves away from the page that will fail, so the caption checked after Apply proves that the
    // control went back to it.
    select("Orbisyn Diagnostics");
    EXPECT_EQ(control_->Apply(), E_FAIL);
    EXPECT_EQ(caption(), "General Settings");
    ASSERT_EQ(prompts_->shown().size(), 1u);
    EXPECT_NE(prompts_->shown()[0].text.find(u"The routing of the adaptor A could not be changed"),
              std::u16string::npos);
    EXPECT_TRUE(audits_.empty());
    // It stays to be applied: the next Apply tries again.
    adaptors_[0]->setResult = S_OK;
    adaptors_[0]->sets.clear();
    EXPECT_EQ(control_->Apply(), S_OK);
    // No box was clicked between the two calls, so the value comes from the change the page kept
    // after its failure.
    EXPECT_EQ(adaptors_[0]->routed[2], kError);
}

TEST_F(ConfigControl, ApplyWithNothingChangedWritesNothing)
{
    installReceiver();
    addAdaptor(fakeAdaptor(u"A", u"{00000000-0000-0000-0000-000000000001}", {0, kWarning, 0, 0}));
    open();
    // Showing a page fills its widgets, and that must not count as an edit. General comes last
    // because find() looks only at the shown page, and the list is read next.
    for (const char* item : {"CE Receiver", "A", "Orbisyn Diagnostics", "General"})
        select(item);
    // The only adaptor is selected without a call to selectAdaptors().
    ASSERT_EQ(find<QListWidget>("210")->selectedItems().size(), 1);
    EXPECT_EQ(control_->Apply(), S_OK);
    // The fake records a request even when it fails, so an empty list means that Apply made no
    // call at all.
    EXPECT_TRUE(adaptors_[0]->sets.empty());
    EXPECT_TRUE(audits_.empty());
    EXPECT_TRUE(prompts_->shown().empty());
    EXPECT_TRUE(events_->events.empty());
    kv::registry::Key diagnostics;
    std::uint32_t port = 0;
    // Holds when the key cannot be opened as well as when it has no Port value; the && keeps
    // getDword from running on a key that was not opened.
    EXPECT_FALSE(kv::registry::Key::open(kv::registry::Hive::LocalMachine, kDiagnosticsKey, diagnostics) == 0 &&
                 diagnostics.getDword("Port", port) == 0)
        << "Port was written";
}

TEST_F(ConfigControl, WithoutTheReceiverNoCeControlsAndNoCeBox)
{
    addAdaptor(fakeAdaptor(u"A", u"{00000000-0000-0000-0000-000000000001}"));
    const struct {
        bool installed;
    } cases[] = {{false}, {true}};
    // The order of the cases matters: installReceiver() is not undone within the test, so the case
    // without it has to run first.
    for (const auto& c : cases) {
        if (c.installed)
            installReceiver();
        open();
        select("CE Receiver");
        for (const char* id : {"229", "255", "256"}) {
            // find() tests whether the parent is visible, not the widget itself, so a hidden
            // control is still found and its own visibility can be checked.
            QWidget* w = find<QWidget>(id);
            ASSERT_NE(w, nullptr) << id;
            EXPECT_EQ(w->isVisible(), c.installed) << id;
        }
        if (c.installed) {
            EXPECT_EQ(find<QLineEdit>("255")->text(), "4445");
            EXPECT_FALSE(find<QCheckBox>("229")->isChecked());
            // The port field shows its value but cannot be edited while box 229 is unchecked.
            EXPECT_FALSE(find<QLineEdit>("255")->isEnabled());
        }
        select("General");
        EXPECT_EQ(find<QCheckBox>("232")->isVisible(), c.installed);
        // The next open() reuses window_, where select() takes a single tree named "201", so this
        // round's control is dropped first.
        control_.reset();
    }
}

TEST_F(ConfigControl, HelpOfTheShownPage)
{
    addAdaptor(fakeAdaptor(u"A", u"{00000000-0000-0000-0000-000000000001}"));
    open();
    const std::string folder = kv::testing::buildBinFolder().string();
    // The expected text has RecordingHelp's form: the file, then " @" and the help context, which
    // differs from page to page.
    const struct {
        const char* item;
        bool helpFileExists;
        std::string shown;
    } cases[] = {
        {"Orbisyn Diagnostics", true, (kv::qsutil::helpFolder() / "QVXDiagConfig.chm").string() + " @1"},
        {"CE Receiver", true, (kv::qsutil::helpFolder() / "QVXDiagConfig.chm").string() + " @2"},
        {"General", true, (kv::qsutil::helpFolder() / "QVXDiagConfig.chm").string() + " @3"},
        // Without the help file the page's help fails: the control opens the page's help
        // file in its own folder.
        {"General", false, folder + "/QVXDiagConfig @3"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(kv::qsutil::helpFolder());
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // on disk before Help() runs.
        if (c.helpFileExists)
            std::ofstream(kv::qsutil::helpFolder() / "QVXDiagConfig.chm") << "help";
        else
            std::filesystem::remove(kv::qsutil::helpFolder() / "QVXDiagConfig.chm");
        select(c.item);
        help_->shown.clear();
        EXPECT_EQ(control_->Help(), S_OK);
        EXPECT_EQ(help_->shown, std::vector<std::string>{c.shown}) << c.item;
    }
}

// The database adaptor (registered for real) gets its settings page, dialog 106; a change
// there is applied with the control and its help is the page's own.
TEST_F(ConfigControl, TheDatabaseAdaptorsSettingsPage)
{
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"ObDiagnosticsODBC.so"}), "");
    addAdaptor(fakeAdaptor(u"ODBC Database", kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_ODBCAdaptor))));
    open();
    select("ODBC Database");
    EXPECT_EQ(caption(), "ODBC Database Destination Setup");
    auto* interval = find<QLineEdit>("201");
    ASSERT_NE(interval, nullptr);
    EXPECT_TRUE(interval->parentWidget()->isVisible());
    EXPECT_EQ(interval->text(), "2");
    // setText() emits textChanged but not textEdited, and the event expected next shows that a
    // value set this way also makes the control dirty.
    interval->setText("7");
    EXPECT_EQ(events_->events.size(), 1u);
    EXPECT_EQ(control_->Apply(), S_OK);
    std::ifstream file(kv::fs::knownFolder(kv::fs::KnownFolder::CommonDocuments) / "Halvern" / "ObDiagODBCadaptor.ini");
    // A file that is missing gives an empty string, so the search below fails instead of the read.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ExportValue=7"), std::string::npos) << text;
    EXPECT_TRUE(prompts_->shown().empty());

    std::filesystem::create_directories(kv::qsutil::helpFolder());
    std::ofstream(kv::qsutil::helpFolder() / "ObDiagOdbc.chm") << "help";
    help_->shown.clear();
    EXPECT_EQ(control_->Help(), S_OK);
    // The page names its own file and context 200, not the QVXDiagConfig.chm that the control's
    // other pages use.
    EXPECT_EQ(help_->shown, std::vector<std::string>{(kv::qsutil::helpFolder() / "ObDiagOdbc.chm").string() + " @200"});
}

}  // namespace
}  // namespace kv::diagnostics::config
