// The settings page with its widgets (offscreen) against the test data sources: what it
// shows, Apply with its checks, the saved file and the audit lines, a failed save, the
// refusal of overlong values, table creation with its confirmation, a data source whose
// server does not answer, and the adaptor's property frame.
#include "Diagnostics/Src/QVXDiagnosticTaps/ODBCAdaptorIds.h"
#include "Diagnostics/odbc/Settings.h"
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/MchnDSNPage.h"
#include "Diagnostics/odbc/dialogs/SelectTableDlg.h"
#include "Diagnostics/odbc/ppg/PageDatabase.h"
#include "Diagnostics/odbc/ppg/PageRules.h"
#include "Diagnostics/odbc/ppg/QVXDiagnosticActivityLogPPG.h"
#include "OdbcPeers.h"
#include "TableProbe.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Memory.h"
#include "platform/com/PropertyPages.h"
#include "platform/testing/ComponentLibraries.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/testing/TestApplication.h"
#include "platform/text/Utf.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"
#include "platform/testing/WidgetById.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QTabWidget>
#include <QTreeWidget>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace kv::odbc::ppg {
namespace {

using kv::odbc::testing::Driver;
using kv::odbc::testing::TestSource;

// Drives a page object through Activate, Apply, IsPageDirty and Deactivate and through its
// widgets, which are found by their dialog numbers. Message boxes and dialogs go to scripted
// services that answer and record them, and audit messages are collected in the fixture. A typical
// test saves a settings file, activates the page so that it reads the file, types and clicks, and
// then compares the boxes, the file and the audits. A dialog's script has to be set before the
// click that opens it. Loops over cases close the page and install a new box recorder before they
// activate it again.
constexpr UINT kIconError = 0x10, kYesNo = 0x4;
// The answers handed to the scripted boxes, with the values that the Windows API gives to Yes and
// No.
constexpr int kYes = 6, kNo = 7;

// Lets page texts be compared with plain literals and printed readably by gtest.
std::string utf8(const std::u16string& text)
{
    return kv::text::utf16ToUtf8(text);
}

// Selects the row whose first column reads `text` in the dialog's list.
void selectRow(QWidget& dialog, const QString& text)
{
    // A dialog can hold more than one list, so the search goes on until a list has the row and is
    // not hidden.
    for (auto* list : dialog.findChildren<QTreeWidget*>()) {
        const auto items = list->findItems(text, Qt::MatchExactly);
        // isVisibleTo() asks whether the list would show if the dialog did, so it also works for a
        // dialog that is not on the screen itself.
        if (!items.empty() && list->isVisibleTo(&dialog)) {
            // Drops any row selected before, so that the wanted one is the only choice in a list
            // that allows several.
            list->clearSelection();
            items.front()->setSelected(true);
            return;
        }
    }
    // A failure that does not end the function: the dialog scripts call this helper and still have
    // to close their dialog and return its result.
    ADD_FAILURE() << "no row " << text.toStdString();
}

// The raw text as it stands on disk, needed to see that a refused Apply left it alone and that no
// password is readable in it. A file that cannot be opened gives an empty text.
std::string fileText()
{
    std::ifstream in(SettingsFilePath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Settings on the SQLite data source: 2 minutes, 12 hours, 5 minutes, no login.
AdaptorSettings liteSettings()
{
    // This only names the data source. Tests in which KvLite has to answer hold a TestSource as
    // well.
    AdaptorSettings s = DefaultPageValues();
    s.DSNType = u"DSN";
    s.DataSrcName = u"KvLite";
    s.TableName = u"SIM1_LOG";
    return s;
}

// Holds the page, its parent widget and the recorders of one test. The order of the members
// matters: the application comes before anything that makes widgets, and the temporary machine
// root before the page, so that both outlive what depends on them.
class SettingsPageTest : public ::testing::Test {
public:
    SettingsPageTest()
    {
        // The prompts are set for the whole process. The fixture keeps its own pointers to them,
        // to script the answers and to read what was shown.
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        // Without this the messages would go to the log manager. Here each one becomes an entry of
        // audits_, so a test can count messages as well as compare them.
        page_->setAuditSink([this](const std::u16string& text) { audits_.push_back(utf8(text)); });
    }
    ~SettingsPageTest() override
    {
        // Closes the page while its parent widget still exists: parent_ is declared last and is
        // therefore destroyed before page_.
        page_->Deactivate();
        // The process would otherwise keep this test's prompts after the fixture is gone.
        kv::ui::setProcessPrompts(nullptr, nullptr);
        ::unsetenv("ODBCINI");  // a case's own user data sources
    }

    // A failed ASSERT leaves this function only; the test that called it goes on.
    static void save(const AdaptorSettings& s) { ASSERT_TRUE(SaveSettings(SettingsFilePath(), s)); }
    // The page reads the settings file when it opens, so a test has to call save() before this.
    void activate() { ASSERT_EQ(page_->Activate(&parent_, QRect(0, 0, 430, 300), TRUE), S_OK); }

    template <class W = QWidget>
    W* control(const char* id)
    {
        // Searches below parent_, where Activate puts the page's widgets, so there is nothing to
        // find before activate().
        return kv::testing::widgetById<W>(parent_, id);
    }
    QString edit(const char* id) { return control<QLineEdit>(id)->text(); }
    // setText() signals a changed text just as typing does, and it also works on a disabled field,
    // which a user could not fill.
    void type(const char* id, const QString& value) { control<QLineEdit>(id)->setText(value); }
    // Serves push buttons, radio buttons and check boxes alike. In Qt a click() on a disabled
    // button does nothing.
    void click(const char* id) { control<QAbstractButton>(id)->click(); }
    void choose(const char* id, int index) { control<QComboBox>(id)->setCurrentIndex(index); }
    // Reads the current recorder; after a loop has replaced boxes_, only the boxes of the running
    // case are listed.
    std::vector<std::string> boxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : boxes_->shown())
            texts.push_back(utf8(box.text));
        return texts;
    }

    // The comma expression makes the application during member initialization. A QWidget such as
    // parent_ cannot be constructed without one.
    const bool application_ = (kv::testing::testApplication(), true);
    kv::testing::TempMachineRoot root_;
    // Made without answers, which is enough for boxes that only inform; a case that is asked a
    // question replaces it with a service holding its answers.
    std::shared_ptr<kv::ui::ScriptedPromptService> boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
    std::shared_ptr<kv::ui::ScriptedDialogPrompter> dialogs_ = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    kv::com::ComPtr<QVXDiagnosticActivityLogPPG> page_ = kv::com::make<QVXDiagnosticActivityLogPPG>();
    std::vector<std::string> audits_;
    QWidget parent_;
};

TEST_F(SettingsPageTest, WithoutASettingsFileThePageShowsTheDefaults)
{
    activate();
    EXPECT_EQ(edit("201"), "2");
    EXPECT_EQ(control<QComboBox>("203")->currentText(), "Minutes");
    EXPECT_EQ(control<QComboBox>("203")->count(), 4);
    EXPECT_EQ(edit("202"), "12");
    EXPECT_EQ(control<QComboBox>("204")->currentText(), "Hours");
    EXPECT_EQ(control<QComboBox>("204")->count(), 2);
    EXPECT_TRUE(control<QRadioButton>("209")->isChecked());
    EXPECT_EQ(edit("211"), "5");
    EXPECT_TRUE(control("211")->isEnabled());
    EXPECT_FALSE(control<QCheckBox>("206")->isChecked());
    for (const char* id : {"212", "213", "214"})
        EXPECT_FALSE(control(id)->isEnabled()) << id;
    // Three digits keep an entry at 999 or below, the upper limit of Apply's checks, so that just
    // 0 and an empty field are left for them to refuse.
    for (const char* id : {"201", "202", "211"})
        EXPECT_EQ(control<QLineEdit>(id)->maxLength(), 3) << id;
    EXPECT_EQ(control<QLineEdit>("213")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(control<QLineEdit>("214")->echoMode(), QLineEdit::Password);
    // Showing the values is no change.
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // An unchanged page has nothing to apply: the call succeeds, yet the defaults on show are not
    // written to a file.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));
    EXPECT_TRUE(audits_.empty());
    EXPECT_TRUE(page_->dbmsName().empty());
}

TEST_F(SettingsPageTest, TheSavedSettingsAreShownWithTheDbmsOfTheirDataSource)
{
    // Has to exist before activate(), because the page asks the data source for its DBMS while it
    // opens.
    TestSource source(Driver::Sqlite);
    AdaptorSettings s = liteSettings();
    // One day against 24 hours is the shortest buffer that Apply would accept for this interval.
    s.ExportUnit = 3, s.ExportValue = 1, s.AfterMaxFiles = 24, s.WaitFor = 0, s.WaitMinutes = 0;
    // ConfirmPassword is left out on purpose: saving writes the password to its line too, which is
    // why field 214 is filled below.
    s.LoginRequired = 1, s.UserId = u"kv", s.Password = u"Secret-1";
    save(s);
    activate();
    EXPECT_EQ(edit("201"), "1");
    EXPECT_EQ(control<QComboBox>("203")->currentText(), "Days");
    EXPECT_EQ(edit("202"), "24");
    EXPECT_EQ(edit("207"), "KvLite");
    EXPECT_EQ(edit("208"), "SIM1_LOG");
    EXPECT_TRUE(control<QRadioButton>("210")->isChecked());
    // An indefinite connection needs no minutes, so both the field and its label 217 are off.
    EXPECT_FALSE(control("211")->isEnabled());
    EXPECT_FALSE(control("217")->isEnabled());
    EXPECT_TRUE(control<QCheckBox>("206")->isChecked());
    EXPECT_EQ(edit("212"), "kv");
    EXPECT_EQ(edit("213"), "Secret-1");
    EXPECT_EQ(edit("214"), "Secret-1");
    EXPECT_EQ(page_->dbmsName(), u"SQLITE");
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

// PostgreSQL data sources whose server does not answer: its socket folder without a server,
// and a user data source on a closed loopback port. The page opens without a DBMS name and
// without a box (the connection attempt is bounded by the login time-out).
TEST_F(SettingsPageTest, ADataSourceThatDoesNotAnswerLeavesTheDbmsNameEmpty)
{
    // ODBCINI makes the driver manager read the user's data sources from this file; the fixture's
    // destructor takes the variable away again.
    const auto userSources = std::filesystem::path(std::getenv("HOME")) / "odbc.ini";
    ::setenv("ODBCINI", userSources.c_str(), 1);
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the lookup reads it.
    std::ofstream(userSources) << "[KvClosed]\nDriver=KV PostgreSQL Unicode\nServername=127.0.0.1\nPort="
                               << kv::odbc::testing::UnusedLoopbackPort() << "\nDatabase=postgres\nUsername=kv\n";
    // Shows that the name is known. The empty DBMS name below is then due to the silent server and
    // not to a misspelled source.
    ASSERT_TRUE(DataSourceExists(u"KvClosed"));
    for (const char16_t* name : {u"KvPg", u"KvClosed"}) {
        SCOPED_TRACE(utf8(name));
        // An open page would keep its old values; closing it first makes activate() read the file
        // just saved. On the first pass no page is open yet.
        page_->Deactivate();
        AdaptorSettings s = liteSettings();
        s.DataSrcName = name;
        save(s);
        activate();
        EXPECT_EQ(edit("207").toStdU16String(), name);
        EXPECT_EQ(page_->dbmsName(), u"");
        EXPECT_TRUE(boxTexts().empty());
    }
}

TEST_F(SettingsPageTest, TheMaintainAndLoginControlsEnableTheirFields)
{
    activate();
    click("210");
    // The page writes 0 into the field by itself, in keeping with the 0 minutes stored for an
    // indefinite connection.
    EXPECT_EQ(edit("211"), "0");
    EXPECT_FALSE(control("211")->isEnabled());
    EXPECT_FALSE(control("217")->isEnabled());
    // S_OK means dirty and S_FALSE clean, so the two must be compared by value: both count as
    // success.
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    click("209");
    // The 0 just shown must not stay, since Apply refuses it for a timed connection; the page puts
    // 5 back.
    EXPECT_EQ(edit("211"), "5");
    EXPECT_TRUE(control("211")->isEnabled());
    click("206");
    for (const char* id : {"212", "213", "214"})
        EXPECT_TRUE(control(id)->isEnabled()) << id;
    for (const char* id : {"218", "219", "220"})
        EXPECT_TRUE(control(id)->isEnabled()) << id;
}

TEST_F(SettingsPageTest, ApplyRefusesWithTheFirstFailedCheck)
{
    TestSource source(Driver::Sqlite);
    save(liteSettings());
    // Kept to compare with the file after every refusal.
    const std::string saved = fileText();
    // The unknown data source is the only refusal with a plain box; the others carry the error
    // icon. Its case empties the interval as well, so the single box proves that the lookup comes
    // first.
    const struct {
        const char* what;
        std::function<void(SettingsPageTest&)> fill;
        const char* text;
        UINT style;
    } cases[] = {
        {"unknown data source, before the other checks",
         [](SettingsPageTest& t) { t.type("207", "NoSuchSource"), t.type("201", ""); },
         "The Data Source does not exist. Please enter a valid Data Source name.", 0},
        {"interval empty", [](SettingsPageTest& t) { t.type("201", ""); },
         "The log messages to database value must be between 1 and 999.", kIconError},
        {"interval 0", [](SettingsPageTest& t) { t.type("201", "0"); },
         "The log messages to database value must be between 1 and 999.", kIconError},
        {"buffer 0", [](SettingsPageTest& t) { t.type("202", "000"); },
         "The buffer messages duration must be between 1 and 999.", kIconError},
        {"login without user", [](SettingsPageTest& t) { t.click("206"); },
         "Database UserID is required. Please enter UserID.", kIconError},
        {"passwords differ in case",
         [](SettingsPageTest& t) { t.click("206"), t.type("212", "kv"), t.type("213", "Pw"), t.type("214", "pw"); },
         "The passwords do not match. Please re-enter the passwords.", kIconError},
        {"maintain for 0 minutes", [](SettingsPageTest& t) { t.type("211", "0"); },
         "The maintain connection value must be between 1 and 999.", kIconError},
        {"interval 2 days, buffer 1 day",
         [](SettingsPageTest& t) { t.type("201", "2"), t.choose("203", 3), t.type("202", "1"), t.choose("204", 1); },
         "The messages must be buffered for longer than the rate messages are logged to the database.", kIconError},
        {"table name too long for the file", [](SettingsPageTest& t) { t.type("208", QString(246, 'T')); },
         "The Target Table entry is too long to be saved in the configuration. Please enter a shorter value.",
         kIconError},
        {"password too long for the file",
         [](SettingsPageTest& t) {
             // User and matching passwords are filled in so that the earlier checks pass and the
             // length is what fails: 120 characters take 240 bytes, and with the 16 of
             // "ConfirmPassword=" that makes 256, one too many.
             t.click("206"), t.type("212", "kv"), t.type("213", QString(120, 'p')), t.type("214", QString(120, 'p'));
         },
         "The Password entry is too long to be saved in the configuration. Please enter a shorter value.", kIconError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page_->Deactivate();
        // A new recorder per case, so that exactly one box can be expected each time.
        boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        activate();
        c.fill(*this);
        EXPECT_EQ(page_->Apply(), E_FAIL);
        ASSERT_EQ(boxes_->shown().size(), 1u);
        EXPECT_EQ(boxTexts()[0], c.text);
        EXPECT_EQ(boxes_->shown()[0].style, c.style);
        // The refused entries stay pending: the user can correct them and apply again.
        EXPECT_EQ(page_->IsPageDirty(), S_OK);
        EXPECT_EQ(fileText(), saved);
        EXPECT_TRUE(audits_.empty());
    }
}

TEST_F(SettingsPageTest, ApplySavesTheFileAndAuditsTheChangesExactly)
{
    TestSource source(Driver::Sqlite);
    save(liteSettings());
    activate();
    type("201", "30");
    choose("203", 0);
    click("206");
    type("212", "operator");
    type("213", "Secret-1");
    type("214", "Secret-1");
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_TRUE(boxTexts().empty());
    EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
    // One Apply gives one message, however many values have changed.
    ASSERT_EQ(audits_.size(), 1u);
    EXPECT_EQ(audits_[0], "Modified configuration of ODBC Database destination"
                          "\r\nChanged [Log interval] from [2 Minutes] to [30 Seconds]"
                          "\r\nChanged [Login required] from [false] to [true]"
                          "\r\nChanged [Login user name] from [] to [operator]"
                          "\r\nChanged [Login password]");
    // Loading gives the clear password back, while the raw file, checked below, must not contain
    // it.
    AdaptorSettings loaded;
    ASSERT_TRUE(LoadSettings(SettingsFilePath(), loaded));
    EXPECT_EQ(loaded.ExportValue, 30);
    EXPECT_EQ(loaded.ExportUnit, 0);
    EXPECT_EQ(loaded.UserId, u"operator");
    EXPECT_EQ(loaded.Password, u"Secret-1");
    EXPECT_EQ(fileText().find("Secret-1"), std::string::npos);

    // The next message lists the changes since the last one; the password alone is named,
    // never shown.
    type("213", "Secret-2");
    // The confirmation has to follow, or Apply would refuse the new password.
    type("214", "Secret-2");
    EXPECT_EQ(page_->Apply(), S_OK);
    ASSERT_EQ(audits_.size(), 2u);
    // Apply has taken its values as the new starting point; otherwise the interval and the login
    // would be listed a second time.
    EXPECT_EQ(audits_[1], "Modified configuration of ODBC Database destination\r\nChanged [Login password]");

    // Typing a value back to what it was: Apply saves, nothing to audit.
    type("201", "31");
    // The page is marked dirty by the act of changing, not by comparing with the saved values, so
    // it stays dirty although 30 is back.
    type("201", "30");
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_EQ(audits_.size(), 2u);
    // Not dirty: nothing at all.
    std::filesystem::remove(SettingsFilePath());
    // With the file removed, a save would be noticed because the file would be there again.
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_FALSE(std::filesystem::exists(SettingsFilePath()));
}

TEST_F(SettingsPageTest, ALowerCaseFileDataSourceIsNotLookedUpAndWithoutLoginNoCredentialsAreSaved)
{
    // No data source is set up, as a name ending in ".dsn" is accepted without a lookup.
    activate();
    type("207", "plant.dsn");
    type("208", "SIM1_LOG");
    // Typed into the disabled fields before the login was switched off again.
    click("206");
    type("212", "operator");
    // Field 214 stays empty. The mismatch would stop Apply if the login were still on.
    type("213", "Secret-1");
    click("206");
    EXPECT_EQ(page_->Apply(), S_OK);
    EXPECT_TRUE(boxTexts().empty());
    AdaptorSettings loaded;
    ASSERT_TRUE(LoadSettings(SettingsFilePath(), loaded));
    EXPECT_EQ(loaded.DSNType, u"FILEDSN");
    EXPECT_EQ(loaded.DataSrcName, u"plant.dsn");
    EXPECT_EQ(loaded.UserId + loaded.Password, u"");
    ASSERT_EQ(audits_.size(), 1u);
    // The login was off before and is off again, and the dropped credentials equal the empty ones
    // of the start, so no login line appears.
    EXPECT_EQ(audits_[0], "Modified configuration of ODBC Database destination"
                          "\r\nChanged [Data source] from [] to [plant.dsn]"
                          "\r\nChanged [Target table] from [] to [SIM1_LOG]");
}

// A file that cannot be written (a file stands where its folder goes, or a folder where the
// file goes): the box names the folder, Apply fails, nothing is audited and the page stays
// dirty, so the next Apply tries again.
TEST_F(SettingsPageTest, AFailedSaveFailsApplyAndAuditsNothing)
{
    // Two obstacles, one for each step that can fail: making the folder and writing the file in
    // it.
    const struct {
        const char* what;
        std::filesystem::path inTheWay;
        bool folder;
    } cases[] = {
        {"a file as the folder", SettingsFolder(), false},
        {"a folder as the file", SettingsFilePath(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page_->Deactivate();
        boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        // Only the parent is made here, so that the obstacle itself can take the place of the
        // folder or of the file.
        std::filesystem::create_directories(c.inTheWay.parent_path());
        if (c.folder)
            std::filesystem::create_directories(c.inTheWay);
        else
            std::ofstream(c.inTheWay) << "in the way\n";
        activate();
        // There is nothing to load behind the obstacle, so the page opens with its default
        // interval.
        EXPECT_EQ(edit("201"), "2");
        type("201", "5");
        EXPECT_EQ(page_->Apply(), E_FAIL);
        ASSERT_EQ(boxes_->shown().size(), 1u);
        // The folder is named in both cases, also when the file is what cannot be written.
        EXPECT_EQ(boxTexts()[0],
                  "You do not have security rights to save the configuration. A user with rights to the \"" +
                      SettingsFolder().string() + "\" must be logged in to be able to make configuration changes.");
        EXPECT_EQ(boxes_->shown()[0].style, kIconError);
        EXPECT_TRUE(audits_.empty());
        EXPECT_EQ(page_->IsPageDirty(), S_OK);
        // Clears the way for the next case, which needs a real folder at the spot where the first
        // one put a file.
        std::filesystem::remove(c.inTheWay);
    }

    // Nothing is typed again: the page is still dirty from the last failed Apply and still holds
    // its 5 minutes. The audit starts from 2, since the failed attempts did not count as applied.
    EXPECT_EQ(page_->Apply(), S_OK);
    ASSERT_EQ(audits_.size(), 1u);
    EXPECT_EQ(audits_[0], "Modified configuration of ODBC Database destination"
                          "\r\nChanged [Log interval] from [2 Minutes] to [5 Minutes]");
}

// The data source chosen in the sheet's system page replaces the typed one and decides the
// DBMS; Cancel keeps the typed text.
TEST_F(SettingsPageTest, TheDataSourceSheetFillsTheDataSource)
{
    TestSource source(Driver::Sqlite);
    activate();
    type("207", "typed");
    // The script runs when the click below opens the dialog. It acts in place of the user, and its
    // return value serves as the dialog's result.
    dialogs_->onDialog([](QDialog& dialog) {
        auto& sheet = static_cast<dialogs::DSNSheet&>(dialog);
        sheet.SetActivePage(1);
        selectRow(sheet.SystemPage(), "KvLite");
        sheet.OnOK();
        return sheet.result();
    });
    click("205");
    // Confirms that the sheet was the dialog opened, the type to which the script casts.
    EXPECT_EQ(dialogs_->shown(), std::vector<std::string>{"DSNSheet"});
    EXPECT_EQ(edit("207"), "KvLite");
    EXPECT_EQ(page_->dbmsName(), u"SQLITE");
    EXPECT_EQ(page_->IsPageDirty(), S_OK);

    // Replaced by a text for which no DBMS can be had, to see what a cancelled sheet leaves
    // behind.
    type("207", "KvL");
    dialogs_->onDialog([](QDialog& dialog) {
        dialog.reject();
        return dialog.result();
    });
    click("205");
    EXPECT_EQ(edit("207"), "KvL");
    // The SQLITE of the first round must not linger: after the click the DBMS belongs to the text
    // in the field, although the sheet was cancelled.
    EXPECT_EQ(page_->dbmsName(), u"");
}

TEST_F(SettingsPageTest, TheTableDialogFillsTheTable)
{
    TestSource source(Driver::Sqlite);
    activate();
    click("215");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{
                              "A data source name is required to create a table.  Please enter a data source name."});
    // Without a data source there are no tables to list, so the box appears in place of the
    // dialog.
    EXPECT_TRUE(dialogs_->shown().empty());

    // Made directly through ODBC, past the page, so that the dialog has a table to offer.
    ASSERT_TRUE(testing::Execute(u"ODBC;DSN=KvLite;UID=;PWD=;", u"CREATE TABLE ZMT1_LOG (MARKER INTEGER)"));
    type("207", "KvLite");
    // A different name is typed first, so the result shows that the chosen table replaces it.
    type("208", "SIM1_LOG");
    dialogs_->onDialog([](QDialog& dialog) {
        auto& tables = static_cast<dialogs::SelectTableDlg&>(dialog);
        selectRow(tables, "ZMT1_LOG");
        tables.OnOK();
        return tables.result();
    });
    click("215");
    EXPECT_EQ(dialogs_->shown(), std::vector<std::string>{"109"});
    EXPECT_EQ(edit("208"), "ZMT1_LOG");
}

TEST_F(SettingsPageTest, CreateTableNeedsADataSourceAndATable)
{
    activate();
    // Both fields are empty, yet only the data source is asked for; the table's turn comes with
    // the second click.
    click("216");
    type("207", "KvLite");
    click("216");
    EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                              "A data source name is required to create a table.  Please enter a data source name.",
                              "A table name is required to create a table.  Please enter a table name."}));
    // Both clicks ended before a creation was tried, and only attempts are recorded.
    EXPECT_TRUE(audits_.empty());
}

TEST_F(SettingsPageTest, CreateTableOnTheSqliteDataSource)
{
    TestSource source(Driver::Sqlite);
    const std::u16string connect = u"ODBC;DSN=KvLite;UID=;PWD=;";
    // The lower-case name differs from the SIM1_LOG typed below. The MARKER column tells this
    // table from one that the page creates.
    ASSERT_TRUE(testing::Execute(connect, u"CREATE TABLE sim1_log (MARKER INTEGER)"));
    const std::string header = "Modified configuration of ODBC Database destination\r\n";
    const std::string exists = "A table with the name sim1_log already exists.  Do you want the table deleted so the "
                               "new table can be created?";
    // The order matters: the answer No has to come first, because Yes replaces the table and the
    // marker is gone after it.
    const struct {
        const char* what;
        std::deque<int> answers;
        std::vector<std::string> boxes;
        const char* audit;
        bool keptMarker;
    } cases[] = {
        {"existing table, No: nothing dropped",
         {kNo},
         {exists},
         "Failed to create table [sim1_log] in data source [KvLite]",
         true},
        {"existing table, Yes: replaced",
         {kYes},
         {exists, "The table sim1_log was successfully created."},
         "Created table [sim1_log] in data source [KvLite]",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        page_->Deactivate();
        audits_.clear();
        // The answers are handed out in the order of the boxes; the success box after a Yes needs
        // none.
        boxes_ = std::make_shared<kv::ui::ScriptedPromptService>(c.answers);
        kv::ui::setProcessPrompts(boxes_, dialogs_);
        activate();
        type("207", "KvLite");
        // The boxes and the audit are expected to quote sim1_log, the name of the table that
        // exists, and not the spelling typed here.
        type("208", "SIM1_LOG");
        click("216");
        EXPECT_EQ(boxTexts(), c.boxes);
        EXPECT_EQ(boxes_->shown()[0].style, kYesNo);
        // Declining the replacement is recorded as a failed creation, so the attempt leaves a
        // trace either way.
        EXPECT_EQ(audits_, (std::vector<std::string>{header + c.audit}));
        // MARKER still among the columns means that the old table was not dropped.
        EXPECT_EQ(utf8(testing::ColumnsOf(connect, u"sim1_log")).find("MARKER") != std::string::npos, c.keptMarker);
        EXPECT_TRUE(control("216")->isEnabled());
    }
    // The replacement has columns, so the table really exists and was not merely reported as
    // created.
    EXPECT_NE(utf8(testing::ColumnsOf(connect, u"sim1_log")), "");

    // A new table: created at once.
    page_->Deactivate();
    // The message of the last case would otherwise still be in the list that is compared below.
    audits_.clear();
    boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
    kv::ui::setProcessPrompts(boxes_, dialogs_);
    activate();
    type("207", "KvLite");
    type("208", "ZMT1_LOG");
    click("216");
    EXPECT_EQ(boxTexts(), std::vector<std::string>{"The table ZMT1_LOG was successfully created."});
    EXPECT_EQ(audits_, (std::vector<std::string>{header + "Created table [ZMT1_LOG] in data source [KvLite]"}));
}

TEST_F(SettingsPageTest, AFailedCreationShowsTheReasonWithoutThePassword)
{
    TestSource source(Driver::Sqlite);
    activate();
    type("207", "KvLite");
    // Several bare words cannot stand as a table name in SQL, so the statement fails in the
    // database and brings back a reason to show.
    type("208", "not a table name");
    click("206");
    type("212", "kv");
    // Gives the masking something to hide. The confirmation stays empty: creating a table does not
    // compare the two passwords.
    type("213", "Secret-1");
    click("216");
    ASSERT_EQ(boxes_->shown().size(), 1u);
    // Only the beginning is fixed, since the reason after it comes from the driver. rfind() with
    // position 0 matches at the start of the text and nowhere else.
    EXPECT_EQ(boxTexts()[0].rfind("Failed to create the table.  ", 0), 0u) << boxTexts()[0];
    EXPECT_EQ(boxTexts()[0].find("Secret-1"), std::string::npos);
    EXPECT_EQ(audits_, (std::vector<std::string>{"Modified configuration of ODBC Database destination\r\nFailed to "
                                                 "create table [not a table name] in data source [KvLite]"}));
}

// The adaptor of the registered library names the page and opens it in its property frame;
// OK there applies it.
TEST_F(SettingsPageTest, TheAdaptorOpensThePageInItsPropertyFrame)
{
    // Returns an error text, empty on success. CoCreateInstance below can find the class only
    // after this registration.
    ASSERT_EQ(kv::testing::registerBuiltLibraries({"ObDiagnosticsODBC.so"}), "");
    kv::com::ComPtr<IODBCAdaptor> adaptor;
    ASSERT_EQ(CoCreateInstance(CLSID_ODBCAdaptor, nullptr, CLSCTX_INPROC_SERVER, IODBCAdaptor::kIid, adaptor.putVoid()),
              S_OK);
    kv::com::ComPtr<ISpecifyPropertyPages> specify;
    ASSERT_EQ(adaptor.as(specify), S_OK);
    // The result is written through the pointer, so a null one is refused as an argument error.
    EXPECT_EQ(specify->GetPages(nullptr), E_INVALIDARG);
    CAUUID pages{};
    ASSERT_EQ(specify->GetPages(&pages), S_OK);
    ASSERT_EQ(pages.cElems, 1u);
    EXPECT_EQ(pages.pElems[0], CLSID_QVXDiagnosticActivityLogPPG);
    // By COM's rules the array belongs to the caller, who has to free it with CoTaskMemFree.
    CoTaskMemFree(pages.pElems);

    QString caption, tab;
    // Captures by reference, which works because the frame is run and closed within
    // GetDialogInterface(), while caption and tab exist.
    dialogs_->onDialog([&](QDialog& frame) {
        caption = frame.windowTitle();
        auto* tabs = frame.findChild<QTabWidget*>("pages");
        // A null check in place of a failure inside the script; a frame without tabs shows up
        // below as an empty tab text.
        tab = tabs ? tabs->tabText(0) : QString();
        frame.findChild<QLineEdit*>("202")->setText("48");
        // Accepting the frame is the OK that applies the page; the value reaches the file through
        // this alone.
        frame.accept();
        return frame.result();
    });
    EXPECT_EQ(adaptor->GetDialogInterface(), S_OK);
    EXPECT_EQ(dialogs_->shown(), std::vector<std::string>{"PropertyFrame"});
    EXPECT_NE(caption.indexOf("ODBC Database Destination Setup"), -1) << caption.toStdString();
    EXPECT_EQ(tab, "ODBC Database Destination Setup");
    // No data source yet: the file is saved, but incomplete for the adaptor.
    EXPECT_NE(fileText().find("AfterMaxFiles=48"), std::string::npos) << fileText();
}

}  // namespace
}  // namespace kv::odbc::ppg
