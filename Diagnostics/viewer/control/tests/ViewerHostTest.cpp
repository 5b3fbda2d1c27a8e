// The viewer as a person opens it: the README's commands (the libraries registered with
// kvregsvr, then controlhost), run on a real X server (the program runs under xvfb-run),
// without a window manager and under one, over an event log of 10,000 messages. The
// window must lie on the screen and show rows down to the bottom of its list; the
// pictures are kept in the build's screenshots folder.
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/core/DiagnosticsKey.h"
#include "Diagnostics/viewer/control/tests/SampleEvents.h"
#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/service/ServiceControl.h"
#include "platform/testing/Files.h"
#include "platform/testing/ScreenWindows.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"

#include <QColor>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace kv::diagnostics::viewer::testing {
namespace {

using kv::testing::ScreenWindow;

constexpr const char* kProgId = "ObDiagnosticsViewer.ObDiagnosticsViewer.1";

struct Desktop {
    const char* name;
    bool windowManager;
};

void PrintTo(const Desktop& d, std::ostream* os) { *os << d.name; }

// Where the rows of the list end on the picture of the window: the list's ground is white,
// and every loaded row shows a coloured severity image at its left edge.
struct ListRows {
    int firstImage = -1;  // y of the first and last coloured pixel in the image column
    int lastImage = -1;
    int listBottom = -1;  // the last white pixel below the header in that column
};

ListRows listRows(const QImage& window)
{
    ListRows rows;
    bool below = false;
    for (int y = 0; y < window.height() && !below; ++y) {
        bool image = false, white = false;
        for (int x = 0; x < 20; ++x) {
            const QColor c = window.pixelColor(x, y);
            image = image || (c.saturation() > 100 && c.value() > 60);
            white = white || (c.red() > 245 && c.green() > 245 && c.blue() > 245);
        }
        if (image) {
            if (rows.firstImage < 0)
                rows.firstImage = y;
            rows.lastImage = y;
        }
        if (white)
            rows.listBottom = y;
        below = !white && !image && rows.firstImage >= 0 && y - rows.listBottom > 4;  // the detail pane
    }
    return rows;
}

class ViewerHost : public ::testing::TestWithParam<Desktop> {
protected:
    void SetUp() override
    {
        kv::testing::testApplication("xcb");
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        // The README's registration.
        const auto bin = kv::testing::buildBinFolder();
        for (const char* library :
             {"QVXDiagnostics", "QVXDiagnosticsNative", "EventLogReader", "ObDiagMux", "QVXDiagnosticsViewer"}) {
            const std::string command = (bin / "kvregsvr").string() + " " + (bin / library).string() + ".so";
            ASSERT_EQ(std::system(command.c_str()), 0) << command;
        }
        // The multiplexor of this case only: a socket in its machine root, not the port
        // that every machine shares.
        kv::registry::Key key;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine, kDiagnosticsKey, key), 0);
        const std::string endpoint = "unix:" + (root_.path() / "mux.sock").string();
        ASSERT_EQ(key.setString("InterprocessTransport", endpoint + ";" + endpoint), 0);
        // Room for all the events: the log's default size holds fewer.
        kv::registry::Key log;
        ASSERT_EQ(kv::registry::Key::create(kv::registry::Hive::LocalMachine,
                                            std::string(kv::eventlog::kEventlogKey) + "\\" +
                                                std::string(kNativeLogName),
                                            log),
                  0);
        ASSERT_EQ(log.setDword("MaxSize", 64 << 20), 0);
        kv::com::ComPtr<IQVXDiagnosticAdaptorIn> adaptor;
        ASSERT_EQ(CoCreateInstance(CLSID_QvxNativeLog, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticAdaptorIn::kIid,
                                   adaptor.putVoid()),
                  S_OK);
        ASSERT_NO_FATAL_FAILURE(logSampleEvents(*adaptor, 10000));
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
        // The viewer's reads started the service host on demand.
        kv::service::stopService("Wardhost");
        windowManager_.reset();
    }

    // controlhost with the viewer, as the README starts it; its window once mapped.
    std::optional<ScreenWindow> startViewer()
    {
        host_.setProgram(QString::fromStdString((kv::testing::buildBinFolder() / "controlhost").string()));
        host_.setArguments({kProgId});
        host_.setProcessChannelMode(QProcess::ForwardedChannels);
        host_.start();
        if (!host_.waitForStarted())
            return std::nullopt;
        return kv::testing::waitForScreenWindow(kProgId);
    }

    kv::testing::TempMachineRoot root_;
    QProcess host_;
    std::unique_ptr<kv::testing::WindowManager> windowManager_;
};

TEST_P(ViewerHost, OpensOnTheScreenWithRowsDownToTheBottom)
{
    const auto window = startViewer();
    ASSERT_TRUE(window) << "no window titled " << kProgId;
    const QImage screen = kv::testing::grabScreen();
    const QRect screenRect(QPoint(0, 0), screen.size());
    EXPECT_TRUE(screenRect.contains(window->frame)) << "the window lies off the screen";
    // Its content: the natural extent of the control at least.
    EXPECT_GE(window->client.width(), 560);
    EXPECT_GE(window->client.height(), 280);

    // The newest rows arrive and fill the list down to its bottom.
    ListRows rows;
    QImage picture;
    const bool filled = QTest::qWaitFor(
        [&] {
            picture = kv::testing::grabScreen().copy(window->client);
            rows = listRows(picture);
            return rows.firstImage >= 0 && rows.listBottom - rows.lastImage < 60;
        },
        30000);
    EXPECT_TRUE(kv::testing::keepPicture(kv::testing::grabScreen().copy(window->frame),
                                         std::string("viewer-host-") + GetParam().name));
    EXPECT_TRUE(filled) << "rows from y " << rows.firstImage << " to " << rows.lastImage << ", list to "
                        << rows.listBottom;
}

INSTANTIATE_TEST_SUITE_P(Desktops, ViewerHost,
                         ::testing::Values(Desktop{"bare", false}, Desktop{"openbox", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
