// The program's windows as a person sees them: scripts/wizard.sh starts cipsim, installs
// and starts Kelvane on the X server of xvfb-run, without a window manager and under
// openbox; xdotool types the user's keys from outside. Every window must lie wholly on the
// screen (with its frame) and be at least as large as its contents ask (the minimum size
// the program gives the window system), the wizard centred on the main window. The
// pictures are kept as program-<manager>-<window>.png in the build's screenshots folder.
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What a shell command printed, without the last line feed.
std::string sh(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

int number(const std::string& text, const std::string& pattern)
{
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stoi(m[1].str()) : -1;
}

// A top-level window of the X server as the window system knows it.
struct Window {
    std::string id;
    std::string name;
    QRect client;     // on the root window
    QMargins frame;   // what the window manager adds around it
    QSize minimum;    // the smallest size the program allows: what its contents need
    QRect framed() const { return client.marginsAdded(frame); }
};

Window describe(const std::string& id)
{
    Window w;
    w.id = id;
    // A window that has gone meanwhile describes as nothing.
    w.name = sh("xdotool getwindowname " + id + " 2>/dev/null");
    const std::string info = sh("xwininfo -id " + id + " 2>/dev/null");
    w.client = QRect(number(info, R"(Absolute upper-left X:\s+(-?\d+))"),
                     number(info, R"(Absolute upper-left Y:\s+(-?\d+))"), number(info, R"(Width:\s+(\d+))"),
                     number(info, R"(Height:\s+(\d+))"));
    const std::string extents = sh("xprop -id " + id + " _NET_FRAME_EXTENTS 2>/dev/null");
    std::smatch m;
    if (std::regex_search(extents, m, std::regex(R"(= (\d+), (\d+), (\d+), (\d+))")))
        w.frame = QMargins(std::stoi(m[1]), std::stoi(m[3]), std::stoi(m[2]), std::stoi(m[4]));
    const std::string hints = sh("xprop -id " + id + " WM_NORMAL_HINTS 2>/dev/null");
    if (std::regex_search(hints, m, std::regex(R"(minimum size: (\d+) by (\d+))")))
        w.minimum = QSize(std::stoi(m[1]), std::stoi(m[2]));
    return w;
}

class ProgramWindows : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        kv::testing::testApplication("xcb");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        screen_ = QGuiApplication::primaryScreen()->geometry();
        manager_ = GetParam();
        if (manager_ != "none") {
            openbox_ = start({"/usr/bin/openbox", "--sm-disable"}, root_.path() / "openbox.txt");
            // Running once it names itself on the root window.
            ASSERT_EQ(std::system("timeout 30 sh -c 'until xprop -root _NET_SUPPORTING_WM_CHECK | grep -q \"window "
                                  "id\"; do sleep 0.1; done'"),
                      0);
        }
        const fs::path source = KV_SOURCE_DIR;
        wizard_ = start({(source / "scripts/wizard.sh").string(), kv::testing::buildBinFolder().parent_path().string()},
                        root_.path() / "wizard.txt");
    }
    void TearDown() override
    {
        for (pid_t* pid : {&wizard_, &openbox_})
            if (*pid > 0) {
                ::kill(-*pid, SIGTERM);
                ::waitpid(*pid, nullptr, 0);
            }
    }

    // A program of its own process group, its output into `log`.
    static pid_t start(const std::vector<std::string>& arguments, const fs::path& log)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            std::freopen(log.c_str(), "w", stdout);
            ::dup2(::fileno(stdout), 2);
            kv::testing::execProgram(arguments[0], {arguments.begin() + 1, arguments.end()});
        }
        return pid;
    }

    // The shown window whose name matches `pattern` (xdotool's regular expression), once
    // there is one; the case ends when none comes.
    std::string waitFor(const std::string& pattern)
    {
        // xdotool's search stops at an X error when a window it looks at goes away meanwhile
        // (a dialog that closes as the next one opens): then it searches again.
        std::string ids;
        for (int search = 0; search < 10 && ids.empty(); ++search)
            ids = sh("timeout 90 xdotool search --sync --onlyvisible --name '" + pattern + "'");
        if (ids.empty())
            throw std::runtime_error("no window " + pattern + "\n" + output());
        return ids.substr(ids.rfind('\n') + 1);
    }
    bool shown(const std::string& pattern) { return !sh("xdotool search --onlyvisible --name '" + pattern + "'").empty(); }
    // Keys as the user types them into that window.
    void keys(const std::string& id, const std::string& keys)
    {
        sh("xdotool windowfocus --sync " + id + " key --delay 50 " + keys);
    }
    void type(const std::string& id, const std::string& text)
    {
        sh("xdotool windowfocus --sync " + id + " type --delay 50 '" + text + "'");
    }
    QImage grab(const Window& w)
    {
        return QGuiApplication::primaryScreen()->grabWindow(0, w.client.x(), w.client.y(), w.client.width(),
                                                           w.client.height()).toImage();
    }
    void keep(const QImage& picture, const std::string& name)
    {
        fs::create_directories(KV_SCREENSHOT_DIR);
        const std::string file = std::string(KV_SCREENSHOT_DIR) + "/program-" + manager_ + "-" + name + ".png";
        EXPECT_TRUE(picture.save(QString::fromStdString(file))) << file;
    }
    // The window lies on the screen, frame and all, at least as large as its contents; its
    // picture is kept.
    Window check(const std::string& id, const std::string& name)
    {
        const Window w = describe(id);
        EXPECT_TRUE(screen_.contains(w.framed())) << name << " at " << w.framed().x() << "," << w.framed().y() << " "
                                                  << w.framed().width() << "x" << w.framed().height();
        EXPECT_TRUE(w.minimum.isValid()) << name;
        EXPECT_GE(w.client.width(), w.minimum.width()) << name;
        EXPECT_GE(w.client.height(), w.minimum.height()) << name;
        keep(grab(w), name);
        return w;
    }
    // The window is centred on `owner` as far as the screen allows.
    void expectCentred(const Window& w, const Window& owner)
    {
        const QRect area = screen_.marginsRemoved(w.frame);
        QRect expected(QPoint(), w.client.size());
        expected.moveCenter(owner.client.center());
        expected.moveLeft(std::clamp(expected.left(), area.left(), area.right() + 1 - expected.width()));
        expected.moveTop(std::clamp(expected.top(), area.top(), area.bottom() + 1 - expected.height()));
        // The window manager may move it by its frame.
        EXPECT_LE((w.client.topLeft() - expected.topLeft()).manhattanLength(), 60)
            << w.name << " at " << w.client.x() << "," << w.client.y() << ", centred " << expected.x() << ","
            << expected.y();
    }
    std::string output() const { return sh("cat '" + (root_.path() / "wizard.txt").string() + "'"); }

    kv::testing::TempMachineRoot root_;  // KELVANE_ROOT of wizard.sh
    QRect screen_;
    std::string manager_;
    pid_t openbox_ = -1, wizard_ = -1;
};

TEST_P(ProgramWindows, TheWizardUpdatesTheSimulatedDeviceWithEveryWindowOnTheScreen)
{
    const std::string main = waitFor("^Kelvane - Untitled$");
    const std::string welcome = waitFor("^Welcome to Kelvane$");
    const Window frame = check(main, "main-window");
    // Maximised: the whole screen, less what a window manager draws around it.
    EXPECT_EQ(frame.framed(), screen_);
    const Window wizard = check(welcome, "wizard-welcome");
    expectCentred(wizard, frame);
    keep(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), "screen-welcome");

    keys(welcome, "alt+n");
    waitFor("^Catalog Number$");
    // Into the catalog edit, which has the focus.
    keys(welcome, "ctrl+a");
    type(welcome, "ZMT-1");
    check(welcome, "wizard-catalog");
    keys(welcome, "alt+n");

    // The driver's browse dialog: the device under SIM-1.
    const std::string browse = waitFor("^Select the ZMT-1 device to update and click OK$");
    check(browse, "zmt-browse");
    keys(browse, "Down Down");
    check(browse, "zmt-browse-selected");
    keys(browse, "Return");

    waitFor("^Firmware Revision$");
    check(welcome, "wizard-revision");
    keys(welcome, "alt+n");
    waitFor("^Summary$");
    check(welcome, "wizard-summary");
    // From More Info, which has the focus, to Finish.
    keys(welcome, "Tab Tab Return");
    const std::string confirm = waitFor("^Kelvane$");
    check(confirm, "confirm-finish");
    keys(confirm, "alt+y");

    const std::string progress = waitFor("^Progress$");
    const Window progressWindow = check(progress, "progress");
    expectCentred(progressWindow, frame);
    // The last picture before it goes: the polling for the device's power-up.
    QImage last;
    while (!shown("^Update Status$")) {
        const Window w = describe(progress);
        const QImage picture = w.client.isValid() ? grab(w) : QImage();
        if (shown("^Progress$"))
            last = picture;
    }
    keep(last, "progress-polling");

    const std::string status = waitFor("^Update Status$");
    check(status, "update-status");
    EXPECT_FALSE(shown("^Progress$")) << "the Progress dialog stays after the run";

    // View Log from the status: the viewer opens at the newest lines of a log with a history
    // longer than the window, and takes the user's keys while the status is open.
    const fs::path log = root_.path() / "ProgramFiles/Kelvane Pellora/Kelvane/Kelvane.log";
    std::string history;
    for (int i = 1; i <= 60; ++i)
        history += "Thu Dec 17 06:00:00 2026 [SUCCESS] Earlier run, line " + std::to_string(i) + "\r\n\r\n";
    const std::string current = sh("cat '" + log.string() + "'");
    std::ofstream(log, std::ios::binary) << history << current << "\r\n";
    keys(status, "alt+v");
    const std::string viewer = waitFor("^Kelvane.log - ");
    const Window viewerWindow = check(viewer, "log-viewer");
    const QImage newest = grab(viewerWindow);
    keys(viewer, "Prior");
    const QImage oldest = grab(viewerWindow);
    keep(oldest, "log-viewer-top");
    EXPECT_NE(newest, oldest) << "the log viewer took no keys";
    keys(viewer, "Escape");
    keys(status, "Return");

    // A new wizard, on the screen as the first.
    const std::string next = waitFor("^Welcome to Kelvane$");
    expectCentred(check(next, "wizard-again"), frame);
    keys(next, "Escape");
    const std::string end = waitFor("^Kelvane$");
    keys(end, "alt+y");
    int code = -1;
    ASSERT_EQ(::waitpid(wizard_, &code, 0), wizard_);
    wizard_ = -1;
    EXPECT_TRUE(WIFEXITED(code) && WEXITSTATUS(code) == 0) << output();
    const std::string out = output();
    EXPECT_NE(out.find("Kelvane exited with 0"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, ProgramWindows, ::testing::Values("none", "openbox"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
