// A picture of the viewer's print dialog, taken on a real X server and kept as a PNG file in
// the build's screenshots folder; it is checked for layout.
#include "Diagnostics/viewer/printing/DiagnosticsPrintDlg.h"
#include "Diagnostics/viewer/printing/ViewerPrinting.h"
#include "platform/testing/LayoutFaults.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>

namespace kv::diagnostics::viewer {
namespace {

TEST(PrintDialogScreenshot, TheDialogShowsEveryTextWhole)
{
    kv::testing::testApplication("xcb");
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    FontDialogData fontData;
    report::PrintFont font = CViewerPrinting::defaultFont();
    font.weight = 700;
    font.italic = true;
    CDiagnosticsPrintDlg dialog(nullptr, fontData, font, {"PDF", "SIM-1 Office Laser"},
                                PrinterSelection{"SIM-1 Office Laser", 3, true});
    dialog.show();
    dialog.adjustSize();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
    std::filesystem::create_directories(KV_SCREENSHOT_DIR);
    EXPECT_TRUE(dialog.grab().save(KV_SCREENSHOT_DIR "/viewer-print-dialog.png"));
    const auto faults = kv::testing::layoutFaults(&dialog);
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    EXPECT_EQ(dialog.printerSelection(), (PrinterSelection{"SIM-1 Office Laser", 3, true}));
    EXPECT_FALSE(dialog.selectionOnly());
}

}  // namespace
}  // namespace kv::diagnostics::viewer
