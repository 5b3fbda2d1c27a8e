// Pictures of the data source sheet's pages, the wizard and the table dialogs, taken on a
// real X server (the program runs under xvfb-run) and kept in the build's screenshots
// folder; each is checked for layout: nothing cut off, nothing overlapping, every label's
// text shown.
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/FileDSNPage.h"
#include "Diagnostics/odbc/dialogs/SelectTableDlg.h"
#include "OdbcCalls.h"
#include "OdbcDialogFixture.h"
#include "platform/odbcinst/DataSourceInstaller.h"
#include "platform/testing/Screenshot.h"

#include <QApplication>
#include <QTreeWidget>

namespace kv::odbc::dialogs {
namespace {

// Before the application is made: a real display.
const bool onX = (setenv("QT_QPA_PLATFORM", "xcb", 1), true);

using testing::Click;

class OdbcDialogScreenshots : public testing::OdbcDialogFixture {};

TEST_F(OdbcDialogScreenshots, DataSourceSheetAndWizard)
{
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    WriteSystemSources("[ZMT-1 Line]\nDriver=KV SQLite3\n\n[SIM-1 Bench]\nDriver=KV PostgreSQL Unicode\n");
    WriteDsnFile(FileDsnFolder() / "ZMT-1 Line.dsn", FileDsnFolder() / "zmt1.db");
    WriteDsnFile(FileDsnFolder() / "TEST-1.dsn", FileDsnFolder() / "test1.db");
    DSNSheet sheet(nullptr);
    dialogs_->onDialog([this](QDialog& shown) {
        auto& sheet = static_cast<DSNSheet&>(shown);
        kv::testing::shoot(&sheet, "odbc-150-file-data-source");
        dialogs_->onDialog([](QDialog& wizard) {
            kv::testing::shoot(&wizard, "odbc-wizard-create-data-source");
            return Click(wizard, "2");
        });
        Click(sheet.FilePage(), "304");
        sheet.SetActivePage(1);
        kv::testing::shoot(&sheet, "odbc-155-system-data-source");
        return Click(sheet, "2");
    });
    sheet.DoModal();
}

TEST_F(OdbcDialogScreenshots, TableDialogs)
{
    testing::MakeSqliteTables({u"CREATE TABLE ZMT1_Activity (Id INTEGER, Source VARCHAR(40), Amount NUMERIC(10,2))",
                               u"CREATE TABLE SIM1_Log (x INTEGER)"});
    SelectTableDlg dialog(u"zmt1_activity", u"ODBC;DSN=KvLite;UID=kv;PWD=;", nullptr);
    dialogs_->onDialog([this](QDialog& shown) {
        kv::testing::shoot(&shown, "odbc-109-select-table");
        dialogs_->onDialog([](QDialog& details) {
            kv::testing::shoot(&details, "odbc-110-table-details");
            return Click(details, "1");
        });
        Click(shown, "3");
        return Click(shown, "2");
    });
    dialog.DoModal();
}

}  // namespace
}  // namespace kv::odbc::dialogs
