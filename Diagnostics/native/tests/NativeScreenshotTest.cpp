// Pictures of the event log's settings page (in a property frame), the logs dialog and the
// add-computer dialog, taken on a real X server (the program runs under xvfb-run) and kept
// as PNG files in the build's screenshots folder; each is checked for layout.
#include "Diagnostics/native/LogsDialog.h"
#include "platform/testing/TestApplication.h"
#include "Diagnostics/native/QvxNativeLogPPG.h"
#include "platform/eventlog/EventLog.h"
#include "platform/testing/LayoutFaults.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/ui/PropertyFrame.h"
#include "platform/ui/ScriptedDialogPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <filesystem>

namespace kv::diagnostics::native {
namespace {

void ensureApplication() { kv::testing::testApplication("xcb"); }

// Saves the window, after its layout settled, and checks it.
void shoot(QWidget* window, const std::string& name)
{
    window->adjustSize();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << name;
    QCoreApplication::processEvents();
    std::filesystem::create_directories(KV_SCREENSHOT_DIR);
    EXPECT_TRUE(window->grab().save(QString::fromStdString(std::string(KV_SCREENSHOT_DIR) + "/" + name + ".png")));
    const auto faults = kv::testing::layoutFaults(window);
    EXPECT_TRUE(faults.empty()) << name << ": " << ::testing::PrintToString(faults);
}

TEST(NativeScreenshots, SettingsPageLogsDialogAndAddComputerDialog)
{
    ensureApplication();
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    kv::testing::TempMachineRoot root;
    kv::eventlog::installLog("ObDiag");

    auto page = kv::com::make<CQvxNativeLogPPG>();
    {
        kv::ui::PropertyFrame frame(nullptr, u"ObDiag Properties", {}, {page}, 0x409);
        frame.show();
        shoot(&frame, "eventlog-settings-page");
    }

    kv::ui::ScriptedDialogPrompter dialogs;
    dialogs.onDialog([&dialogs](QDialog& logs) {
        logs.show();
        shoot(&logs, "eventlog-logs-dialog");
        dialogs.onDialog([](QDialog& adding) {
            adding.show();
            shoot(&adding, "eventlog-add-computer-dialog");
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
