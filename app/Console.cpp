#include "app/Console.h"

#include "platform/text/FormatMessage.h"

#include <cerrno>

#include <termios.h>
#include <unistd.h>

namespace kv::app {

namespace {

constexpr std::string_view kBanner = "Kelvane - Firmware Upgrade Tool\nVersion %1\n%2";  // string 158

std::uint8_t colourOf(int kind)
{
    return kind == 1 ? kGreen : kind == 2 ? kRed : kCyan;
}

void writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data.remove_prefix(static_cast<size_t>(n));
    }
}

class AnsiTerminal final : public Terminal {
public:
    AnsiTerminal(int output, int input) : out_(output), in_(input) {}

    void setTitle(const std::string& title) override { writeAll(out_, "\x1b]0;" + title + "\x07"); }

    void write(int column, int row, const std::string& text, std::uint8_t colour) override
    {
        std::string data = position(column, row) + sgr(colour);
        for (char c : text)
            data += c == '\n' ? std::string("\r\n") : std::string(1, c);
        data += "\r\n" + sgr(kCyan);
        writeAll(out_, data);
    }

    void clearRow(int row) override { writeAll(out_, position(0, row) + std::string(ScreenModel::kColumns, ' ')); }

    void waitForKey() override
    {
        termios saved{};
        const bool tty = ::tcgetattr(in_, &saved) == 0;
        if (tty) {
            termios raw = saved;
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(in_, TCSANOW, &raw);
            ::tcflush(in_, TCIFLUSH);
        }
        char c;
        while (::read(in_, &c, 1) < 0 && errno == EINTR) {
        }
        if (tty)
            ::tcsetattr(in_, TCSANOW, &saved);
    }

private:
    static std::string position(int column, int row)
    {
        return "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
    }
    static std::string sgr(std::uint8_t colour)
    {
        return colour == kGreen ? "\x1b[92m" : colour == kRed ? "\x1b[91m" : "\x1b[96m";
    }

    int out_;
    int in_;
};

}  // namespace

std::unique_ptr<Terminal> makeAnsiTerminal(int output, int input)
{
    return std::make_unique<AnsiTerminal>(output, input);
}

void ScreenModel::put(int column, int row, char c, std::uint8_t colour)
{
    if (row < 0 || row >= kMaxRows || column < 0 || column >= kColumns)
        return;
    if (static_cast<size_t>(row) >= rows_.size())
        rows_.resize(static_cast<size_t>(row) + 1);
    Row& r = rows_[static_cast<size_t>(row)];
    if (r.text.size() <= static_cast<size_t>(column)) {
        r.text.resize(static_cast<size_t>(column) + 1, ' ');
        r.colours.resize(static_cast<size_t>(column) + 1, kCyan);
    }
    r.text[static_cast<size_t>(column)] = c;
    r.colours[static_cast<size_t>(column)] = colour;
}

std::string ScreenModel::text(int row) const
{
    if (row < 0 || row >= rows())
        return {};
    std::string t = rows_[static_cast<size_t>(row)].text;
    t.erase(t.find_last_not_of(' ') + 1);
    return t;
}

std::uint8_t ScreenModel::colour(int column, int row) const
{
    if (row < 0 || row >= rows() || column < 0)
        return kCyan;
    const Row& r = rows_[static_cast<size_t>(row)];
    return static_cast<size_t>(column) < r.colours.size() ? r.colours[static_cast<size_t>(column)] : kCyan;
}

Console::Console(std::unique_ptr<Terminal> terminal, int fallback) : terminal_(std::move(terminal)), fallback_(fallback)
{
}

void Console::open(const std::string& version, const std::string& copyright)
{
    {
        std::lock_guard lock(lock_);
        if (!terminal_ || open_)
            return;
        open_ = true;
        title_ = "Kelvane " + version;
        terminal_->setTitle(title_);
    }
    write(kv::text::formatMessage(kBanner, {version, copyright}), 0, 0, 0);
}

void Console::write(std::string_view text, int kind, int x, int y)
{
    std::lock_guard lock(lock_);
    if (!open_) {
        writeAll(fallback_, std::string(text) + "\n");
        return;
    }
    if (x == -1 || y == -1) {
        x = 0;
        y = nextRow_++;
    }
    const std::uint8_t colour = colourOf(kind);
    int column = x;
    int row = y;
    for (char c : text) {
        if (c == '\n') {
            column = 0;
            ++row;
            continue;
        }
        // A full row wraps to the next one, as the console does.
        if (column >= ScreenModel::kColumns) {
            column = 0;
            ++row;
        }
        screen_.put(column++, row, c, colour);
    }
    terminal_->write(x, y, std::string(text), colour);
}

int Console::reserveRows(int count)
{
    std::lock_guard lock(lock_);
    const int row = nextRow_;
    nextRow_ += count;
    return row;
}

int Console::nextRow() const
{
    std::lock_guard lock(lock_);
    return nextRow_;
}

void Console::clearLine(int row)
{
    std::lock_guard lock(lock_);
    if (!open_)
        return;
    for (int column = 0; column < ScreenModel::kColumns; ++column)
        screen_.put(column, row, ' ', screen_.colour(column, row));
    terminal_->clearRow(row);
}

void Console::waitForKey()
{
    {
        std::lock_guard lock(lock_);
        if (!open_)
            return;
    }
    // Without the lock: other threads keep writing while the user reads.
    terminal_->waitForKey();
}

ScreenModel Console::screen() const
{
    std::lock_guard lock(lock_);
    return screen_;
}

}  // namespace kv::app
