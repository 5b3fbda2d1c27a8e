// Pictures of the control with each of its pages, taken on a real X server (the program
// runs under xvfb-run) and kept in the build's screenshots folder; each is checked for
// layout: nothing cut off, nothing overlapping, every label's text shown.
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/config/tests/ControlFixture.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/Screenshot.h"

namespace kv::diagnostics::config {
namespace {

// Before the application is made: a real display.
const bool onX = (setenv("QT_QPA_PLATFORM", "xcb", 1), true);

using testing::fakeAdaptor;

class ConfigScreenshots : public testing::ControlFixture {
protected:
    void shoot(const QString& item, const std::string& name)
    {
        select(item);
        kv::testing::shoot(window_.findChild<QWidget*>("101"), name);
    }
};

TEST_F(ConfigScreenshots, EachPage)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    installReceiver();
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"QVXDiagnosticsNative.so"}), "");
    addAdaptor(fakeAdaptor(u"Orbisyn Native Event Log",
                           kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog)), {0, 0, 7, 15}));
    addAdaptor(fakeAdaptor(u"ZMT-1 Activity Log", u"{00000000-0000-0000-0000-000000000002}", {0, 0, 3, 7}));
    open();
    shoot("Orbisyn Diagnostics", "config-108-information");
    shoot("CE Receiver", "config-129-ce-receiver");
    shoot("General", "config-113-general");
    selectAdaptors({"Orbisyn Native Event Log", "ZMT-1 Activity Log"});
    shoot("General", "config-113-general-two-adaptors");
    shoot("ZMT-1 Activity Log", "config-113-adaptor-default-page");
    shoot("Orbisyn Native Event Log", "config-105-event-log-adaptor");
}

}  // namespace
}  // namespace kv::diagnostics::config
