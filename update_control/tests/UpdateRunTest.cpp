// The update run on its own, on the test's thread: its waits on a clock of the test's
// (exact, waking late, waking early), and what it hands its host and the driver, against
// the scriptable test driver. No control, no window, no run thread.
#include "update_control/UpdateRun.h"

#include "update_control/tests/ScriptFixture.h"

#include <cstdlib>
#include <deque>
#include <functional>
#include <utility>

namespace kv::control {
namespace {

using testing::Edit;
using testing::kControlClass;

// A clock that moves only when the run sleeps, by what `advance` makes of the time asked.
class StepClock : public RunClock {
public:
    explicit StepClock(std::function<std::int64_t(std::int64_t)> advance) : advance_(std::move(advance)) {}
    std::uint64_t tickCount() override { return now; }
    void sleep(std::chrono::milliseconds d) override
    {
        sleeps.push_back(d.count());
        now += static_cast<std::uint64_t>(advance_(d.count()));
    }
    std::uint64_t now = 5000;
    std::vector<std::int64_t> sleeps;

private:
    std::function<std::int64_t(std::int64_t)> advance_;
};

std::int64_t exact(std::int64_t d) { return d; }
std::int64_t late(std::int64_t d) { return d + 700; }                      // a loaded machine
std::int64_t early(std::int64_t d) { return std::max<std::int64_t>(d / 2, 1); }  // woken before its time

struct Report {
    DWORD mask, code, status;
    std::string text;
    bool operator==(const Report&) const = default;
};

class UpdateRunTest : public testing::ScriptFixture, public RunHost {
protected:
    void SetUp() override
    {
        setenv("KV_TESTDRIVER_SCENARIO", (root_.path() / "scenario.txt").c_str(), 1);
        setenv("KV_TESTDRIVER_TRACE", (root_.path() / "trace.txt").c_str(), 1);
    }
    void TearDown() override
    {
        device_ = nullptr;
        unsetenv("KV_TESTDRIVER_SCENARIO");
        unsetenv("KV_TESTDRIVER_TRACE");
    }

    // The device with the test driver answering `scenario`, and the script with `edits`.
    void prepare(const std::string& scenario, const std::vector<Edit>& edits)
    {
        std::ofstream(root_.path() / "scenario.txt") << scenario;
        device_ = kv::com::make<Device>(kControlClass);
        VARIANT_BOOL loaded = 0;
        ASSERT_EQ(device_->LoadDriver("TK_TEST", nullptr, nullptr, 0, nullptr, 0, &loaded), S_OK);
        ASSERT_EQ(loaded, 1);
        ASSERT_EQ(open(writeScript(edits)), S_OK);
    }
    ULONG run(RunClock& clock)
    {
        UpdateRun run(*device_, *script_, clock, *this, {&onProgress, reinterpret_cast<std::intptr_t>(this)},
                      ControlBuild::multiThreaded);
        return run.execute();
    }

    void LogEvent(DWORD mask, DWORD code, DWORD status, const std::u16string& text) override
    {
        reports_.push_back({mask, code, status, testing::utf8(text)});
    }
    LONG MsgBox(const std::u16string& text, const std::u16string&, UINT style, const std::u16string&, DWORD) override
    {
        boxes_.push_back(std::to_string(style) + " " + testing::utf8(text));
        const LONG answer = answers_.empty() ? 1 : answers_.front();
        if (!answers_.empty())
            answers_.pop_front();
        return answer;
    }
    static DWORD onProgress(std::intptr_t context, DWORD percent, const char* text)
    {
        reinterpret_cast<UpdateRunTest*>(context)->progress_.push_back(std::to_string(percent) + " " + text);
        return 0;
    }

    kv::com::ComPtr<Device> device_;
    std::vector<Report> reports_;
    std::vector<std::string> boxes_;
    std::deque<LONG> answers_;
    std::vector<std::string> progress_;
};

// The countdown before the first block: one report before the clock starts, then one per
// second left as the clock passes it; never a report of 0, never a block before the end.
TEST_F(UpdateRunTest, FirstTransferDelayCountsDownOnTheClock)
{
    const std::string wait = "0 Waiting for First Transfer Delay...";
    const struct {
        const char* name;
        const char* delay;
        std::int64_t (*advance)(std::int64_t);
        std::vector<std::pair<int, int>> shown;  // the seconds of the reports, and how many in a row
    } rows[] = {
        {"three seconds", "3", exact, {{3, 2}, {2, 1}, {1, 1}}},
        {"three seconds, the clock waking late", "3", late, {{3, 2}, {2, 1}, {1, 1}}},
        // A report on every pass: each wake-up before the next second repeats the seconds.
        {"three seconds, the clock waking early", "3", early, {{3, 12}, {2, 11}, {1, 11}}},
        {"one second", "1", exact, {{1, 2}}},
        {"none", "0", exact, {}},
        {"negative: none", "-2", exact, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        progress_.clear();
        prepare("", {{"Update1", "FirstTransferDelay", row.delay}});
        StepClock clock(row.advance);
        EXPECT_EQ(run(clock), kvNVS_SUCCESS);
        std::vector<std::string> expected;
        for (const auto& [seconds, count] : row.shown)
            expected.insert(expected.end(), count, wait + std::to_string(seconds));
        EXPECT_EQ(progress_, expected);
        const std::int64_t delay = std::atoi(row.delay) * 1000;
        const std::int64_t waited = static_cast<std::int64_t>(clock.now) - 5000;
        EXPECT_GE(waited, delay);
        if (!clock.sleeps.empty()) {
            EXPECT_LT(waited - row.advance(clock.sleeps.back()), delay) << "slept again after the delay was over";
        }
    }
}

// The pause before completion lasts its 3000 ms on the clock, however the clock wakes.
TEST(UpdateRunDone, DelayLastsItsTimeOnTheClock)
{
    for (auto advance : {exact, late, early}) {
        StepClock clock(advance);
        UpdateRun::doneDelay(clock);
        const std::int64_t waited = static_cast<std::int64_t>(clock.now) - 5000;
        ASSERT_FALSE(clock.sleeps.empty());
        EXPECT_GE(waited, UpdateRun::kDoneDelay.count());
        EXPECT_LT(waited - advance(clock.sleeps.back()), UpdateRun::kDoneDelay.count());
        EXPECT_EQ(clock.sleeps.front(), UpdateRun::kDoneDelay.count());
    }
}

// The driver's progress reaches the host's callback with the host's context, each report
// carries the driver's event mask for the host to apply, and a question goes to the host.
TEST_F(UpdateRunTest, HostGetsReportsWithTheDriversMaskAndTheDriversProgress)
{
    prepare("[NVS_Initialize2]\neventmask 2116\n[NVS_Update]\nchunksize 8\nprogress 40 \"erasing\"\n",
            {{"Update1", "PostBurnInstructions", "Cycle power now."}});
    answers_ = {2};  // Cancel
    StepClock clock(exact);
    EXPECT_EQ(run(clock), kvNVS_ERR_FAILURE);
    EXPECT_EQ(progress_, std::vector<std::string>{"40 erasing"});
    EXPECT_EQ(boxes_, std::vector<std::string>{"49 Cycle power now."});
    ASSERT_EQ(reports_.size(), 4u);
    for (const Report& r : reports_)
        EXPECT_EQ(r.mask, 2116u) << r.code;
    std::vector<DWORD> codes;
    for (const Report& r : reports_)
        codes.push_back(r.code);
    // Load script, program, update, the cancelled question (an update report), no reset.
    EXPECT_EQ(codes, (std::vector<DWORD>{kvEventLoadScript, kvEventProgram, kvEventUpdate, kvEventUpdate}));
}

}  // namespace
}  // namespace kv::control
