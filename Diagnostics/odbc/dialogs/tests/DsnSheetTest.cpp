// The "Select Data Source" sheet against a private unixODBC configuration: what each page
// lists, what OK gives back, the folder field, the wizard of "New..." and Help.
#include "Diagnostics/odbc/dialogs/DSNSheet.h"
#include "Diagnostics/odbc/dialogs/FileDSNPage.h"
#include "Diagnostics/odbc/dialogs/MchnDSNPage.h"
#include "OdbcCalls.h"
#include "OdbcDialogFixture.h"
#include "OdbcPeers.h"
#include "platform/odbcinst/DataSourceWizard.h"
#include "platform/ui/ProcessPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTreeWidget>

#include <algorithm>
#include <fstream>

namespace kv::odbc::dialogs {
namespace {

using testing::Click;

// Gives the first-column texts in display order, so comparing the result checks sorting as well as
// content. The page must contain a tree with the object name `list`, since the pointer is used
// unchecked.
QStringList rows(QWidget& page, const char* list)
{
    QStringList texts;
    auto* tree = page.findChild<QTreeWidget*>(list);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

// Picks the row whose first column is exactly `text`. ASSERT_EQ needs a void function and leaves
// only this helper, so after a failed lookup the calling script goes on without a selection.
void selectRow(QWidget& page, const char* list, const QString& text)
{
    auto* tree = page.findChild<QTreeWidget*>(list);
    const auto found = tree->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << text.toStdString();
    tree->setCurrentItem(found.front());
    found.front()->setSelected(true);
}

// The lambda takes unsigned char because tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

class DsnSheetTest : public testing::OdbcDialogFixture {
protected:
    // Runs a sheet whose script is `script`; the sheet's result.
    int run(DSNSheet& sheet, std::function<int(DSNSheet&)> script)
    {
        // The script is registered before DoModal, which blocks until the dialog is over. The cast
        // relies on the sheet being the dialog that gets this script; a script that opens a
        // further dialog registers another handler first.
        dialogs_->onDialog([script](QDialog& dialog) { return script(static_cast<DSNSheet&>(dialog)); });
        return sheet.DoModal();
    }
};

TEST_F(DsnSheetTest, TheSystemPageListsWhatTheDriverManagerListsSortedWithoutCase)
{
    WriteSystemSources(
        "[zeta]\nDriver=KV SQLite3\nDescription=ZMT-1 line\n\n[Beta]\nDriver=KV SQLite3\nDescription=SIM-1 bench\n\n"
        "[alpha]\nDriver=KV SQLite3\n\n[beta]\nDriver=KV SQLite3\nDescription=TEST-1 rig\n");
    WriteUserSources("[UserOnly]\nDriver=KV SQLite3\n");
    // The driver manager's own tool supplies the expected names, so it must run after both files
    // are written. Its order is not relied on; the names are sorted below.
    std::vector<std::string> expected = OdbcinstSystemList();
    // Four sources are written above and the peers' base file has to add at least two, which
    // guards against comparing two nearly empty lists.
    ASSERT_GE(expected.size(), 6u);
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return lower(a) < lower(b);
    });

    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        const QStringList listed = rows(shown.SystemPage(), "303");
        EXPECT_FALSE(listed.contains("UserOnly")) << "a user data source is listed";
        EXPECT_EQ(listed.size(), static_cast<qsizetype>(expected.size()));
        // EXPECT_EQ above does not stop the test, so the loop is bounded by both sizes. Comparing
        // in lower case also leaves open which of "Beta" and "beta" comes first, as neither sort
        // settles that.
        for (qsizetype i = 0; i < listed.size() && i < static_cast<qsizetype>(expected.size()); ++i)
            EXPECT_EQ(lower(listed[i].toStdString()), lower(expected[static_cast<std::size_t>(i)])) << "row " << i;
        auto* tree = shown.SystemPage().findChild<QTreeWidget*>("303");
        // The description the driver manager gives is that of the data source's driver.
        EXPECT_EQ(tree->findItems("zeta", Qt::MatchExactly).front()->text(1), "KV SQLite3");
        return Click(shown, "2");
    });
}

TEST_F(DsnSheetTest, ADescriptionHeaderClickSortsByDescriptionAndKeepsTheChoice)
{
    // The driver manager describes each by its driver: PostgreSQL sorts before SQLite.
    WriteSystemSources("[Aaa]\nDriver=KV SQLite3\n\n[Zzz]\nDriver=KV PostgreSQL Unicode\n\n[Mmm]\n"
                       "Driver=KV PostgreSQL Unicode\n");
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        MchnDSNPage& page = shown.SystemPage();
        // "Mmm" is chosen while the rows are in name order. Sorting by description moves it ahead
        // of "Aaa", so a selection kept by row number instead of by name would end up on another
        // source.
        selectRow(page, "303", "Mmm");
        page.OnColumnClick(kDescriptionColumn);
        const auto descriptions = page.Descriptions();
        EXPECT_TRUE(std::is_sorted(descriptions.begin(), descriptions.end(), [](const auto& a, const auto& b) {
            return QString::fromStdU16String(a).compare(QString::fromStdU16String(b), Qt::CaseInsensitive) < 0;
        }));
        const QStringList listed = rows(page, "303");
        // Only the order between the two drivers is checked. "Zzz" and "Mmm" share a description,
        // so their order relative to each other is left open.
        EXPECT_LT(listed.indexOf("Zzz"), listed.indexOf("Aaa"));
        EXPECT_LT(listed.indexOf("Mmm"), listed.indexOf("Aaa"));
        auto* tree = page.findChild<QTreeWidget*>("303");
        EXPECT_EQ(tree->selectedItems().size(), 1);
        EXPECT_EQ(tree->selectedItems().value(0)->text(0), "Mmm");
        page.OnColumnClick(kNameColumn);
        const QStringList byName = rows(page, "303");
        EXPECT_LT(byName.indexOf("Aaa"), byName.indexOf("Mmm"));
        // Page 1 is the system page. OK takes its result from the active page, so without this
        // switch the selection made here would not be what comes back.
        shown.SetActivePage(1);
        return Click(shown, "1");
    });
    EXPECT_EQ(sheet.ResultName(), u"Mmm");
    EXPECT_EQ(sheet.ResultKind(), u"DSN");
}

TEST_F(DsnSheetTest, OkOnTheSystemPageWithNothingSelectedGivesAnEmptyName)
{
    DSNSheet sheet(nullptr);
    EXPECT_EQ(run(sheet,
                  [](DSNSheet& shown) {
                      // No row is selected on purpose: OK still closes the sheet with kIdOk, so a
                      // caller has to check for an empty name itself.
                      shown.SetActivePage(1);
                      return Click(shown, "1");
                  }),
              kIdOk);
    EXPECT_EQ(sheet.ResultName(), u"");
    EXPECT_EQ(sheet.ResultKind(), u"DSN");
}

TEST_F(DsnSheetTest, CancelAndClosingGiveCancelAndNoResult)
{
    // The two rounds cover the Cancel button and a direct reject(), the way a dialog is closed
    // without any button.
    for (const bool close : {false, true}) {
        DSNSheet sheet(nullptr);
        EXPECT_EQ(run(sheet,
                      [close](DSNSheet& shown) {
                          shown.SetActivePage(1);
                          // A row is selected first, so the empty name expected below shows that a
                          // selection is not handed over unless the sheet is accepted.
                          selectRow(shown.SystemPage(), "303", "KvLite");
                          if (close) {
                              shown.reject();
                              return shown.result();
                          }
                          return Click(shown, "2");
                      }),
                  kIdCancel);
        EXPECT_EQ(sheet.ResultName(), u"");
        EXPECT_EQ(sheet.ResultKind(), u"DSN");
    }
}

TEST_F(DsnSheetTest, AFileInTheDefaultFolderComesBackBareAndOpensByThatName)
{
    // The database path lies beside the data source folder, not in it, so the folder holds just
    // the two .dsn files that the list is compared with.
    const auto database = FileDsnFolder().parent_path() / "filedsn.db";
    WriteDsnFile(FileDsnFolder() / "ZMT-1 Line.dsn", database);
    WriteDsnFile(FileDsnFolder() / "SIM-1.dsn", database);
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        FileDSNPage& page = shown.FilePage();
        EXPECT_EQ(page.DefaultFolder(), FileDsnFolder().u16string());
        EXPECT_EQ(shown.findChild<QLineEdit*>("308")->text().toStdString(), FileDsnFolder().string());
        EXPECT_EQ(rows(page, "302"), (QStringList{"SIM-1.dsn", "ZMT-1 Line.dsn"}));
        // No page is activated here: the sheet opens on the file page, so OK answers with a
        // FILEDSN result.
        selectRow(page, "302", "ZMT-1 Line.dsn");
        return Click(shown, "1");
    });
    EXPECT_EQ(sheet.ResultKind(), u"FILEDSN");
    ASSERT_EQ(sheet.ResultName(), u"ZMT-1 Line.dsn");
    // The adaptor's connection finds the bare name in the same folder.
    EXPECT_TRUE(testing::Opens("FILEDSN=ZMT-1 Line.dsn"));
}

TEST_F(DsnSheetTest, AFileElsewhereComesBackWithItsFolder)
{
    const auto other = std::filesystem::path(std::getenv("HOME")) / "dsn";
    std::filesystem::create_directories(other);
    WriteDsnFile(other / "TEST-1.DSN", other / "t.db");
    // This file sits in the default folder, which the page lists at first. It must be gone after
    // the folder changes, which shows that the list is replaced, not added to.
    WriteDsnFile(FileDsnFolder() / "SIM-1.dsn", other / "t.db");
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        auto* edit = shown.findChild<QLineEdit*>("308");
        edit->setText(QString::fromStdString(other.string()));
        // setText does not move the focus, so the handler for leaving the field is called directly
        // to make the page take up the new folder.
        shown.FilePage().OnFolderKillFocus();
        EXPECT_EQ(rows(shown.FilePage(), "302"), QStringList{"TEST-1.DSN"});
        selectRow(shown.FilePage(), "302", "TEST-1.DSN");
        return Click(shown, "1");
    });
    EXPECT_EQ(sheet.ResultKind(), u"FILEDSN");
    // The folder differs from the default one, so the name comes back joined to it, with the
    // upper-case extension kept as it is on disk.
    EXPECT_EQ(sheet.ResultName(), (other / "TEST-1.DSN").u16string());
}

TEST_F(DsnSheetTest, OkWhileTheFolderFieldHasTheFocusListsThatFolderAndStaysOpen)
{
    const auto other = std::filesystem::path(std::getenv("HOME")) / "dsn";
    std::filesystem::create_directories(other);
    WriteDsnFile(other / "TEST-1.dsn", other / "t.db");
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        // A widget gets the keyboard focus only in a shown, active window, and Qt delivers that
        // through events. Without these steps and processEvents below, the field would not have
        // the focus and OK would take its ordinary path.
        shown.show();
        shown.activateWindow();
        auto* edit = shown.findChild<QLineEdit*>("308");
        edit->setFocus();
        QApplication::processEvents();
        EXPECT_TRUE(edit->hasFocus());
        edit->setText(QString::fromStdString(other.string()));
        // Click returns the dialog's result, which stays 0 until the sheet is finished. So 0 means
        // that OK was used up by listing the folder; the Cancel at the end is what closes the
        // sheet.
        EXPECT_EQ(Click(shown, "1"), 0) << "the sheet closed";
        EXPECT_TRUE(shown.isVisible());
        EXPECT_EQ(rows(shown.FilePage(), "302"), QStringList{"TEST-1.dsn"});
        return Click(shown, "2");
    });
}

TEST_F(DsnSheetTest, LeavingTheFolderFieldListsAChangedFolderOnce)
{
    const auto other = std::filesystem::path(std::getenv("HOME")) / "dsn";
    std::filesystem::create_directories(other);
    WriteDsnFile(other / "TEST-1.dsn", other / "t.db");
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        FileDSNPage& page = shown.FilePage();
        shown.findChild<QLineEdit*>("308")->setText(QString::fromStdString(other.string()));
        page.OnFolderKillFocus();
        EXPECT_EQ(rows(page, "302"), QStringList{"TEST-1.dsn"});
        // Unchanged: not listed again, so a file added since does not show.
        WriteDsnFile(other / "SIM-1.dsn", other / "t.db");
        // The text equals the folder listed last, so this call does nothing and the new SIM-1.dsn
        // stays out of the list until the header click below.
        page.OnFolderKillFocus();
        EXPECT_EQ(rows(page, "302"), QStringList{"TEST-1.dsn"});
        // A header click lists it again.
        page.OnColumnClick();
        EXPECT_EQ(rows(page, "302"), (QStringList{"SIM-1.dsn", "TEST-1.dsn"}));
        // A folder that does not exist lists nothing, without a message.
        shown.findChild<QLineEdit*>("308")->setText(QString::fromStdString((other / "missing").string()));
        page.OnFolderKillFocus();
        EXPECT_TRUE(rows(page, "302").isEmpty());
        return Click(shown, "2");
    });
    // Checked after the whole run, so it covers the missing folder as well as the listings before
    // it.
    EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(DsnSheetTest, BrowseListsTheChosenFolder)
{
    const auto other = std::filesystem::path(std::getenv("HOME")) / "dsn";
    std::filesystem::create_directories(other);
    WriteDsnFile(other / "TEST-1.dsn", other / "t.db");
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        // Registered from inside the sheet's script, so it answers the next dialog, the folder
        // browser. It has to come before the click on "310", which does not return until that
        // browser is done.
        dialogs_->onDialog([&](QDialog& browser) {
            EXPECT_EQ(browser.windowTitle(), "Select File Data Source Folder");
            // The cast is to a reference, so a browser that is not a QFileDialog throws instead of
            // going unnoticed. The handler then returns Accepted itself, without clicking a
            // button.
            dynamic_cast<QFileDialog&>(browser).selectFile(QString::fromStdString(other.string()));
            return static_cast<int>(QDialog::Accepted);
        });
        Click(shown, "310");
        EXPECT_EQ(shown.findChild<QLineEdit*>("308")->text().toStdString(), other.string());
        EXPECT_EQ(rows(shown.FilePage(), "302"), QStringList{"TEST-1.dsn"});
        return Click(shown, "2");
    });
}

TEST_F(DsnSheetTest, ADoubleClickOnTheTextAcceptsAndOnTheEmptyRowDoesNot)
{
    WriteDsnFile(FileDsnFolder() / "SIM-1.dsn", FileDsnFolder() / "t.db");
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        // The size leaves the row wider than its text, giving the first double click an empty part
        // to hit. The events must be processed before visualItemRect is asked, or the layout would
        // not be settled.
        shown.resize(500, 400);
        shown.show();
        QApplication::processEvents();
        auto* tree = shown.FilePage().findChild<QTreeWidget*>("302");
        selectRow(shown.FilePage(), "302", "SIM-1.dsn");
        const QRect row = tree->visualItemRect(tree->topLevelItem(0));
        // Two pixels in from the right edge is still on the row but past the text: the click is
        // refused and the result stays 0. Six pixels in from the left edge is on the text and
        // accepts the sheet.
        EXPECT_FALSE(shown.FilePage().OnDoubleClick(QPoint(row.right() - 2, row.center().y())));
        EXPECT_EQ(shown.result(), 0);
        EXPECT_TRUE(shown.FilePage().OnDoubleClick(QPoint(row.left() + 6, row.center().y())));
        // The double click has already finished the sheet, so the script passes on that result
        // instead of clicking a button.
        return shown.result();
    });
    EXPECT_EQ(sheet.ResultName(), u"SIM-1.dsn");
    EXPECT_EQ(sheet.ResultKind(), u"FILEDSN");
}

TEST_F(DsnSheetTest, HelpShowsTheActivePagesContext)
{
    DSNSheet sheet(nullptr);
    // The contexts are given in page order: 202 for the file page, 204 for the system page.
    sheet.SetHelpContexts(202, 204);
    run(sheet, [&](DSNSheet& shown) {
        Click(shown, "9");  // no help file: nothing
        shown.SetHelpFilePath(u"/opt/help/ObDiagODBC.chm");
        Click(shown, "9");
        shown.SetActivePage(1);
        Click(shown, "9");
        return Click(shown, "2");
    });
    // Three clicks leave two records, because the first came before a help file was set.
    ASSERT_EQ(help_->shown.size(), 2u);
    EXPECT_EQ(help_->shown[0], std::make_pair(std::u16string(u"/opt/help/ObDiagODBC.chm"), DWORD{202}));
    EXPECT_EQ(help_->shown[1].second, DWORD{204});
}

// The wizard's fields as a case fills them.
struct WizardInput {
    // The defaults describe a valid system source, so a case spells out what it changes. Cases use
    // positional braces, which ties them to the order of these fields.
    bool file = false;
    const char* driver = "KV SQLite3";
    const char* name = "ZMT-1 Line";
    const char* keywords = "";
};

int fillWizard(QDialog& wizard, const WizardInput& input)
{
    EXPECT_EQ(wizard.objectName(), kv::odbcinst::kCreateDataSourceDialog);
    wizard.findChild<QRadioButton*>(input.file ? "kindFile" : "kindSystem")->setChecked(true);
    auto* drivers = wizard.findChild<QListWidget*>("driver");
    const auto found = drivers->findItems(input.driver, Qt::MatchExactly);
    // A driver name that matches nothing clears the current item. That is how the driver "none"
    // leaves the wizard without a driver.
    drivers->setCurrentItem(found.isEmpty() ? nullptr : found.front());
    wizard.findChild<QLineEdit*>("name")->setText(input.name);
    wizard.findChild<QLineEdit*>("description")->setText("SIM-1 bench");
    wizard.findChild<QPlainTextEdit*>("attributes")->setPlainText(input.keywords);
    // Gives the wizard's own result, which the handler returns as the outcome of the nested
    // dialog.
    return Click(wizard, "1");
}

TEST_F(DsnSheetTest, ASystemSourceMadeByTheWizardIsListedEverywhere)
{
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        shown.SetActivePage(1);
        // The wizard opens while the sheet's script is still running, so its handler must be in
        // place before the button is clicked.
        dialogs_->onDialog([](QDialog& wizard) {
            return fillWizard(wizard, {false, "KV SQLite3", "ZMT-1 Line", "Database=/tmp/zmt1.db"});
        });
        // Both pages have a button "304", so the search starts from the page and not from the
        // sheet.
        Click(shown.SystemPage(), "304");
        EXPECT_TRUE(rows(shown.SystemPage(), "303").contains("ZMT-1 Line"));
        selectRow(shown.SystemPage(), "303", "ZMT-1 Line");
        return Click(shown, "1");
    });
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(sheet.ResultName(), u"ZMT-1 Line");
    // The sheet's list alone could show a name that was not stored, so the driver manager's tool
    // and the ini file are asked too.
    const auto listed = OdbcinstSystemList();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "ZMT-1 Line"), listed.end());
    std::ifstream ini(kv::odbc::testing::OdbcFolder() / "odbc.ini");
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Database=/tmp/zmt1.db"), std::string::npos) << text;
}

TEST_F(DsnSheetTest, AFileSourceMadeByTheWizardIsListedOnTheFilePage)
{
    DSNSheet sheet(nullptr);
    run(sheet, [&](DSNSheet& shown) {
        dialogs_->onDialog([](QDialog& wizard) { return fillWizard(wizard, {true, "KV SQLite3", "SIM-1", ""}); });
        Click(shown.FilePage(), "304");
        // The wizard was given "SIM-1" and the file gets the .dsn ending. The fixture empties the
        // folder for each case, so exactly one row is expected.
        EXPECT_EQ(rows(shown.FilePage(), "302"), QStringList{"SIM-1.dsn"});
        return Click(shown, "2");
    });
    EXPECT_TRUE(boxes_->shown().empty());
    std::ifstream file(FileDsnFolder() / "SIM-1.dsn");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("DRIVER=KV SQLite3"), std::string::npos) << text;
}

TEST_F(DsnSheetTest, AFailedWizardShowsMessage149AndACancelledOneNothing)
{
    struct Case {
        const char* what;
        bool cancel;
        WizardInput input;
        bool message;
    };
    // Each failing input departs from a valid one in a single point: "ZMT[1]" has brackets,
    // "Database" has no "=", "Driver=" names a keyword that the wizard sets itself, and "KvLite"
    // already exists among the peers' sources.
    const Case cases[] = {
        {"cancelled", true, {}, false},
        {"name with a bracket", false, {false, "KV SQLite3", "ZMT[1]", ""}, true},
        {"empty name", false, {false, "KV SQLite3", "", ""}, true},
        {"no driver", false, {false, "none", "ZMT-1", ""}, true},
        {"keyword without value", false, {false, "KV SQLite3", "ZMT-1", "Database"}, true},
        {"keyword naming the driver", false, {false, "KV SQLite3", "ZMT-1", "Driver=/tmp/evil.so"}, true},
        {"existing system source", false, {false, "KV SQLite3", "KvLite", ""}, true},
    };
    for (const Case& c : cases) {
        // A new prompt service for each case starts the count of messages at zero; the dialog
        // prompter stays the same, since the scripts are registered on it.
        auto boxes = std::make_shared<kv::ui::ScriptedPromptService>();
        kv::ui::setProcessPrompts(boxes, dialogs_);
        DSNSheet sheet(nullptr);
        run(sheet, [&](DSNSheet& shown) {
            shown.SetActivePage(1);
            // The list is taken before the wizard runs, so each case is compared with its own
            // starting state and needs no fixed set of names.
            const QStringList before = rows(shown.SystemPage(), "303");
            dialogs_->onDialog([&](QDialog& wizard) { return c.cancel ? Click(wizard, "2") : fillWizard(wizard, c.input); });
            Click(shown.SystemPage(), "304");
            EXPECT_EQ(rows(shown.SystemPage(), "303"), before) << c.what;
            return Click(shown, "2");
        });
        const auto shown = boxes->shown();
        // ASSERT rather than EXPECT, because shown[0] is read next and must exist.
        ASSERT_EQ(shown.size(), c.message ? 1u : 0u) << c.what;
        if (c.message) {
            EXPECT_EQ(shown[0].text, u"Failed to create an ODBC Data Source.") << c.what;
        }
    }
    // What was there is kept.
    std::ifstream ini(kv::odbc::testing::OdbcFolder() / "odbc.ini");
    // Read after all the cases, so one look shows that the attempt to reuse "KvLite" left its
    // section as it was and that the rejected driver path did not reach the file.
    const std::string text((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[KvLite]\nDriver=KV SQLite3\nDatabase="), std::string::npos) << text;
    EXPECT_EQ(text.find("evil"), std::string::npos);
}

}  // namespace
}  // namespace kv::odbc::dialogs
