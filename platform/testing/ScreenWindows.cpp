/*
 * Asks the X server about windows by running xwininfo and xprop and picking the numbers out of
 * their text. A search yields the client rectangle first and then widens it by the frame the
 * window manager announces; waiting just repeats that search. The window manager object runs
 * openbox as a child process and ends it in its destructor.
 */
#include "platform/testing/ScreenWindows.h"

#include "platform/testing/Files.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <regex>
#include <sstream>

namespace kv::testing {

namespace {

// Makes one shell word of any title: a quote closes the string, is added escaped, and opens it
// again, so it's becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The geometry xwininfo reports ("Absolute upper-left X:", "Width:", ...), or nothing.
std::optional<QRect> geometry(const std::string& options)
{
    const std::string text = commandOutput("xwininfo " + options + " 2>/dev/null");
    const auto number = [&](const char* label) -> std::optional<int> {
        std::smatch m;
        // The label must be followed by a colon: "Width: 800" gives 800. A minus sign is allowed,
        // since a window may begin left of or above the screen.
        if (!std::regex_search(text, m, std::regex(std::string(label) + R"(:\s+(-?\d+))")))
            return std::nullopt;
        return std::stoi(m[1]);
    };
    const auto x = number("Absolute upper-left X"), y = number("Absolute upper-left Y");
    const auto w = number("Width"), h = number("Height");
    // A window that exists but is not mapped has a geometry too, so IsViewable is required as
    // well.
    if (!x || !y || !w || !h || text.find("IsViewable") == std::string::npos)
        return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

// A window manager that follows the desktop conventions sets this property on the root window.
bool windowManagerRuns()
{
    return commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") != std::string::npos;
}

}  // namespace

std::optional<ScreenWindow> findScreenWindow(const std::string& title)
{
    const auto client = geometry("-name " + quoted(title));
    if (!client)
        return std::nullopt;
    // A window manager tells the widths of its frame around the client: left, right, top, bottom.
    const std::string text = commandOutput("xprop -name " + quoted(title) + " _NET_FRAME_EXTENTS 2>/dev/null");
    std::smatch m;
    QRect frame = *client;
    // adjust takes left, top, right, bottom, hence the order 1, 3, 2, 4. With extents 1, 1, 20, 5
    // a client at (10, 30) of 100 x 50 gets a frame at (9, 10) of 102 x 75. Without a match the
    // frame stays equal to the client.
    if (std::regex_search(text, m, std::regex(R"(=\s*(\d+),\s*(\d+),\s*(\d+),\s*(\d+))")))
        frame.adjust(-std::stoi(m[1]), -std::stoi(m[3]), std::stoi(m[2]), std::stoi(m[4]));
    return ScreenWindow{*client, frame};
}

std::optional<ScreenWindow> waitForScreenWindow(const std::string& title, int timeoutMs)
{
    std::optional<ScreenWindow> found;
    // Not found in time: the caller sees an empty result.
    (void)QTest::qWaitFor([&] { return (found = findScreenWindow(title)).has_value(); }, timeoutMs);
    return found;
}

QImage grabScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

bool keepPicture(const QImage& picture, const std::string& name)
{
    std::filesystem::create_directories(KV_SCREENSHOT_DIR);
    return picture.save(QString::fromStdString(std::string(KV_SCREENSHOT_DIR) + "/" + name + ".png"), "PNG");
}

WindowManager::WindowManager()
{
    process_.setProgram("openbox");
    process_.setArguments({"--sm-disable"});
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    // A started process does not manage windows yet, so the second wait lasts until the root
    // window shows it.
    running_ = process_.waitForStarted() && QTest::qWaitFor(windowManagerRuns, 30000);
}

WindowManager::~WindowManager()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    // Asked politely first, killed after 30 seconds. The last wait keeps the QProcess from being
    // destroyed while its program still runs.
    if (!process_.waitForFinished(30000))
        process_.kill();
    process_.waitForFinished();
}

}  // namespace kv::testing
