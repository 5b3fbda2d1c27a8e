// The configuration as a person opens it: the README's commands (the libraries registered
// with kvregsvr, then controlhost; the service host starts on demand), run on a real X
// server (the program runs under xvfb-run), without a window manager and under one. The
// window must lie on the screen and show its tree of pages; the pictures are kept in the
// build's screenshots folder.
#include "Diagnostics/core/DiagnosticsKey.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"
#include "platform/testing/ScreenWindows.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"

#include <QColor>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr const char* kProgId = "ObDiagnosticsConfig.ObDiagnosticsConfig.1";

struct Desktop {
    const char* name;
    bool windowManager;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

// Pixels of text (dark on the tree's white ground) in the top left of the window.
int treeTextPixels(const QImage& window)
{
    int dark = 0;
    for (int y = 0; y < std::min(window.height(), 80); ++y)
        for (int x = 0; x < std::min(window.width(), 240); ++x)
            dark += QColor(window.pixel(x, y)).value() < 90 ? 1 : 0;
    return dark;
}

class ConfigHost : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override
    {
        kv::testing::testApplication("xcb");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        const auto bin = kv::testing::buildBinFolder();
        for (const char* library : {"QVXDiagnostics", "QVXDiagnosticsNative", "ObDiagMux", "QVXDiagnosticConfig"}) {
            const std::string command = (bin / "kvregsvr").string() + " " + (bin / library).string() + ".so";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // The multiplexor of this case only: a socket in its machine root, not the port
        // that every machine shares.
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kv::diagnostics::kDiagnosticsKey, key),
                  0);
        const std::string endpoint = "unix:" + (root_.path() / "mux.sock").string();
        ASSERT_EQ(key.setString("InterprocessTransport", endpoint + ";" + endpoint), 0);
        if (GetParam().windowManager) {
            windowManager_ = std::make_unique<kv::testing::WindowManager>();
            ASSERT_TRUE(windowManager_->running());
        }
    }

    void TearDown() override
    {
        if (host_.state() != QProcess::NotRunning) {
            host_.terminate();
            if (!host_.waitForFinished(30000))
                host_.kill();
            host_.waitForFinished();
        }
        kv::service::stopService("Wardhost");  // started on demand by the control's log manager
        windowManager_.reset();
    }

    kv::testing::TempMachineRoot root_;
    QProcess host_;
    std::unique_ptr<kv::testing::WindowManager> windowManager_;
};

TEST_P(ConfigHost, OpensOnTheScreenWithItsPages)
{
    host_.setProgram(QString::fromStdString((kv::testing::buildBinFolder() / "controlhost").string()));
    host_.setArguments({kProgId});
    host_.setProcessChannelMode(QProcess::ForwardedChannels);
    host_.start();
    ASSERT_TRUE(host_.waitForStarted());
    const auto window = kv::testing::waitForScreenWindow(kProgId);
    ASSERT_TRUE(window) << "no window titled " << kProgId;
    QImage screen = kv::testing::grabScreen();
    EXPECT_TRUE(QRect(QPoint(0, 0), screen.size()).contains(window->frame)) << "the window lies off the screen";
    // The tree and a page beside it, with OK, Apply and Cancel below.
    EXPECT_GE(window->client.width(), 800);
    EXPECT_GE(window->client.height(), 360);
    int text = 0;
    // Checked below, with the picture kept either way.
    (void)QTest::qWaitFor(
        [&] { return (text = treeTextPixels((screen = kv::testing::grabScreen()).copy(window->client))) > 50; }, 10000);
    EXPECT_TRUE(kv::testing::keepPicture(screen.copy(window->frame), std::string("config-host-") + GetParam().name));
    EXPECT_GT(text, 50) << "the tree of pages is empty";
}

INSTANTIATE_TEST_SUITE_P(Desktops, ConfigHost,
                         ::testing::Values(Desktop{"bare", false}, Desktop{"openbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
