/*
 * Checks the console's screen model, its row counter and the terminals below it. The console tests
 * write lines and read them back with screen(), while a recording terminal notes just the title
 * and the key waits. The terminal tests use pipes in place of a real screen and keyboard, so the
 * exact bytes can be compared. Writes without a position take the next row and advance the
 * counter; writes with one leave it alone, and reserveRows moves it.
 */
#include "app/Console.h"
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using kv::app::Console;

// A terminal that records the title and counts key waits.
class RecordingTerminal final : public kv::app::Terminal {
public:
    // Writes through references into the fixture, since the console owns this object and the tests
    // cannot reach it afterwards.
    explicit RecordingTerminal(int& waits, std::string& title) : waits_(waits), title_(title) {}
    void setTitle(const std::string& title) override { title_ = title; }
    void write(int, int, const std::string&, std::uint8_t) override {}
    void clearRow(int) override {}
    void waitForKey() override { ++waits_; }

private:
    int& waits_;
    std::string& title_;
};

class ConsoleTest : public ::testing::Test {
protected:
    int waits = 0;
    std::string title;
    // Must come after waits and title: the terminal made here keeps references to both, so they
    // have to outlive the console.
    Console console{std::make_unique<RecordingTerminal>(waits, title)};
};

TEST_F(ConsoleTest, OpeningSetsTheTitleAndTheBannerAboveRowFour)
{
    console.open("1.2.3", "Copyright (C) Kelvane Pellora");
    EXPECT_EQ(title, "Kelvane 1.2.3");
    const auto screen = console.screen();
    EXPECT_EQ(screen.text(0), "Kelvane - Firmware Upgrade Tool");
    EXPECT_EQ(screen.text(1), "Version 1.2.3");
    EXPECT_EQ(screen.text(2), "Copyright (C) Kelvane Pellora");
    EXPECT_EQ(screen.text(3), "");
    // The banner takes rows 0 to 3 including the blank one, so output starts at row 4.
    EXPECT_EQ(console.nextRow(), 4);
}

TEST_F(ConsoleTest, KindsChooseColoursAndNextRowWritesAdvance)
{
    console.open("1", "");
    struct Row {
        int kind;
        std::uint8_t colour;
    };
    // Kind 7 is not a known one and falls back to cyan, the same as kind 0.
    for (const Row& row : {Row{0, kv::app::kCyan}, Row{1, kv::app::kGreen}, Row{2, kv::app::kRed}, Row{7, kv::app::kCyan}}) {
        const int at = console.nextRow();
        console.write("Flashing X...Fail", row.kind);
        const auto screen = console.screen();
        EXPECT_EQ(screen.text(at), "Flashing X...Fail");
        EXPECT_EQ(screen.colour(0, at), row.colour) << row.kind;
        EXPECT_EQ(console.nextRow(), at + 1);
    }
}

TEST_F(ConsoleTest, ExplicitPositionsLeaveTheCounterAndClearingBlanksTheRow)
{
    console.open("1", "");
    // Returns the first reserved row and moves the counter past the block: 4 is returned and the
    // next row becomes 7.
    const int row = console.reserveRows(3);
    EXPECT_EQ(row, 4);
    EXPECT_EQ(console.nextRow(), 7);
    console.write("Flashing X...50% Transfer", 0, 0, row);
    // The progress line is longer than the result line. Without clearing, its last five characters
    // would remain and the row would read "Flashing X...Successnsfer".
    console.clearLine(row);
    // The trailing newline neither shows up in the row nor moves the counter.
    console.write("Flashing X...Success\n", 1, 0, row);
    const auto screen = console.screen();
    EXPECT_EQ(screen.text(row), "Flashing X...Success");
    EXPECT_EQ(screen.colour(0, row), kv::app::kGreen);
    EXPECT_EQ(console.nextRow(), 7);
}

TEST_F(ConsoleTest, UsageFillsItsRowsThenWaitsForOneKey)
{
    console.open("1", "");
    console.write(kv::app::kUsageText, 0, 0, console.nextRow());
    // The usage text was written at an explicit position, so the counter is still 4. Reserving 16
    // rows returns that 4, and adding 16 puts the prompt at row 20; two more reserved rows then
    // leave the counter at 22.
    const int pressRow = console.reserveRows(kv::app::kUsageRows) + kv::app::kUsageRows;
    console.write(kv::app::kPressAnyKey, 0, 0, pressRow);
    console.reserveRows(2);
    console.waitForKey();
    const auto screen = console.screen();
    EXPECT_EQ(screen.text(4), "Usage 1:  Kelvane.exe -C <Catalog> -P <Path> -R <Revision> [-K] [-S]");
    EXPECT_EQ(screen.text(18), " -?             Displays this help information.");
    EXPECT_EQ(screen.text(19), "");
    EXPECT_EQ(screen.text(20), "Press any key to exit...");
    EXPECT_EQ(console.nextRow(), 22);
    EXPECT_EQ(waits, 1);
}

TEST(ConsoleClosed, LinesGoToTheFallbackAndNoKeyIsAwaited)
{
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // With no main terminal the console stays closed, and its lines go to the second one, here the
    // write end of a pipe.
    Console console(nullptr, kv::app::makeLineTerminal(pipeFds[1]));
    console.open("1", "");
    EXPECT_FALSE(console.isOpen());
    console.write("Invalid script file.", 2);
    console.waitForKey();
    ::close(pipeFds[1]);
    char buffer[64] = {};
    // Twenty characters and a newline. The banner from open() must not be in the pipe, or the read
    // would return more.
    EXPECT_EQ(::read(pipeFds[0], buffer, sizeof buffer - 1), 21);
    EXPECT_STREQ(buffer, "Invalid script file.\n");
    // A line sent to the fallback does not use up a screen row.
    EXPECT_EQ(console.nextRow(), 4);
    ::close(pipeFds[0]);
}

TEST(AnsiTerminal, PositionsColoursAndWaitsForOneByte)
{
    int out[2];
    int in[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(in), 0);
    auto terminal = kv::app::makeAnsiTerminal(out[1], in[0]);
    terminal->write(0, 5, "Fail", kv::app::kRed);
    // Sent before waitForKey so that the wait cannot block. Two bytes show that just one is
    // consumed: the y must still be there afterwards.
    ASSERT_EQ(::write(in[1], "xy", 2), 2);
    terminal->waitForKey();
    char left = 0;
    EXPECT_EQ(::read(in[0], &left, 1), 1);
    EXPECT_EQ(left, 'y');
    ::close(out[1]);
    // Zero-filled and read with one byte to spare, so the text is terminated for the string
    // comparison.
    char buffer[64] = {};
    ASSERT_GT(::read(out[0], buffer, sizeof buffer - 1), 0);
    // Terminal positions count from 1, so column 0 and row 5 become 6;1. Code 91 is bright red,
    // and 96 returns to bright cyan after the line.
    EXPECT_STREQ(buffer, "\x1b[6;1H\x1b[91mFail\r\n\x1b[96m");
    for (int fd : {out[0], in[0], in[1]})
        ::close(fd);
}

}  // namespace
