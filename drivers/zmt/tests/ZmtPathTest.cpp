/*
 * Drives the dialogs that choose a device path or an assembly, and checks what the exported
 * address and identify calls hand back to the host. Offscreen tests show the real Qt dialogs and
 * operate them from a callback that runs while the call under test is waiting for an answer; the
 * ShowPaths cases use a scripted host that answers by dialog id. Output arguments start with odd
 * values, so an untouched one can be told from one that was written. Registry values decide how
 * many slots are scanned and whether the path dialog appears at all.
 */
#include "drivers/common/DialogHost.h"
#include "drivers/zmt/BrowseDlg.h"
#include "drivers/zmt/tests/ZmtRig.h"
// After the rigs: Qt defines keywords that the rigs use as names.
#include "drivers/common/tests/OffscreenDialogs.h"
#include "platform/dtl32/BrowseWidget.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace kv::zmt {
namespace {

using drivers::testing::click;
using drivers::testing::OffscreenDialogHost;
using testing::InfoLists;
using testing::Rig;

// Devices in slots 0 and 2 of driver SIM-1, which the browse control scans up to slot 3.
struct BrowseRig {
    // The default rig supplies the device in slot 0; the second one is added at route 1, 2 with a
    // name of its own. Slots is a count, so 4 covers slots 0 to 3. The 13 bytes copied are the 12
    // characters of the text and its terminator.
    BrowseRig() : rig({})
    {
        rig.adapter.addDevice({.route = {1, 2}, .identities = {[] {
                                   cipsim::IdentityConfig id;
                                   id.name = "Second Device";
                                   return id;
                               }()}});
        registry::Key key;
        registry::Key::open(registry::Hive::LocalMachine, "Software\\Conduvo\\DTL32\\Drivers\\SIM-1", key);
        key.setDword("Slots", 4);
        std::memcpy(entry.data(), "left by host", 13);
    }
    // Calls the export as a host would, with a list of one path buffer. length and manual are
    // passed by reference because the call may change both, and entry receives the chosen route.
    std::uint32_t address(std::int32_t& length, std::uint8_t& manual)
    {
        char* list[] = {entry.data()};
        return NVS_Address2_MT(list, &length, &manual, "TEST-1", rig.block);
    }
    Rig rig;
    std::array<char, NVS_ADDRESS_PATH_SIZE> entry{};
};

TEST(ZmtBrowseTest, SelectedDeviceBecomesTheRoute)
{
    BrowseRig browse;
    int devices = -1;
    QString instruction;
    OffscreenDialogHost host([&](QDialog& dialog) {
        // The label's text is taken only if it is not hidden, so a hidden instruction leaves the
        // string null and fails the comparison below.
        if (auto* label = dialog.findChild<QLabel*>("instruction"); label && !label->isHidden())
            instruction = label->text();
        auto* widget = dialog.findChild<dtl32::BrowseWidget*>("1003");
        ASSERT_NE(widget, nullptr);
        ASSERT_EQ(widget->topLevelItemCount(), 1);
        devices = widget->topLevelItem(0)->childCount();
        // The browse control separates levels with backslashes, while the route given to the host
        // uses spaces: SIM-1\1\2 comes back as SIM-1 1 2.
        EXPECT_TRUE(widget->selectPath("Conduvo API!SIM-1\\1\\2"));
        click(dialog, "1");
    });
    // Neither 5 nor 7 is an expected result, so finding 1 and 0 afterwards proves that the call
    // wrote both.
    std::int32_t length = 5;
    std::uint8_t manual = 7;
    EXPECT_EQ(browse.address(length, manual), 0u);
    EXPECT_EQ(std::string(browse.entry.data()), "Conduvo API!SIM-1 1 2");
    EXPECT_EQ(length, 1);
    EXPECT_EQ(manual, 0);
    EXPECT_EQ(devices, 2);
    EXPECT_EQ(host.caption, "Select the TEST-1 device to update and click OK");
    EXPECT_EQ(instruction, "Select the TEST-1 device to update and click OK");
}

TEST(ZmtBrowseTest, ButtonsWithoutSelection)
{
    struct Row {
        const char* button;
        std::uint32_t result;
    };
    // Button 1 without a selection counts as success (0) and button 2 returns 3. In both cases the
    // host's own path text must survive, and no event or message box may reach the host.
    for (const Row& row : {Row{"1", 0}, Row{"2", 3}}) {
        SCOPED_TRACE(row.button);
        BrowseRig browse;
        OffscreenDialogHost host([&](QDialog& dialog) { click(dialog, row.button); });
        std::int32_t length = 5;
        std::uint8_t manual = 7;
        EXPECT_EQ(browse.address(length, manual), row.result);
        EXPECT_EQ(std::string(browse.entry.data()), "left by host");
        EXPECT_TRUE(browse.rig.host.events.empty());
        EXPECT_TRUE(browse.rig.host.boxes.empty());
    }
}

TEST(ZmtBrowseTest, PathFromBrowseSelection)
{
    Rig rig({});  // binds the library
    struct Row {
        const char* selection;
        const char* route;
    };
    // Only the driver and the first port and address pair are kept: in \1\2\3 the trailing 3 is
    // dropped. A driver without a route passes through unchanged, and a driver that is not
    // configured gives an empty route, as an empty selection does.
    const Row rows[] = {
        {"Conduvo API!SIM-1\\1\\0", "Conduvo API!SIM-1 1 0"},
        {"Conduvo API!SIM-1\\1\\2\\3", "Conduvo API!SIM-1 1 2"},
        {"Conduvo API!SIM-1", "Conduvo API!SIM-1"},
        {"Conduvo API!NOPE\\1\\0", ""},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(CBrowseDlg::PathFromBrowseSelection(row.selection), row.route) << row.selection;
}

TEST(ZmtShowPathsTest, Cases)
{
    struct Row {
        const char* what;
        const char* user;     // null: no value
        const char* machine;  // null: no value
        std::uint8_t manual;
        bool dialog;
    };
    // The user's value is tried first, and the machine's value counts only if the user's is absent
    // or empty. A user value of 0 is a decision, so it shows the dialog even with 1 set for the
    // machine. With no value at all the dialog appears too. Suppressing the dialog sets manual to
    // 1.
    const Row rows[] = {
        {"user 1", "1", "0", 1, false},
        {"user 0: machine not read", "0", "1", 0, true},
        {"no user value, machine 1", nullptr, "1", 1, false},
        {"empty user value, machine 1", "", "1", 1, false},
        {"no user value, machine 0", nullptr, "0", 0, true},
        {"no values", nullptr, nullptr, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh registry root for every row keeps one row's values from leaking into the next,
        // which matters for the rows that expect a value to be missing.
        kv::testing::TempMachineRoot root;
        const char* settings = "Software\\Tessmark\\TK_ZMT\\Settings";
        registry::Key key;
        if (row.user) {
            registry::Key::create(registry::Hive::CurrentUser, settings, key);
            key.setString("ShowPaths", row.user);
        }
        if (row.machine) {
            registry::Key::create(registry::Hive::LocalMachine, settings, key);
            key.setString("ShowPaths", row.machine);
        }
        drivers::ScriptedDialogHost dialogs;
        dialogs.answer("129", NVS_IDOK);
        drivers::setDialogHost(&dialogs);
        std::array<char, NVS_ADDRESS_PATH_SIZE> entry{};
        char* list[] = {entry.data()};
        std::int32_t length = 9;
        std::uint8_t manual = 7;
        EXPECT_EQ(NVS_Address2(list, &length, &manual, "TEST-1"), 0u);
        EXPECT_EQ(manual, row.manual);
        EXPECT_EQ(dialogs.asked().size(), row.dialog ? 1u : 0u);
        // The list starts with length 9: the dialog path stores 1, while the path without a dialog
        // must leave the 9 alone.
        EXPECT_EQ(length, row.dialog ? 1 : 9) << "the list length is untouched without the dialog";
        // The global host pointer refers to a local object, so it is cleared before that object
        // goes out of scope at the end of the row.
        drivers::setDialogHost(nullptr);
    }
}

TEST(ZmtAssembliesDialogTest, ChosenAssemblyIsIdentified)
{
    std::vector<std::string> listed;
    OffscreenDialogHost host([&](QDialog& dialog) {
        auto* list = dialog.findChild<QListWidget*>("1002");
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < list->count(); ++i)
            listed.push_back(list->item(i)->text().toStdString());
        // The first assembly is preselected. Choosing the second one proves that the user's
        // choice, not the default, reaches the handle.
        EXPECT_EQ(list->currentRow(), 0);
        list->setCurrentRow(1);
        click(dialog, "1");
    });
    cipsim::IdentityConfig main, second;
    main.assemblyName = "Main Assembly";
    second.assemblyName = "Second Assembly";
    // The second assembly gets a distinct first instance and serial so that its results are
    // recognisable: 5 turns up in pad9, and serial 0x22 is printed as eight hex digits, 00000022.
    second.firstNvsInstance = 5;
    second.serial = 0x22;
    Rig rig({.identities = {main, second}});
    InfoLists lists;
    EXPECT_EQ(rig.identify(lists), 0u);
    EXPECT_EQ(listed, (std::vector<std::string>{"Main Assembly", "Second Assembly"}));
    EXPECT_EQ(host.caption, "Multiple Assemblies Found");
    EXPECT_EQ(rig.handle.pad8, 2);
    EXPECT_EQ(rig.handle.pad9, 5);
    EXPECT_EQ(lists.line(1), "00000022");
}

}  // namespace
}  // namespace kv::zmt
