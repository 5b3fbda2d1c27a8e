// The folder browser, the save-file dialog and the computer browser answered through the
// dialog side of the prompt service, as tests answer every dialog of the program.
#include "platform/ui/StandardDialogs.h"
#include "platform/testing/TestApplication.h"

#include "platform/ui/ScriptedDialogPrompter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>

namespace kv::ui {
namespace {

// Answers each dialog from a callback queued on a ScriptedDialogPrompter, then checks what the
// calling function returns. A callback is queued before the call, receives the real dialog, fills
// it in and returns its result code. When nothing is queued the dialog counts as cancelled, and
// the functions return an empty optional. The prompter also logs the name of each dialog shown.
void ensureApplication() { kv::testing::testApplication(); }

class StandardDialogsTest : public ::testing::Test {
protected:
    StandardDialogsTest()
    {
        ensureApplication();
        // The folder must exist for the save rows that expect a result. folder_ is already set,
        // since member initializers run before this body.
        std::filesystem::create_directories(folder_.toStdString());
    }
    // Picks `path` in the file dialog and accepts it.
    void pick(const QString& path)
    {
        // The path is captured by value because the callback runs after pick() has returned. The
        // reference cast throws if some other kind of dialog appears.
        dialogs_.onDialog([path](QDialog& dialog) {
            auto& files = dynamic_cast<QFileDialog&>(dialog);
            files.selectFile(path);
            return int(QDialog::Accepted);
        });
    }

    ScriptedDialogPrompter dialogs_;
    const QString folder_ = QDir::homePath() + "/logs";
};

TEST_F(StandardDialogsTest, FolderBrowserGivesThePickedFolder)
{
    dialogs_.onDialog([this](QDialog& dialog) {
        auto& files = dynamic_cast<QFileDialog&>(dialog);
        EXPECT_EQ(files.fileMode(), QFileDialog::Directory);
        EXPECT_EQ(files.windowTitle(), "Pick");
        EXPECT_EQ(files.directory().absolutePath(), QDir::homePath());
        files.selectFile(folder_);
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(browseForFolder(dialogs_, nullptr, "Pick", QDir::homePath()), folder_);
    // The one queued answer was used up by the call before, so this dialog is cancelled.
    EXPECT_EQ(browseForFolder(dialogs_, nullptr, "Pick", QDir::homePath()), std::nullopt);  // cancelled
    // The cancelled dialog is logged too, which is why the name appears twice.
    EXPECT_EQ(dialogs_.shown(), (std::vector<std::string>{kBrowseForFolderDialog, kBrowseForFolderDialog}));
}

TEST_F(StandardDialogsTest, SaveFileDialogNeedsAnExistingFolder)
{
    // The start folder is folder_, and "EVT" is the extension for names typed without one.
    const SaveFileRequest request{"Save", {"Event logs (*.evt)", "All files (*)"}, folder_, "EVT"};
    const struct {
        const char* name;
        QString picked;  // empty: cancelled
        std::optional<QString> result;
    } rows[] = {
        {"a file in an existing folder", folder_ + "/backup.evt", folder_ + "/backup.evt"},
        {"the default extension added", folder_ + "/backup", folder_ + "/backup.EVT"},
        {"a folder that does not exist", folder_ + "/missing/backup.evt", std::nullopt},
        {"cancelled", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty path queues no answer, which is how the last row gets a cancelled dialog.
        if (!row.picked.isEmpty())
            pick(row.picked);
        // "backup" becomes "backup.EVT", with the extension's case as given in the request, while
        // "backup.evt" keeps its own. A path in a missing folder gives no result although the
        // dialog was accepted.
        EXPECT_EQ(saveFileName(dialogs_, nullptr, request), row.result);
    }
    EXPECT_EQ(dialogs_.shown().back(), kSaveFileDialog);
}

TEST_F(StandardDialogsTest, ComputerBrowserTakesAComputerName)
{
    // Outer spaces are trimmed, so " plant-4.example " is accepted, while a space inside the name,
    // angle brackets or an empty text are refused.
    const struct {
        const char* typed;
        std::optional<QString> result;
    } rows[] = {
        {"PC7", "PC7"},           {" plant-4.example ", "plant-4.example"},
        {"10.0.0.7", "10.0.0.7"}, {"bad name", std::nullopt},
        {"<PC7>", std::nullopt},  {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        // Capturing the row by reference works because the callback runs inside browseForComputer
        // in the same iteration.
        dialogs_.onDialog([&row](QDialog& dialog) {
            EXPECT_EQ(dialog.findChild<QListWidget*>("computers")->count(), 1);  // this computer
            dialog.findChild<QLineEdit*>("computer")->setText(row.typed);
            // The button follows the text as it is typed: enabled for "PC7", disabled for "bad
            // name".
            EXPECT_EQ(dialog.findChild<QPushButton*>("1")->isEnabled(), row.result.has_value());
            return int(QDialog::Accepted);
        });
        // The callback returns Accepted even for a refused name, so an empty result shows that the
        // name is checked apart from the disabled button.
        EXPECT_EQ(browseForComputer(dialogs_, nullptr, "Computer"), row.result);
    }
    // Picking this computer from the list fills in its name.
    dialogs_.onDialog([](QDialog& dialog) {
        // Selecting the row has to fill in the name by itself, since nothing is typed here.
        dialog.findChild<QListWidget*>("computers")->setCurrentRow(0);
        return int(QDialog::Accepted);
    });
    const auto picked = browseForComputer(dialogs_, nullptr, "Computer");
    ASSERT_TRUE(picked);
    // The name depends on the machine running the test, so only its presence is checked.
    EXPECT_FALSE(picked->isEmpty());
    EXPECT_EQ(dialogs_.shown().back(), kBrowseForComputerDialog);
}

}  // namespace
}  // namespace kv::ui
