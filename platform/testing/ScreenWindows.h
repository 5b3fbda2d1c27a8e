// The screen tests' view of a real X server (the program runs under xvfb-run): another
// program's top-level window found by its title, as the X server places it, a picture of
// the screen, and a window manager to run the programs under.
#pragma once

#include <QImage>
#include <QProcess>
#include <QRect>

#include <optional>
#include <string>

namespace kv::testing {

struct ScreenWindow {
    QRect client;  // the program's own window, in screen coordinates
    QRect frame;   // with the window manager's frame around it (the client without one)
};

// The first mapped top-level window titled `title`, or nothing.
std::optional<ScreenWindow> findScreenWindow(const std::string& title);

// Waits (up to the safety time-out) for the window titled `title` to be mapped.
std::optional<ScreenWindow> waitForScreenWindow(const std::string& title, int timeoutMs = 30000);

// The whole screen as it shows now.
QImage grabScreen();

// Saves `picture` as <name>.png in the build's screenshots folder; false when it cannot.
bool keepPicture(const QImage& picture, const std::string& name);

// A small window manager (openbox) on the display, for as long as the object lives.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    bool running() const { return running_; }

private:
    QProcess process_;
    bool running_ = false;
};

}  // namespace kv::testing
