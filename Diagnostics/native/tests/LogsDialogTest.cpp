// The logs dialog and the add-computer dialog through the dialog side of the prompt
// service, the reader settings text they read and write, and ConfigureAdaptorSpecific.
#include "Diagnostics/native/LogsDialog.h"
#include "platform/testing/TestApplication.h"
#include "Diagnostics/native/QvxNativeLog.h"
#include "platform/text/Utf.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/StandardDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace kv::diagnostics::native {
namespace {

// Checks two layers: the conversion between the reader settings XML and a list of computer names,
// and the dialog that edits that list. Dialog tests queue a handler on a ScriptedDialogPrompter
// for a dialog they expect; DoModal hands the dialog to the handler, which works its widgets by
// object name and returns the result code. A dialog with no handler queued ends as cancelled, and
// some tests rely on that. The last test reaches the same dialog through the COM adaptor, which
// takes its prompter from the process-wide setting.
void ensureApplication() { kv::testing::testApplication(); }

// Texts come back in row order, so a comparison with the result checks the order of the entries
// too.
QStringList listed(QDialog& dialog)
{
    QStringList names;
    auto* list = dialog.findChild<QListWidget*>("218");
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

class LogsDialogTest : public ::testing::Test {
protected:
    LogsDialogTest() { ensureApplication(); }
    // The prompters are process-wide, so one set by a test is dropped here before the next test
    // runs.
    ~LogsDialogTest() override { kv::ui::setProcessPrompts(nullptr, nullptr); }
    kv::ui::ScriptedDialogPrompter dialogs_;
};

TEST(ReaderSettingsText, ComputersOfASettingsText)
{
    // Names are read from Log and Source elements alike: quotes and outer blanks go, and so does
    // the part from the backslash on. A text without a backslash is the name itself, and a
    // settings text that yields no name gives localhost.
    const struct {
        const char16_t* text;
        std::vector<std::u16string> computers;
    } rows[] = {
        {u"<Logs>\r\n    <Log>\"PC7\\ObDiag\"</Log>\r\n</Logs>\r\n", {u"PC7"}},
        {u"<Logs><Log> \"PC7\\ObDiag\" </Log><Source>\"plant-4\\ObDiag\"</Source></Logs>", {u"PC7", u"plant-4"}},
        {u"<Logs><Log>\"A&amp;B\\ObDiag\"</Log></Logs>", {u"A&B"}},
        {u"<Logs><Log>\"PC7\"</Log></Logs>", {u"PC7"}},
        {u"<Logs>", {u"localhost"}},  // does not parse
        {u"<Logs/>", {u"localhost"}},
        {u"", {u"localhost"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(computersOfSettings(row.text), row.computers) << kv::text::utf16ToUtf8(row.text);
}

TEST(ReaderSettingsText, WrittenOneLinePerComputerWithNamesEscaped)
{
    EXPECT_EQ(
        readerSettingsText({u"PC7", u"A&B<C>"}),
        u"<Logs>\r\n    <Log>\"PC7\\ObDiag\"</Log>\r\n    <Log>\"A&amp;B&lt;C&gt;\\ObDiag\"</Log>\r\n</Logs>\r\n");
    // Reading undoes the escaping, so A&amp;B&lt;C&gt; comes back as A&B<C>.
    EXPECT_EQ(computersOfSettings(readerSettingsText({u"PC7", u"A&B<C>"})),
              (std::vector<std::u16string>{u"PC7", u"A&B<C>"}));
}

TEST_F(LogsDialogTest, RoundTripKeepsTheEntry)
{
    // The input already has the layout that the writer makes, so accepting without an edit must
    // give back the identical text.
    const std::u16string settings = u"<Logs>\r\n    <Log>\"PC7\\ObDiag\"</Log>\r\n</Logs>\r\n";
    dialogs_.onDialog([](QDialog& dialog) {
        EXPECT_EQ(listed(dialog), QStringList{"PC7"});
        return int(QDialog::Accepted);
    });
    CLogsDialog dialog(settings);
    EXPECT_EQ(dialog.DoModal(dialogs_, nullptr), 1);
    EXPECT_EQ(dialog.settings(), settings);
}

TEST_F(LogsDialogTest, AnUnparsableTextStartsWithLocalhost)
{
    dialogs_.onDialog([](QDialog& dialog) {
        EXPECT_EQ(listed(dialog), QStringList{"localhost"});
        return int(QDialog::Rejected);
    });
    // The elements are not closed, so parsing fails and the list falls back to localhost. That
    // entry must not reach settings() on a cancel.
    CLogsDialog dialog(u"<Logs><Log>");
    EXPECT_EQ(dialog.DoModal(dialogs_, nullptr), 2);
    EXPECT_EQ(dialog.settings(), u"<Logs><Log>");  // cancelled: unchanged
}

TEST_F(LogsDialogTest, AddAndRemoveComputers)
{
    // Each handler is queued just before the click that opens its dialog, while the outer dialog
    // is still running. The nesting follows the dialogs: logs, add-computer, browser.
    dialogs_.onDialog([this](QDialog& dialog) {
        // Add: the add-computer dialog, its computer from the computer browser.
        dialogs_.onDialog([this](QDialog& adding) {
            EXPECT_EQ(adding.objectName(), "125");
            dialogs_.onDialog([](QDialog& browser) {
                browser.findChild<QLineEdit*>("computer")->setText("plant-4");
                return int(QDialog::Accepted);
            });
            adding.findChild<QPushButton*>("219")->click();
            EXPECT_EQ(adding.findChild<QLineEdit*>("215")->text(), "plant-4");
            return int(QDialog::Accepted);
        });
        dialog.findChild<QPushButton*>("3")->click();
        // Add, typed: a name that XML must escape.
        dialogs_.onDialog([](QDialog& adding) {
            adding.findChild<QLineEdit*>("215")->setText("A&B");
            return int(QDialog::Accepted);
        });
        dialog.findChild<QPushButton*>("3")->click();
        // Add, cancelled.
        dialog.findChild<QPushButton*>("3")->click();
        // No handler was queued for the third add, so it ended as cancelled and left three
        // entries.
        EXPECT_EQ(listed(dialog), (QStringList{"localhost", "plant-4", "A&B"}));
        // Remove the selected entry; nothing selected removes nothing.
        auto* list = dialog.findChild<QListWidget*>("218");
        // Row 0 is localhost, the entry that the empty settings text started with.
        list->setCurrentRow(0);
        dialog.findChild<QPushButton*>("4")->click();
        // clearSelection leaves Qt's current row in place, so the next click tells a selected
        // entry from one that is only current.
        list->clearSelection();
        dialog.findChild<QPushButton*>("4")->click();
        return int(QDialog::Accepted);
    });
    CLogsDialog dialog(u"");
    ASSERT_EQ(dialog.DoModal(dialogs_, nullptr), 1);
    EXPECT_EQ(dialog.settings(),
              u"<Logs>\r\n    <Log>\"plant-4\\ObDiag\"</Log>\r\n    <Log>\"A&amp;B\\ObDiag\"</Log>\r\n</Logs>\r\n");
    // Dialogs are recorded in the order they open, the cancelled third add included.
    EXPECT_EQ(dialogs_.shown(),
              (std::vector<std::string>{"124", "125", kv::ui::kBrowseForComputerDialog, "125", "125"}));
}

TEST_F(LogsDialogTest, ConfigureAdaptorSpecificRunsTheLogsDialog)
{
    auto dialogs = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    kv::ui::setProcessPrompts(nullptr, dialogs);
    auto adaptor = kv::com::make<CQvxNativeLog>();
    const kv::com::Bstr settings(u"<Logs><Log>\"PC7\\ObDiag\"</Log></Logs>");

    // One handler serves the first call only; the second call finds none and is cancelled.
    dialogs->onDialog([](QDialog&) { return int(QDialog::Accepted); });
    BSTR out = nullptr;
    ASSERT_EQ(adaptor->ConfigureAdaptorSpecific(settings.get(), &out), S_OK);
    // The result is written anew, one line per computer, so it differs in layout from the one-line
    // input.
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"<Logs>\r\n    <Log>\"PC7\\ObDiag\"</Log>\r\n</Logs>\r\n");
    SysFreeString(out);

    // A marker address that is compared but not dereferenced: a cancelled call must leave the out
    // parameter as it was.
    BSTR untouched = reinterpret_cast<BSTR>(0x1234);
    EXPECT_EQ(adaptor->ConfigureAdaptorSpecific(settings.get(), &untouched), S_FALSE);  // cancelled
    EXPECT_EQ(untouched, reinterpret_cast<BSTR>(0x1234));
    EXPECT_EQ(adaptor->ConfigureAdaptorSpecific(settings.get(), nullptr), E_POINTER);
}

}  // namespace
}  // namespace kv::diagnostics::native
