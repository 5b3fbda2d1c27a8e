// Pictures of the viewer's General, Columns and Filter pages in a property frame, taken on
// a real X server (the program runs under xvfb-run) and kept as PNG files in the build's
// screenshots folder; each is checked for layout.
#include "Diagnostics/Src/QVXDiagnosticTaps/QvxNativeLogIds.h"
#include "Diagnostics/viewer/pages/FiltersPPG.h"
#include "Diagnostics/viewer/pages/LayoutPPG.h"
#include "Diagnostics/viewer/pages/OptionsPPG.h"
#include "Diagnostics/viewer/pages/tests/FakeSources.h"
#include "Diagnostics/viewer/pages/tests/PageFixture.h"
#include "platform/com/Guid.h"
#include "platform/testing/Screenshot.h"
#include "platform/text/Utf.h"
#include "platform/ui/PropertyFrame.h"

#include <QTabWidget>

namespace kv::diagnostics::viewer::testing {
namespace {

class PagesScreenshot : public PageFixture {
protected:
    PagesScreenshot() : PageFixture("xcb") {}
};

TEST_F(PagesScreenshot, GeneralColumnsAndFilterPages)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const std::u16string eventLog = kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_QvxNativeLog));
    auto manager = kv::com::make<ListingManager>();
    manager->adaptors = {kv::com::make<ListedAdaptor>(u"Diagnostics Event Log", eventLog, true),
                         kv::com::make<ListedAdaptor>(u"Diagnostics Database", u"{5B1C7E20-94D3-4F6A-8C21-0D3E9A7F1B42}",
                                                      true)};
    auto settings = kv::com::make<SettingsAdaptor>();
    control_->put_Filter(Bstr(u"(location = 'PLC-7' Or location = 'SIM-1') And Not (msgtext LIKE '%pump%') ").get());

    auto general = kv::com::make<COptionsPPG>(fakeSourceServices(manager, {{eventLog, settings}}));
    auto columns = kv::com::make<CLayoutPPG>();
    auto filter = kv::com::make<CFiltersPPG>();
    kv::ui::PropertyFrame frame(nullptr, u"", {ComPtr<IUnknown>(static_cast<IObDiagnosticsViewer*>(control_.get()))},
                                {general, columns, filter}, 0x409);
    ASSERT_EQ(frame.pageCount(), 3u);
    frame.show();
    const char* names[] = {"viewer-general-page", "viewer-columns-page", "viewer-filter-page"};
    for (int i = 0; i < 3; ++i) {
        frame.tabs()->setCurrentIndex(i);
        kv::testing::shoot(&frame, names[i]);
    }
}

}  // namespace
}  // namespace kv::diagnostics::viewer::testing
