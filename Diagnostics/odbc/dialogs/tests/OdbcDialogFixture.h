// The fixture of the data source and table dialog tests: the process's private unixODBC
// configuration (that of the odbc test peers: its odbcinst.ini names the SQLite and
// PostgreSQL drivers), whose system and user data sources and file data source folder each
// case sets anew, and scripted prompts and help.
#pragma once

#include "platform/ui/DialogPrompter.h"
#include "platform/ui/HelpService.h"
#include "platform/ui/ScriptedDialogPrompter.h"
#include "platform/ui/ScriptedPromptService.h"

#include <gtest/gtest.h>

#include <QDialog>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::odbc::dialogs::testing {

class RecordingHelp final : public kv::ui::HelpService {
public:
    void showHelp(const std::u16string& file, DWORD context) override { shown.emplace_back(file, context); }
    std::vector<std::pair<std::u16string, DWORD>> shown;
};

class OdbcDialogFixture : public ::testing::Test {
protected:
    OdbcDialogFixture();
    ~OdbcDialogFixture() override;

    // The system odbc.ini: the peers' data sources and `extra` (INI text).
    static void WriteSystemSources(const std::string& extra);
    // The user's odbc.ini (ODBCINI).
    static void WriteUserSources(const std::string& text);
    // unixODBC's file data source folder of the configuration.
    static std::filesystem::path FileDsnFolder();
    // A file data source on the SQLite driver.
    static void WriteDsnFile(const std::filesystem::path& path, const std::filesystem::path& database);
    // The system data source names as `odbcinst -q -s -l` prints them.
    static std::vector<std::string> OdbcinstSystemList();

    std::shared_ptr<kv::ui::ScriptedDialogPrompter> dialogs_ = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    std::shared_ptr<kv::ui::ScriptedPromptService> boxes_ = std::make_shared<kv::ui::ScriptedPromptService>();
    std::shared_ptr<RecordingHelp> help_ = std::make_shared<RecordingHelp>();
};

// Clicks the button `id` inside `widget` and gives the result of the dialog it is in.
int Click(QWidget& widget, const char* id);

}  // namespace kv::odbc::dialogs::testing
