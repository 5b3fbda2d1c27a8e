// The test driver as a host sees it: loaded from the build folder, answering from a
// scenario file, calling back, and tracing every call.
#include "drivers/common/NvsDriver.h"
#include "drivers/testdriver/HeldCalls.h"
#include "platform/dynlib/Library.h"
#include "platform/testing/TempMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Shared at file level because the driver takes plain function pointers, which cannot capture the
// fixture. SetUp empties it before each test.
std::vector<std::string> calls;  // what the callbacks saw, in order

uint32_t messageBox(intptr_t context, const char* text, const char* caption, uint32_t style,
                    uint32_t help)
{
    calls.push_back("mb " + std::to_string(context) + " " + text + "|" + caption + " " +
                    std::to_string(style) + " " + std::to_string(help));
    // A distinctive answer that the trace must show: it appears there as 2.
    return NVS_IDCANCEL;
}

uint32_t eventLog(intptr_t context, uint32_t code, uint32_t status, const char* text)
{
    calls.push_back("ev " + std::to_string(context) + " " + std::to_string(code) + " " +
                    std::to_string(status) + " " + text);
    return 0;
}

uint32_t progress(intptr_t context, uint32_t percent, const char* text)
{
    calls.push_back("pr " + std::to_string(context) + " " + std::to_string(percent) + " " + text);
    return 0;
}

// Gives each test its own scenario and trace file and points the driver to them through the
// environment. Tests load a library, write a scenario, call entry points and then read the trace.
class TestDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        scenario_ = root_.path() / "scenario.txt";
        trace_ = root_.path() / "trace.txt";
        setenv("KV_TESTDRIVER_SCENARIO", scenario_.c_str(), 1);
        setenv("KV_TESTDRIVER_TRACE", trace_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_TRACE");
    }

    // Returns void because the fatal gtest assertions can only be used in void functions.
    void load(const char* file)
    {
        ASSERT_TRUE(lib_.load(kv::testing::buildBinFolder() / file)) << lib_.error();
    }
    template <class Fn>
    Fn* entry(const char* name)
    {
        auto* fn = lib_.symbol<Fn*>(name);
        // Non-fatal since this function returns a value; the message names the symbol that was not
        // found.
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }
    // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
    // text is on disk before the next driver call.
    void scenario(const std::string& text) { std::ofstream(scenario_) << text; }
    std::vector<std::string> trace()
    {
        // Reads the file afresh each time, so a test can look at the trace between calls or while
        // one is still held.
        std::ifstream in(trace_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // Members are destroyed in reverse order, so the library object goes before the folder that
    // holds its scenario and trace.
    kv::testing::TempMachineRoot root_;
    std::filesystem::path scenario_, trace_;
    kv::dynlib::Library lib_;
};

TEST_F(TestDriverTest, InitialiseCallsBackInOrderAndTracesArguments)
{
    load("TK_TEST.so");
    scenario("[NVS_Initialize2]\n"
             "event 2 1 \"init\"\n"
             "messagebox 0x4030 7 \"Text\" \"Caption\"\n"
             "eventmask 2116\n");
    // Both start at 99 so that the values expected below, 2116 and 0, can only come from the
    // driver writing them.
    uint32_t mask = 99, reserved = 99;
    auto* init = entry<NVS_Initialize2_fn>("NVS_Initialize2");
    ASSERT_EQ(init(messageBox, 11, eventLog, 12, &mask, 0, &reserved, nullptr, 30000), 0u);
    EXPECT_EQ(mask, 2116u);
    EXPECT_EQ(reserved, 0u);
    // Contexts 11 and 12 differ so that a swap between the two callbacks would show. The style
    // 0x4030 is 16432 in decimal.
    EXPECT_EQ(calls, (std::vector<std::string>{"ev 12 2 1 init", "mb 11 Text|Caption 16432 7"}));
    // The call line comes first, then each callback indented with the value the host returned,
    // then the return line with the output.
    EXPECT_EQ(trace(), (std::vector<std::string>{
                           "NVS_Initialize2 messagebox_context=0xb eventlog_context=0xc "
                           "reserved=0 hwnd=0x0 latency=30000",
                           "  event 2 1 \"init\" = 0",
                           "  messagebox 16432 7 \"Text\" \"Caption\" = 2",
                           "NVS_Initialize2 = 0 eventmask=2116"}));
}

TEST_F(TestDriverTest, IdentifyFillsWhatTheScenarioNamesWithinTheBuffers)
{
    load("TK_TEST.so");
    // With 50-byte buffers, 49 bytes are left beside the terminator. Cutting at 49 would keep half
    // of the last character, so the text must end after the 48 x's.
    std::string longLine = std::string(48, 'x') + "\xC3\xA9";  // 50 bytes, last char 2 bytes
    scenario("[NVS_Identify]\n"
             "deviceinfo 0 u16 0x0102\n"
             "deviceinfo 158 u8 9\n"
             "moreinfo 1 \"0012ABCD\"\n"
             "moreinfo 2 \"" + longLine + "\"\n"
             "status 0x21\npad8 3\npad9 17\n");
    // The 0xEE fill shows which bytes the driver wrote: a u16 in slot 0 must leave byte 2 alone,
    // and slot 1, which the scenario does not name, must stay as it was.
    std::vector<std::vector<uint8_t>> slots(NVS_DEVICE_INFO_SLOTS, std::vector<uint8_t>(50, 0xEE));
    std::vector<uint8_t*> slotPtrs;
    for (auto& s : slots)
        slotPtrs.push_back(s.data());
    std::vector<std::vector<char>> lines(NVS_MORE_INFO_LINES, std::vector<char>(50, '\0'));
    std::vector<char*> linePtrs;
    for (auto& l : lines)
        linePtrs.push_back(l.data());
    char route[] = "1,2";
    HandleTypeStruct2 h{};
    h.hType = 1;
    h.pad1.pszRoute = route;
    h.pad10 = 0x101;
    // On entry the counts give the room in the two arrays; on return they hold how many entries
    // were filled.
    int32_t devCount = 159, moreCount = 50;
    uint32_t status = 0;
    auto* identify = entry<NVS_Identify_fn>("NVS_Identify");
    ASSERT_EQ(identify(&h, slotPtrs.data(), &devCount, linePtrs.data(), &moreCount, &status), 0u);
    EXPECT_EQ(slots[0][0], 0x02);
    EXPECT_EQ(slots[0][1], 0x01);
    EXPECT_EQ(slots[0][2], 0xEE);
    EXPECT_EQ(slots[158][0], 9);
    EXPECT_EQ(slots[1][0], 0xEE);
    EXPECT_STREQ(lines[1].data(), "0012ABCD");
    EXPECT_EQ(std::string(lines[2].data()), std::string(48, 'x'));  // cut before the split char
    EXPECT_EQ(devCount, 2);
    EXPECT_EQ(moreCount, 2);
    EXPECT_EQ(status, 0x21u);
    EXPECT_EQ(h.pad8, 3);
    EXPECT_EQ(h.pad9, 17);
    // The call line shows the arguments as they came in, so pad8 and pad9 are still 0 here
    // although the driver later sets them to 3 and 17. Fifty equal empty lines are folded into one
    // item.
    EXPECT_EQ(trace().front(),
              "NVS_Identify hType=1 route=\"1,2\" pad2=0 pad3=0 pad4=0 pad5=0 pad6=0 pad7=0 "
              "pad8=0 pad9=0 pad10=257 deviceinfocount=159 moreinfocount=50 moreinfo=50*\"\"");
}

TEST_F(TestDriverTest, CallNumbersCountFromTheScenarioTheDriverLastRead)
{
    load("TK_TEST.so");
    // Only the second call matches, so three calls return 0, 3 and 0.
    scenario("[NVS_Transfer#2]\nresult 3\n");
    auto* transfer = entry<NVS_Transfer_fn>("NVS_Transfer");
    HandleTypeStruct2 h{};
    const uint8_t data[] = {0xAB, 0x01};
    EXPECT_EQ(transfer(&h, 1, 5, data, 2), 0u);
    EXPECT_EQ(transfer(&h, 1, 21, data, 2), 3u);
    EXPECT_EQ(transfer(&h, 1, 37, data, 2), 0u);
    // Rewriting the scenario restarts the numbering: the fourth call overall counts as number 1
    // and gets result 4.
    scenario("[NVS_Transfer#1]\nresult 4\n");
    EXPECT_EQ(transfer(&h, 1, 5, data, 2), 4u);
    EXPECT_NE(trace()[0].find("instance=1 offset=5 length=2 data=AB01"), std::string::npos);
}

// A held call names itself to the listener and returns only once released; without a
// listener it goes on at once.
TEST_F(TestDriverTest, HeldCallWaitsUntilReleased)
{
    load("TK_TEST.so");
    const auto socket = root_.path() / "held";
    scenario("[NVS_Reset]\nhold \"" + socket.string() + "\"\nresult 4\n");
    auto* reset = entry<NVS_Reset_fn>("NVS_Reset");
    HandleTypeStruct2 h{};
    h.pad2 = 7;
    {
        // The listener lives only in this block, so the call made after it finds nobody at the
        // socket.
        kv::testdriver::HeldCalls held(socket);
        // The call blocks inside the driver, so it needs a thread of its own while this one plays
        // the listener.
        auto call = std::async(std::launch::async, [&] { return reset(&h); });
        const auto line = held.next();
        ASSERT_TRUE(line);
        // The line sent to the listener is the call line, and it is already in the trace file
        // while the call is held.
        EXPECT_EQ(*line, trace().front());
        EXPECT_NE(line->find("pad2=7"), std::string::npos) << *line;
        EXPECT_TRUE(held.release("NVS_Reset"));
        EXPECT_EQ(call.get(), 4u);
        EXPECT_EQ(trace()[1], "  hold \"" + socket.string() + "\" = released");
    }
    EXPECT_EQ(reset(&h), 4u);
    EXPECT_EQ(trace()[4], "  hold \"" + socket.string() + "\" = unreachable");
}

TEST_F(TestDriverTest, ScenarioFaultFailsTheCallAndIsTraced)
{
    load("TK_TEST.so");
    scenario("[NVS_Reset]\nresult x\n");
    HandleTypeStruct2 h{};
    // A scenario that does not parse makes the call return 3, and the trace gets the parser's own
    // message with its line number.
    EXPECT_EQ(entry<NVS_Reset_fn>("NVS_Reset")(&h), 3u);
    EXPECT_EQ(trace()[1], "  scenario error: line 2: 'x' is not a number from 0 to 4294967295");
}

TEST_F(TestDriverTest, InstanceBlockIsCreatedReusedAndFreed)
{
    load("MT_TK_ZMT_TEST.so");
    scenario("[NVS_Program]\nprogress 40 \"half\"\n");
    auto* init = entry<NVS_Initialize3_MT_fn>("NVS_Initialize3_MT");
    auto* program = entry<NVS_Program_MT_fn>("NVS_Program_MT");
    auto* uninit = entry<NVS_Uninitialize_MT_fn>("NVS_Uninitialize_MT");
    uint32_t mask = 0, reserved = 0;
    // A null pointer asks the driver to create the block; passing the pointer back in a second
    // initialise must keep the same block.
    INSTANCE_DATA_STRUCT* instance = nullptr;
    ASSERT_EQ(init(messageBox, 1, eventLog, 2, &mask, 0, &reserved, nullptr, 5000, 1031, &instance), 0u);
    ASSERT_NE(instance, nullptr);
    INSTANCE_DATA_STRUCT* first = instance;
    ASSERT_EQ(init(messageBox, 1, eventLog, 2, &mask, 0, &reserved, nullptr, 7000, 1031, &instance), 0u);
    EXPECT_EQ(instance, first);
    // The scenario names only NVS_Program, so the _MT entry answers from it and passes context 77
    // to the progress callback.
    EXPECT_EQ(program(progress, 77, 100, "s.nvs", instance), 0u);
    EXPECT_EQ(calls, (std::vector<std::string>{"pr 77 40 half"}));
    // Takes the address of the pointer so that the driver can set it to null. A second call with
    // null must also return 0 and be traced.
    EXPECT_EQ(uninit(&instance), 0u);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(uninit(&instance), 0u);
    EXPECT_EQ(trace().back(), "NVS_Uninitialize_MT = 0");
}

}  // namespace
