/*
 * Checks the shared helpers with which drivers read script values, report errors and run dialogs.
 * The script test reads one temporary file through three number readers that treat the same text
 * differently. The error test passes callbacks that write into a list, so both the content and the
 * order of the reports can be compared. The dialog tests install a host with setDialogHost and set
 * it back to null at the end, because the hosts live on the test's stack.
 */
#include "drivers/common/DialogHost.h"
#include "drivers/common/ErrorReport.h"
#include "drivers/common/ScriptKeys.h"

#include "platform/com/Dispatcher.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/threads/MessageLoop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kv::drivers {
namespace {

class ScriptKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        script_ = root_.path() / "update.nvs";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // a test reads it. The section and some keys are spelled in another letter case than in
        // the lookups, which therefore have to ignore case.
        std::ofstream(script_) << "[device]\n"
                                  "numberupdates=0x1F\nOctal=017\nTrailing=12abc\nNegative=-1\nEmpty=\n"
                                  "Long=" << std::string(300, '7') << "\n";
    }
    testing::TempMachineRoot root_;
    std::filesystem::path script_;
};

TEST_F(ScriptKeysTest, ThreeNumberRules)
{
    struct Row {
        const char* key;
        std::uint32_t whole;   // default 50
        std::uint32_t number;  // default text "0"
        std::int32_t integer;  // default 1
    };
    // The text 017 is octal 15 for readWholeNumber and readNumber but decimal 17 for readInteger,
    // and 0x1F gives readInteger 0 because it stops at the x. For 12abc, readWholeNumber refuses
    // the trailing letters and returns its default 50, while the other two keep the leading 12.
    const Row rows[] = {
        {"NumberUpdates", 31, 31, 0},
        {"octal", 15, 15, 17},
        {"Trailing", 50, 12, 12},
        {"Negative", 0xFFFFFFFF, 0xFFFFFFFF, -1},
        {"Empty", 50, 0, 1},
        {"Missing", 50, 0, 1},
        {"Long", 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF},  // cut to 255 digits, then saturated
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(readWholeNumber(script_, "Device", row.key, 50), row.whole);
        EXPECT_EQ(readNumber(script_, "Device", row.key, "0"), row.number);
        EXPECT_EQ(readInteger(script_, "DEVICE", row.key, 1), row.integer);
    }
    EXPECT_EQ(readScriptText(script_, "Device", "Long")->size(), kScriptValueMax);
}

struct Recorded {
    std::vector<std::string> calls;
    // The callbacks are plain function pointers, so the object to record into travels as an
    // integer in ctx.
    static uint32_t box(intptr_t ctx, const char* text, const char* caption, uint32_t style, uint32_t help)
    {
        reinterpret_cast<Recorded*>(ctx)->calls.push_back("box " + std::string(text) + "|" + caption + "|" +
                                                          std::to_string(style) + "|" + std::to_string(help));
        return 1;
    }
    static uint32_t event(intptr_t ctx, uint32_t code, uint32_t status, const char* text)
    {
        reinterpret_cast<Recorded*>(ctx)->calls.push_back("event " + std::to_string(code) + "|" +
                                                          std::to_string(status) + "|" + text);
        return 0;
    }
};

TEST(ErrorReportTest, EventFirstThenHeadlineWithHelp)
{
    Recorded r;
    HostCallbacks host{&Recorded::box, reinterpret_cast<intptr_t>(&r), &Recorded::event, reinterpret_cast<intptr_t>(&r)};
    reportError(host, "TK_ZMT.DLL", 149, "Headline", 64, "Detail");
    // The style 16400 is 0x4010: the Help button flag 0x4000 plus the error icon 0x10 of the Win32
    // message box styles.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"event 64|2|Detail", "box Headline|TK_ZMT.DLL|16400|149"}));
}

TEST(DialogHostTest, GuiHostRunsTheDialogOnTheGuiThread)
{
    threads::MessageLoopThread gui;
    com::LoopDispatcher dispatcher(gui.loop());
    GuiThreadDialogHost host(dispatcher);
    setDialogHost(&host);
    std::thread::id ranOn;
    EXPECT_EQ(runDialog("Browse", [&] {
                  ranOn = std::this_thread::get_id();
                  return 1;
              }),
              1);
    // The comparison itself runs on the loop, so it holds only if the dialog function ran on that
    // same thread.
    EXPECT_TRUE(gui.loop().runOnLoop([&] { return std::this_thread::get_id() == ranOn; }));
    setDialogHost(nullptr);
    EXPECT_EQ(runDialog("Browse", [] { return 1; }), NVS_IDCANCEL) << "no host: cancelled";
}

TEST(DialogHostTest, ScriptedHostAnswersWithoutShowing)
{
    ScriptedDialogHost host;
    host.answer("Multiple Assemblies Found", NVS_IDOK);
    setDialogHost(&host);
    // Fails the test when called, so the result has to come from the host alone.
    auto never = []() -> int { ADD_FAILURE() << "shown"; return 0; };
    EXPECT_EQ(runDialog("Multiple Assemblies Found", never), NVS_IDOK);
    EXPECT_EQ(runDialog("Multiple Assemblies Found", never), NVS_IDCANCEL) << "answer used up";
    // The second request counts too, although no answer was left for it.
    EXPECT_EQ(host.asked().size(), 2u);
    setDialogHost(nullptr);
}

}  // namespace
}  // namespace kv::drivers
