// Pictures of the event log's settings page (in a property frame), the logs dialog and the
// add-computer dialog, taken on a real X server (the program runs under xvfb-run) and kept
// as PNG files in the build's screenshots folder; each is checked for layout.
#include "Diagnostics/native/LogsDialog.h"
#include "platform/testing/TestApplication.h"
#include "Diagnostics/native/QvxNativeLogPPG.h"
#include "platform/eventlog/EventLog.h"
#include "platform/testing/Screenshot.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/ScriptedDialogPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

namespace kv::diagnostics::native {
namespace {

void ensureApplication() { kv::testing::testApplication("xcb"); }

TEST(NativeScreenshots, SettingsPageLogsDialogAndAddComputerDialog)
{
    ensureApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    kv::testing::TempMachineRoot root;
    kv::eventlog::installLog("ObDiag");

    auto page = kv::com::make<CQvxNativeLogPPG>();
    {
        kv::ui::PropertyFrame frame(nullptr, u"ObDiag Properties", {}, {page}, 0x409);
        kv::testing::shoot(&frame, "eventlog-settings-page", kv::testing::Fit::Contents);
    }

    kv::ui::ScriptedDialogPrompter dialogs;
    dialogs.onDialog([&dialogs](QDialog& logs) {
        kv::testing::shoot(&logs, "eventlog-logs-dialog", kv::testing::Fit::Contents);
        dialogs.onDialog([](QDialog& adding) {
            kv::testing::shoot(&adding, "eventlog-add-computer-dialog", kv::testing::Fit::Contents);
            return int(QDialog::Rejected);
        });
        logs.findChild<QPushButton*>("3")->click();
        return int(QDialog::Rejected);
    });
    CLogsDialog logs(u"<Logs>\r\n    <Log>\"PC7\\ObDiag\"</Log>\r\n    <Log>\"plant-4\\ObDiag\"</Log>\r\n</Logs>\r\n");
    EXPECT_EQ(logs.DoModal(dialogs, nullptr), 2);
    EXPECT_EQ(dialogs.shown(), (std::vector<std::string>{"124", "125"}));
}

}  // namespace
}  // namespace kv::diagnostics::native
