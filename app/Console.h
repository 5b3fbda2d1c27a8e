// The console of console mode: a screen model that keeps what every row shows and in
// which colour, the next-row counter, and the terminal that shows it. Lines of different
// threads never interleave: each write and each row reservation is one step under the
// console lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv::app {

// Colour attributes of the console, as the kinds of a write choose them.
inline constexpr std::uint8_t kCyan = 0x0B;   // kind 0 and every other kind
inline constexpr std::uint8_t kGreen = 0x0A;  // kind 1
inline constexpr std::uint8_t kRed = 0x0C;    // kind 2

inline constexpr std::string_view kPressAnyKey = "Press any key to exit...";  // string 154

// The character cells of the console: rows of text with a colour per character.
class ScreenModel {
public:
    void put(int column, int row, char c, std::uint8_t colour);
    std::string text(int row) const;  // without trailing blanks
    std::uint8_t colour(int column, int row) const;
    int rows() const { return static_cast<int>(rows_.size()); }

    // Rows beyond this are not kept (the console's screen buffer has a limit too).
    static constexpr int kMaxRows = 9999;
    static constexpr int kColumns = 80;

private:
    struct Row {
        std::string text;
        std::vector<std::uint8_t> colours;
    };
    std::vector<Row> rows_;
};

// What a real console does with the writes: a terminal, through ANSI sequences.
class Terminal {
public:
    virtual ~Terminal() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual void write(int column, int row, const std::string& text, std::uint8_t colour) = 0;
    virtual void clearRow(int row) = 0;
    // Discards pending input, then blocks until one key is pressed.
    virtual void waitForKey() = 0;
    // Returns once everything written before it is out; a terminal that writes at once
    // has nothing to do.
    virtual void flush() {}
};

// A terminal on two file descriptors; the key wait reads one byte with the terminal in
// non-canonical mode, when `input` is one.
std::unique_ptr<Terminal> makeAnsiTerminal(int output, int input);

// Where no console shows the writes: each is a plain line on `output`, without its place
// or colour; the title and cleared rows are not written, and no key is awaited.
std::unique_ptr<Terminal> makeLineTerminal(int output);

// Reads a terminal's input for the stop key sequence Ctrl+Alt+F, which a terminal sends as
// ESC then 0x06, and calls `onStop` for each; other keys are discarded. Meanwhile the
// terminal is in non-canonical mode without echo, so keys neither wait for a line nor
// disturb the screen; its settings come back when the reader ends, and also when a signal
// ends or suspends the process. Input that is no terminal of the foreground, or one that
// another reader has, is left alone.
class StopKeyReader {
public:
    StopKeyReader(int input, std::function<void()> onStop);
    ~StopKeyReader();
    StopKeyReader(const StopKeyReader&) = delete;
    StopKeyReader& operator=(const StopKeyReader&) = delete;

private:
    void read();

    int input_;
    std::function<void()> onStop_;
    int wake_[2] = {-1, -1};
    std::thread reader_;
};

class Console {
public:
    // Without a terminal the console is not open. Until it is open, lines go to `fallback`
    // only (default: plain lines on standard output).
    explicit Console(std::unique_ptr<Terminal> terminal, std::unique_ptr<Terminal> fallback = makeLineTerminal(1));

    // OpenConsole: title "Kelvane <version>" and the banner in rows 0 to 2.
    void open(const std::string& version, const std::string& copyright);
    bool isOpen() const { return open_; }

    // ConsoleWrite: kind 1 green, 2 red, other cyan. x or y -1: column 0 of the next row,
    // which then advances by one; else (x, y). The text is followed by a line break.
    void write(std::string_view text, int kind, int x = -1, int y = -1);
    // Takes `count` rows: returns the next row and advances the counter past them.
    int reserveRows(int count);
    int nextRow() const;
    // 80 blanks from column 0, colours unchanged.
    void clearLine(int row);
    // Ends the stop key watch first: the key is the user's answer.
    void waitForKey();
    // Until the next key wait or endStopKeyWatch, Ctrl+Alt+F on `input` calls `onStop`.
    void watchStopKey(int input, std::function<void()> onStop);
    void endStopKeyWatch();
    const std::string& title() const { return title_; }

    // A copy of what the console shows.
    ScreenModel screen() const;

private:
    mutable std::mutex lock_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<Terminal> fallback_;
    bool open_ = false;
    int nextRow_ = 4;  // rows 0-2 banner, row 3 blank
    std::string title_;
    ScreenModel screen_;
    std::mutex keysLock_;  // not lock_: the reader's callback writes lines
    std::unique_ptr<StopKeyReader> stopKeys_;
};

}  // namespace kv::app
