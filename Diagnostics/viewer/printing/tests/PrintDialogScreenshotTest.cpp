// A picture of the viewer's print dialog, taken on a real X server and kept as a PNG file in
// the build's screenshots folder; it is checked for layout.
#include "Diagnostics/viewer/printing/DiagnosticsPrintDlg.h"
#include "Diagnostics/viewer/printing/ViewerPrinting.h"
#include "platform/testing/Screenshot.h"
#include "platform/testing/TestApplication.h"

#include <gtest/gtest.h>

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
    kv::testing::shoot(&dialog, "viewer-print-dialog", kv::testing::Fit::Contents);
    EXPECT_EQ(dialog.printerSelection(), (PrinterSelection{"SIM-1 Office Laser", 3, true}));
    EXPECT_FALSE(dialog.selectionOnly());
}

}  // namespace
}  // namespace kv::diagnostics::viewer
