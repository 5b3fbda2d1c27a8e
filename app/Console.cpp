/*
 * Shows the lines of console mode and reads its keys. A write goes, under one lock, into a screen
 * model and then to the terminal, or to the fallback alone until the console is open. Separately,
 * a reader thread can hold the terminal's input to watch for the stop keys. Its terminal settings
 * are process-wide state shared with signal handlers, so one reader at a time may hold them, and
 * they are put back before the reader's object is gone. A key wait therefore ends the watch before
 * it touches the same input.
 */
#include "app/Console.h"

#include "platform/text/FormatMessage.h"

#include <cerrno>
#include <csignal>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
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
    // A write may take part of the data, so the rest is sent again from where it stopped. An error
    // other than an interruption drops the rest without a report.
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
        // ANSI positions count from 1 and name the row first: column 0, row 4 becomes "\x1b[5;1H".
        std::string data = position(column, row);
        data.reserve(data.size() + 2 * text.size() + 16);
        data += sgr(colour);
        for (char c : text) {
            // The added carriage return starts each line at the left edge even where the terminal
            // does not translate line feeds.
            if (c == '\n')
                data += '\r';
            data += c;
        }
        data += "\r\n";
        data += sgr(kCyan);
        writeAll(out_, data);
    }

    void clearRow(int row) override { writeAll(out_, position(0, row) + std::string(ScreenModel::kColumns, ' ')); }

    void waitForKey() override
    {
        termios saved{};
        const bool tty = ::tcgetattr(in_, &saved) == 0;
        if (tty) {
            termios raw = saved;
            // Without ICANON a read returns at the first key instead of at the end of a line; VMIN
            // 1 and VTIME 0 make it wait for that key without a time limit.
            raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
            raw.c_cc[VMIN] = 1;
            raw.c_cc[VTIME] = 0;
            ::tcsetattr(in_, TCSANOW, &raw);
            ::tcflush(in_, TCIFLUSH);
        }
        char c;
        // An interrupted read is repeated. End of input or another error ends the wait, so a
        // closed input does not block the program.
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
    static const char* sgr(std::uint8_t colour)
    {
        return colour == kGreen ? "\x1b[92m" : colour == kRed ? "\x1b[91m" : "\x1b[96m";
    }

    int out_;
    int in_;
};

class LineTerminal final : public Terminal {
public:
    explicit LineTerminal(int output) : out_(output) {}

    void setTitle(const std::string&) override {}
    void write(int, int, const std::string& text, std::uint8_t) override { writeAll(out_, text + "\n"); }
    void clearRow(int) override {}
    void waitForKey() override {}

private:
    int out_;
};

// The terminal a StopKeyReader has taken, for the signal handlers: one at a time.
struct TakenTerminal {
    int fd = -1;
    termios saved{};
    termios reading{};
};
TakenTerminal taken;
// Tells the signal handler whether the contents of taken may be used, so it is raised after they
// are filled in.
volatile sig_atomic_t terminalTaken = 0;
std::mutex takeLock;

// Signals whose default ends or suspends the process while the terminal is taken.
constexpr int kRestoringSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};
struct sigaction previousActions[std::size(kRestoringSignals)];
bool installed[std::size(kRestoringSignals)];

// Runs as a signal handler, so it keeps to calls that POSIX allows there and leaves errno as the
// interrupted code had it. For an ending signal it restores the settings, sets the default action
// and raises the signal again. That signal is blocked while its handler runs, so it ends the
// process once the handler returns.
void restoreOnSignal(int number)
{
    const int saved = errno;
    if (terminalTaken)
        ::tcsetattr(taken.fd, TCSANOW, &taken.saved);
    // SIGSTOP suspends the process at the raise, after the user's settings are back. Execution
    // goes on from there when the process is continued, and the reader's mode is set again.
    if (number == SIGTSTP) {
        ::raise(SIGSTOP);
        if (terminalTaken)
            ::tcsetattr(taken.fd, TCSANOW, &taken.reading);
        errno = saved;
        return;
    }
    ::signal(number, SIG_DFL);
    ::raise(number);
    errno = saved;
}

// Handlers only for signals left at their default: an ignored one stays ignored.
void installRestoringHandlers()
{
    struct sigaction action {};
    action.sa_handler = restoreOnSignal;
    sigemptyset(&action.sa_mask);
    // Restarts many interrupted system calls, but not poll, which is why the reader loop checks
    // for EINTR itself.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
        ::sigaction(kRestoringSignals[i], nullptr, &previousActions[i]);
        installed[i] = previousActions[i].sa_handler == SIG_DFL;
        if (installed[i])
            ::sigaction(kRestoringSignals[i], &action, nullptr);
    }
}

void removeRestoringHandlers()
{
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
        if (installed[i])
            ::sigaction(kRestoringSignals[i], &previousActions[i], nullptr);
}

// Non-canonical, no echo; signals from keys stay on (Ctrl+C is the process's to ignore).
bool takeTerminal(int fd)
{
    std::lock_guard guard(takeLock);
    // The flag is tested first because tcgetattr would otherwise overwrite the settings saved for
    // the present holder. A background process group is turned away, since changing the terminal
    // from there would normally stop it with SIGTTOU.
    if (terminalTaken || !::isatty(fd) || ::tcgetpgrp(fd) != ::getpgrp() || ::tcgetattr(fd, &taken.saved) != 0)
        return false;
    taken.fd = fd;
    taken.reading = taken.saved;
    taken.reading.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    taken.reading.c_cc[VMIN] = 1;
    taken.reading.c_cc[VTIME] = 0;
    // The handlers and the flag are in place before the mode changes, so a signal that arrives
    // just after the change still finds the settings to restore.
    installRestoringHandlers();
    terminalTaken = 1;
    if (::tcsetattr(fd, TCSANOW, &taken.reading) != 0) {
        terminalTaken = 0;
        removeRestoringHandlers();
        return false;
    }
    return true;
}

void giveBackTerminal()
{
    std::lock_guard guard(takeLock);
    ::tcsetattr(taken.fd, TCSANOW, &taken.saved);
    terminalTaken = 0;
    removeRestoringHandlers();
}

}  // namespace

StopKeyReader::StopKeyReader(int input, std::function<void()> onStop) : input_(input), onStop_(std::move(onStop))
{
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        return;
    // Without the terminal no thread starts, and an unstarted reader_ is how the destructor knows
    // that there is nothing to undo.
    if (!takeTerminal(input_)) {
        ::close(wake_[0]);
        ::close(wake_[1]);
        return;
    }
    reader_ = std::thread([this] { read(); });
}

StopKeyReader::~StopKeyReader()
{
    if (!reader_.joinable())
        return;
    const char end = 0;
    // The byte wakes the poll in read(). The join comes before the settings go back and the pipe
    // closes, so the thread no longer uses either of them.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &end, 1);
    reader_.join();
    giveBackTerminal();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void StopKeyReader::read()
{
    constexpr unsigned char kEscape = 0x1b;
    constexpr unsigned char kCtrlF = 0x06;
    // Kept across reads, because ESC and 0x06 may arrive in separate chunks.
    bool escape = false;
    for (;;) {
        pollfd fds[2] = {{input_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at before the keys, so that an ending reader does not act on input still pending.
        if (fds[1].revents != 0)
            return;
        unsigned char keys[64];
        const ssize_t n = ::read(input_, keys, sizeof keys);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return;  // the terminal is gone
        for (ssize_t i = 0; i < n; ++i) {
            // The callback runs on this thread and must not end the watch, which would make the
            // thread join itself. The bytes 1b 06 06 call it once, since the first 06 clears the
            // flag.
            if (escape && keys[i] == kCtrlF)
                onStop_();
            escape = keys[i] == kEscape;
        }
    }
}

std::unique_ptr<Terminal> makeAnsiTerminal(int output, int input)
{
    return std::make_unique<AnsiTerminal>(output, input);
}

std::unique_ptr<Terminal> makeLineTerminal(int output)
{
    return std::make_unique<LineTerminal>(output);
}

void ScreenModel::put(int column, int row, char c, std::uint8_t colour)
{
    if (row < 0 || row >= kMaxRows || column < 0 || column >= kColumns)
        return;
    if (static_cast<size_t>(row) >= rows_.size())
        rows_.resize(static_cast<size_t>(row) + 1);
    Row& r = rows_[static_cast<size_t>(row)];
    // text and colours grow together and stay equally long. A gap before the column becomes cyan
    // blanks: a first put at column 5 makes the row six characters long.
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
    // For a row of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole text is
    // erased.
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

Console::Console(std::unique_ptr<Terminal> terminal, std::unique_ptr<Terminal> fallback)
    : terminal_(std::move(terminal)), fallback_(std::move(fallback))
{
}

void Console::open(const std::string& version, const std::string& copyright)
{
    {
        std::lock_guard lock(lock_);
        if (!terminal_ || open_)
            return;
        // What went to the fallback comes before the console's first write.
        fallback_->flush();
        open_ = true;
        title_ = "Kelvane " + version;
        terminal_->setTitle(title_);
    }
    // Written after the lock is released, because write() takes the same non-recursive mutex. The
    // explicit position leaves nextRow_ where it is.
    write(kv::text::formatMessage(kBanner, {version, copyright}), 0, 0, 0);
}

void Console::write(std::string_view text, int kind, int x, int y)
{
    std::lock_guard lock(lock_);
    if (!open_) {
        fallback_->write(0, 0, std::string(text), colourOf(kind));
        return;
    }
    if (x == -1 || y == -1) {
        x = 0;
        // The counter moves by one row however many line breaks the text holds; a caller with a
        // longer text reserves the further rows itself.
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
    // Still under the lock, so the terminal receives writes in the order in which the model took
    // them.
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
    // Otherwise the reader thread could take the key that the user presses as the answer.
    endStopKeyWatch();
    {
        std::lock_guard lock(lock_);
        if (!open_)
            return;
    }
    // Without the lock: other threads keep writing while the user reads.
    terminal_->waitForKey();
}

void Console::watchStopKey(int input, std::function<void()> onStop)
{
    std::lock_guard guard(keysLock_);
    // The old reader goes first: while it holds the terminal, takeTerminal would refuse the new
    // one.
    stopKeys_.reset();
    stopKeys_ = std::make_unique<StopKeyReader>(input, std::move(onStop));
}

void Console::endStopKeyWatch()
{
    std::lock_guard guard(keysLock_);
    stopKeys_.reset();
}

ScreenModel Console::screen() const
{
    std::lock_guard lock(lock_);
    return screen_;
}

}  // namespace kv::app
