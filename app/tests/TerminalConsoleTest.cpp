// Console mode in a real terminal: the stop key sequence and the terminal's settings
// through a pseudo-terminal, and the screen as tmux shows it.
#include "app/tests/InstalledProgram.h"

#include "app/Console.h"

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

namespace {

using namespace std::chrono_literals;
using kv::app::testing::InstalledProgram;
using kv::app::testing::readFile;

// One run of Kelvane on a pseudo-terminal that is its controlling terminal. Ctrl+C does
// not flush its input here (NOFLSH), so the one flush of input is the final key wait's,
// which the master side sees in packet mode: only a key typed after it counts.
class TerminalRun {
public:
    TerminalRun(const std::string& program, const std::vector<std::string>& arguments)
    {
        winsize size{25, 80, 0, 0};
        int slave = -1;
        const int on = 1;
        if (::openpty(&master_, &slave, nullptr, nullptr, &size) != 0 || ::ioctl(master_, TIOCPKT, &on) != 0)
            throw std::runtime_error("openpty");
        termios settings{};
        ::tcgetattr(slave, &settings);
        settings.c_lflag |= NOFLSH;
        ::tcsetattr(slave, TCSANOW, &settings);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(master_);
            ::login_tty(slave);
            kv::testing::execProgram(program, arguments);
        }
        ::close(slave);
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        // Reads until the program's side is closed.
        reader_ = std::thread([this] {
            char buffer[512];
            ssize_t n;
            while ((n = ::read(master_, buffer, sizeof buffer)) > 0) {
                std::lock_guard guard(lock_);
                if (buffer[0] == TIOCPKT_DATA)
                    output_.append(buffer + 1, static_cast<std::size_t>(n - 1));
                else if (buffer[0] & TIOCPKT_FLUSHREAD)
                    inputFlushed_ = true;
                changed_.notify_all();
            }
            std::lock_guard guard(lock_);
            closed_ = true;
            changed_.notify_all();
        });
    }
    ~TerminalRun()
    {
        if (!ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        reader_.join();
        ::close(master_);
        ::close(pidfd_);
    }

    bool waitForOutput(const std::string& text)
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 60s, [&] { return output_.find(text) != std::string::npos; });
    }
    // True once the program waits for its final key.
    bool waitForKeyWait()
    {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 60s, [&] {
            return inputFlushed_ && output_.find(kv::app::kPressAnyKey) != std::string::npos;
        });
    }
    void type(const std::string& keys)
    {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void signal(int number) { ::kill(pid_, number); }
    // The wait status; nothing when the program did not end in time (it is then killed).
    std::optional<int> wait()
    {
        pollfd end{pidfd_, POLLIN, 0};
        if (::poll(&end, 1, 90'000) != 1)
            return std::nullopt;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return status;
    }
    // The terminal's local modes as the program left them.
    tcflag_t localModes() const
    {
        termios settings{};
        const int terminal = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
        ::tcgetattr(terminal, &settings);
        ::close(terminal);
        return settings.c_lflag;
    }
    // Everything the program wrote, once it has ended.
    std::string output()
    {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, 60s, [&] { return closed_; });
        return output_;
    }

private:
    int master_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    std::thread reader_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string output_;
    bool inputFlushed_ = false;
    bool closed_ = false;
};

class TerminalConsole : public InstalledProgram {};

// Transfer reports from 1 percent on give every device its rows below the banner.
constexpr const char* kReportsFromOnePercent = "progress 1 \"Transfer\"\nprogress 50 \"Transfer\"\n";

// The first of two devices is still running when the keys or the signal arrive: the driver
// reports its end seconds after its last step.
TEST_F(TerminalConsole, StopKeyCtrlCAndSignalsDuringABatch)
{
    struct Row {
        const char* name;
        std::string keys;
        int signal;
        int exitCode;  // -1: ended by `signal`
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    };
    const Row rows[] = {
        {"Ctrl+Alt+F stops after the running device", "zz\x1b\x06", 0, 2,
         {"CTRL+ALT+F Pressed. Please wait...", "Flashing TEST-1...Success"}, {"zz", "[Flash2]"}},
        {"a lone ESC or Ctrl+F is no stop", "\x1b" "a\x06", 0, 0, {"[Flash2]"}, {"CTRL+ALT+F"}},
        {"Ctrl+C is ignored", "\x03", 0, 0, {}, {"CTRL+ALT+F"}},
        {"terminated", "", SIGTERM, -1, {}, {}},
    };
    writeBatch("SkipOnFirmwareMatch=0\nSilentMode=0\nMultiFlash=0\nAbortOnFail=0\n", 2);
    useTransfer(kReportsFromOnePercent);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TerminalRun run(program(), {"-F", "batch.ini"});
        ASSERT_TRUE(run.waitForOutput("Flashing TEST-1..."));
        if (!row.keys.empty())
            run.type(row.keys);
        if (row.signal != 0)
            run.signal(row.signal);
        if (row.exitCode >= 0) {
            ASSERT_TRUE(run.waitForKeyWait());
            run.type("x");
        }
        const std::optional<int> status = run.wait();
        ASSERT_TRUE(status.has_value());
        if (row.exitCode >= 0) {
            ASSERT_TRUE(WIFEXITED(*status));
            EXPECT_EQ(WEXITSTATUS(*status), row.exitCode);
        } else {
            ASSERT_TRUE(WIFSIGNALED(*status));
            EXPECT_EQ(WTERMSIG(*status), row.signal);
        }
        // The terminal reads lines and echoes again, however the program ended.
        EXPECT_EQ(run.localModes() & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
        const std::string output = run.output();
        for (const std::string& text : row.shown)
            EXPECT_NE(output.find(text), std::string::npos) << text << "\n" << output;
        for (const std::string& text : row.notShown)
            EXPECT_EQ(output.find(text), std::string::npos) << text << "\n" << output;
    }
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The standard output of a shell command, and its exit status.
std::pair<int, std::string> shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, out};
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    return {::pclose(pipe), out};
}

// A pane as `capture-pane -p -e` gives it, back in the console's cells: text and colour.
kv::app::ScreenModel cells(const std::string& capture)
{
    kv::app::ScreenModel screen;
    std::uint8_t colour = 0;  // the terminal's default
    int row = 0;
    int column = 0;
    for (std::size_t i = 0; i < capture.size(); ++i) {
        const char c = capture[i];
        if (c == '\n') {
            ++row;
            column = 0;
        } else if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
            const std::size_t end = capture.find('m', i);
            if (end == std::string::npos)
                break;
            std::stringstream parameters(capture.substr(i + 2, end - i - 2));
            std::string p;
            while (std::getline(parameters, p, ';')) {
                const int code = p.empty() ? 0 : std::stoi(p);
                if (code == 0 || code == 39)
                    colour = 0;
                else if (code == 91)
                    colour = kv::app::kRed;
                else if (code == 92)
                    colour = kv::app::kGreen;
                else if (code == 96)
                    colour = kv::app::kCyan;
                else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
                    colour = static_cast<std::uint8_t>(code);
            }
            i = end;
        } else {
            screen.put(column++, row, c, colour);
        }
    }
    return screen;
}

// Kelvane for the device of the command line in a detached tmux pane of 80 x 25.
class TmuxConsole : public InstalledProgram {
protected:
    void TearDown() override
    {
        shell(tmux() + " kill-server 2>/dev/null");
        InstalledProgram::TearDown();
    }
    std::string tmux() const { return "tmux -f /dev/null -S " + quoted((root.path() / "tmux.socket").string()); }

    struct Pane {
        std::string capture;  // capture-pane -p -e while the program waits for its final key
        std::string title;
        std::string exitCode;
    };
    // The program starts once the pane's output is piped to the test, and tells its end.
    // Its final key comes through a pipe: the key wait discards what a terminal sent
    // before it.
    void runInPane(Pane& result)
    {
        shell(tmux() + " kill-server 2>/dev/null");
        const std::filesystem::path fifo = root.path() / "pane.fifo";
        const std::filesystem::path keys = root.path() / "keys.fifo";
        const std::filesystem::path rc = root.path() / "rc";
        for (const auto& path : {fifo, keys, rc})
            std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ASSERT_EQ(::mkfifo(keys.c_str(), 0600), 0);
        struct Fd {
            int fd;
            ~Fd() { ::close(fd); }
        } pane{::open(fifo.c_str(), O_RDONLY | O_NONBLOCK)}, key{::open(keys.c_str(), O_RDWR)};
        ASSERT_GE(pane.fd, 0);
        ASSERT_GE(key.fd, 0);

        const std::string command = tmux() + " wait-for go && " + quoted(program()) +
                                    " -C TEST-1 -P DRV1 1 10.0.0.1 -R 1.2 < " + quoted(keys.string()) +
                                    "; echo $? > " + quoted(rc.string()) + "; " + tmux() + " wait-for -S ended";
        std::string environment;
        for (const char* name : {"KELVANE_ROOT", "KV_TESTDRIVER_SCENARIO", "KV_TESTDRIVER_RECORD"})
            environment += " -e " + quoted(std::string(name) + "=" + std::getenv(name));
        ASSERT_EQ(shell(tmux() + " new-session -d -s kv -x 80 -y 25" + environment + " " + quoted(command)).first, 0);
        ASSERT_EQ(shell(tmux() + " set-option -g remain-on-exit on").first, 0);  // the server outlives the run
        ASSERT_EQ(shell(tmux() + " pipe-pane -t kv " + quoted("cat >> " + quoted(fifo.string()))).first, 0);
        ASSERT_EQ(shell(tmux() + " wait-for -S go").first, 0);

        std::string shown;
        while (shown.find(kv::app::kPressAnyKey) == std::string::npos) {
            pollfd ready{pane.fd, POLLIN, 0};
            ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << shown;
            char buffer[512];
            const ssize_t n = ::read(pane.fd, buffer, sizeof buffer);
            if (n > 0)
                shown.append(buffer, static_cast<std::size_t>(n));
        }
        int captured;
        std::tie(captured, result.capture) = shell(tmux() + " capture-pane -p -e -t kv");
        ASSERT_EQ(captured, 0);
        result.title = shell(tmux() + " display-message -p -t kv '#{pane_title}'").second;
        ASSERT_EQ(::write(key.fd, "x", 1), 1);
        ASSERT_EQ(shell("timeout 60 " + tmux() + " wait-for ended").first, 0);
        result.exitCode = readFile(rc);
    }
};

TEST_F(TmuxConsole, TheScreenShowsTheRowsTextsAndColoursOfTheRun)
{
    if (shell("command -v tmux").first != 0)
        GTEST_SKIP() << "tmux is not installed";
    struct Line {
        int row;
        std::string text;
        std::uint8_t colour;
    };
    struct Row {
        const char* name;
        std::string transfer;
        std::vector<Line> lines;  // every other row is blank
    };
    using kv::app::kCyan;
    using kv::app::kGreen;
    // The program's version is the build's project version.
    const std::string version = KV_PROJECT_VERSION;
    ASSERT_FALSE(version.empty());
    const std::vector<Line> lines = {{0, "Kelvane - Firmware Upgrade Tool", kCyan},
                                     {1, "Version " + version, kCyan},
                                     {4, "Flashing TEST-1...Success", kGreen},
                                     {6, "Press any key to exit...", kCyan}};
    // The result line has its row below the banner whatever percentages arrive.
    const Row rows[] = {
        {"progress from 1 percent", kReportsFromOnePercent, lines},
        {"first report at 50 percent", "progress 50 \"Transfer\"\n", lines},
        {"no percentage at all", "progress 0 \"Transfer\"\n", lines},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useTransfer(row.transfer);
        Pane pane;
        runInPane(pane);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(pane.exitCode, "0\n");
        EXPECT_EQ(pane.title, "Kelvane " + version + "\n");
        const kv::app::ScreenModel screen = cells(pane.capture);
        auto line = row.lines.begin();
        for (int r = 0; r < 25; ++r) {
            SCOPED_TRACE(r);
            if (line != row.lines.end() && line->row == r) {
                EXPECT_EQ(screen.text(r), line->text);
                EXPECT_EQ(screen.colour(0, r), line->colour);
                ++line;
            } else {
                EXPECT_EQ(screen.text(r), "");
            }
        }
    }
}

}  // namespace
