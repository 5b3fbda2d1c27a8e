// Pictures of the database adaptor's settings page in a property frame, with the login
// fields off and on, taken on a real X server (the program runs under xvfb-run) and kept as
// PNG files in the build's screenshots folder; each is checked for layout.
#include "Diagnostics/odbc/Settings.h"
#include "Diagnostics/odbc/ppg/PageRules.h"
#include "Diagnostics/odbc/ppg/QVXDiagnosticActivityLogPPG.h"
#include "platform/testing/Screenshot.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/PropertyFrame.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>

namespace kv::odbc::ppg {
namespace {

TEST(SettingsPageScreenshots, SettingsPageInItsFrame)
{
    kv::testing::testApplication("xcb");
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    kv::testing::TempMachineRoot root;
    // A file data source (no lookup when the page opens) and an indefinite connection.
    AdaptorSettings s = DefaultPageValues();
    s.DSNType = u"FILEDSN";
    s.DataSrcName = u"/srv/odbc/SIM-1 plant messages.dsn";
    s.TableName = u"SIM1_LOG";
    s.WaitFor = 0;
    s.WaitMinutes = 0;
    ASSERT_TRUE(SaveSettings(SettingsFilePath(), s));

    auto page = kv::com::make<QVXDiagnosticActivityLogPPG>();
    kv::ui::PropertyFrame frame(nullptr, u"ODBC Database Destination Setup", {}, {page}, 0x409);
    frame.show();
    kv::testing::shoot(&frame, "odbc-settings-page", kv::testing::Fit::Contents);
    frame.findChild<QCheckBox*>("206")->click();
    kv::testing::shoot(&frame, "odbc-settings-page-login", kv::testing::Fit::Contents);
}

}  // namespace
}  // namespace kv::odbc::ppg
