// The application object of a test program that shows widgets, made on first use and
// never destroyed: the widgets, input devices and display connection of every case must
// not outlive it. Header-only, so that any test program with Qt Widgets can use it.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace kv::testing {

// `platform`: the Qt platform plugin to use ("xcb" for screenshots under Xvfb); null keeps
// QT_QPA_PLATFORM when it is set and takes "offscreen" otherwise.
inline QApplication& testApplication(const char* platform = nullptr)
{
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    if (platform)
        setenv("QT_QPA_PLATFORM", platform, 1);
    else
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static auto* app = new QApplication(argc, argv);
    return *app;
}

}  // namespace kv::testing
