#include "app/BufferedTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::app {
namespace {

using namespace std::chrono_literals;

// What reaches the terminal behind, one line per call, kept beyond the buffered terminal.
struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

class RecordingTerminal final : public Terminal {
public:
    explicit RecordingTerminal(std::shared_ptr<Record> record) : record_(std::move(record)) {}
    void setTitle(const std::string& title) override { record_->add("title " + title); }
    void write(int column, int row, const std::string& text, std::uint8_t colour) override
    {
        record_->add(std::to_string(column) + "," + std::to_string(row) + " " + std::to_string(colour) + " " + text);
    }
    void clearRow(int row) override { record_->add("clear " + std::to_string(row)); }
    void waitForKey() override { record_->add("key"); }

private:
    std::shared_ptr<Record> record_;
};

// An interval far beyond any case, so that after the first output everything gathers
// until a flush, a key wait or the end.
class BufferedTerminalTest : public ::testing::Test {
protected:
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
    std::unique_ptr<BufferedTerminal> terminal_ =
        std::make_unique<BufferedTerminal>(std::make_unique<RecordingTerminal>(record_), 1h);
};

TEST_F(BufferedTerminalTest, OnlyALineCoveringThePendingOneAtItsPlaceReplacesIt)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // written at 10,5 unless they name another place
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"longer and equal lines replace", {"block 1 of 99", "block 2 of 99", "block 10 of 99"}, {"10,5 11 block 10 of 99"}},
        {"a shorter line does not", {"block 10 of 99", "done"}, {"10,5 11 block 10 of 99", "10,5 11 done"}},
        {"nor does a line at another place", {"one", "@0,6 two"}, {"10,5 11 one", "0,6 11 two"}},
        {"two places each keep their last line", {"a1", "@0,6 b1", "a2", "@0,6 b2", "a3"}, {"10,5 11 a3", "0,6 11 b2"}},
        {"nor one with a line break", {"one", "two\nthree"}, {"10,5 11 one", "10,5 11 two\nthree"}},
        {"a clear in between keeps both", {"one", "@clear", "two"}, {"10,5 11 one", "clear 5", "10,5 11 two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        terminal_->write(0, 0, "first", 11);  // goes out at once; the rest gathers behind it
        terminal_->flush();
        record_->take();
        for (const std::string& line : c.lines) {
            if (line == "@clear")
                terminal_->clearRow(5);
            else if (line.starts_with("@0,6 "))
                terminal_->write(0, 6, line.substr(5), 11);
            else
                terminal_->write(10, 5, line, 11);
        }
        terminal_->flush();
        EXPECT_EQ(record_->take(), c.expected);
    }
}

TEST_F(BufferedTerminalTest, AKeyWaitAndTheEndWriteWhatIsPendingFirst)
{
    terminal_->setTitle("Kelvane 1.0");
    terminal_->write(0, 4, "Press any key to exit...", 11);
    terminal_->waitForKey();
    terminal_->write(0, 5, "after", 12);
    terminal_->write(0, 5, "after the key", 12);
    terminal_.reset();
    EXPECT_EQ(record_->take(), (std::vector<std::string>{"title Kelvane 1.0", "0,4 11 Press any key to exit...", "key",
                                                         "0,5 12 after the key"}));
}

// Lines of several threads, each at a place of its own, all arrive and each thread's
// last line is what its place shows.
TEST(BufferedTerminal, LinesOfSeveralThreadsArriveAndTheLastOfEachPlaceWins)
{
    auto record = std::make_shared<Record>();
    {
        BufferedTerminal terminal(std::make_unique<RecordingTerminal>(record), 1ms);
        std::vector<std::jthread> writers;
        for (int row = 0; row < 4; ++row)
            writers.emplace_back([&terminal, row] {
                for (int i = 0; i < 2000; ++i)
                    terminal.write(0, row, "block " + std::to_string(10000 + i), 11);
            });
    }
    std::vector<std::string> last(4);
    std::vector<int> previous(4, -1);
    for (const std::string& call : record->take()) {
        const int row = call[2] - '0';
        const int block = std::stoi(call.substr(call.rfind(' ') + 1)) - 10000;
        EXPECT_GT(block, previous[row]) << "lines of one place keep their order";
        previous[row] = block;
        last[row] = call;
    }
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(last[row], "0," + std::to_string(row) + " 11 block 11999");
}

}  // namespace
// Over plain lines every line arrives, in order, also far more than may wait at once:
// a writer that finds the queue full has the lines written out instead of waiting for
// the interval (far beyond the case here) or gathering without bound.
TEST(BufferedTerminal, PlainLinesAreEachKeptAndAFullQueueIsWrittenOut)
{
    auto record = std::make_shared<Record>();
    const int count = 3 * static_cast<int>(BufferedTerminal::kMostPending) + 7;
    {
        BufferedTerminal terminal(std::make_unique<RecordingTerminal>(record), 1h,
                                  BufferedTerminal::Lines::everyOneKept);
        terminal.write(0, 0, "line 0", 11);
        terminal.flush();  // the writer now waits out its interval
        for (int i = 1; i < count; ++i)
            terminal.write(0, 0, "line " + std::to_string(i), 11);
        // At most a full queue waits and one more is being written.
        std::lock_guard lock(record->mutex);
        EXPECT_GE(record->calls.size(), static_cast<std::size_t>(count) - 2 * BufferedTerminal::kMostPending);
    }
    const auto calls = record->take();
    ASSERT_EQ(calls.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(calls[static_cast<std::size_t>(i)], "0,0 11 line " + std::to_string(i));
}

}  // namespace kv::app
