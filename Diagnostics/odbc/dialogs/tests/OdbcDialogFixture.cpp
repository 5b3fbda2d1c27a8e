/*
 * Gives each test a known ODBC configuration and scripted user interface services. The constructor
 * rewrites the ini files, empties the file data source folder and installs the services; the
 * destructor only uninstalls the services, so the files stay until the next test resets them. The
 * peers' sources are cached once per process, and each system file is rebuilt from that text.
 */
#include "OdbcDialogFixture.h"

#include "OdbcPeers.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedPromptService.h"

#include <QPushButton>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace kv::odbc::dialogs::testing {

namespace {

using kv::odbc::testing::OdbcFolder;

// The peers' data sources, read before any case rewrites the file.
const std::string& baseSources()
{
    static const std::string text = [] {
        std::ifstream in(OdbcFolder() / "odbc.ini");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }();
    return text;
}

}  // namespace

OdbcDialogFixture::OdbcDialogFixture()
{
    kv::testing::testApplication();
    // Must come before the first write: opening odbc.ini for writing truncates it, and the cache
    // would then be filled from an empty file.
    baseSources();
    // Before the first ODBC call of the process: the driver manager keeps the first it sees.
    ::setenv("ODBCINI", (OdbcFolder() / "user-odbc.ini").c_str(), 1);
    WriteSystemSources("");
    WriteUserSources("");
    std::error_code ec;
    std::filesystem::remove_all(FileDsnFolder(), ec);
    // Throws on failure, unlike the removal above, whose error is ignored.
    std::filesystem::create_directories(FileDsnFolder());
    kv::ui::setProcessPrompts(boxes_, dialogs_);
    kv::ui::setHelpService(help_);
}

OdbcDialogFixture::~OdbcDialogFixture()
{
    kv::ui::setProcessPrompts(nullptr, nullptr);
    kv::ui::setHelpService(nullptr);
}

void OdbcDialogFixture::WriteSystemSources(const std::string& extra)
{
    std::ofstream(OdbcFolder() / "odbc.ini") << baseSources() << "\n" << extra;
}

void OdbcDialogFixture::WriteUserSources(const std::string& text)
{
    std::ofstream(OdbcFolder() / "user-odbc.ini") << text;
}

std::filesystem::path OdbcDialogFixture::FileDsnFolder()
{
    return OdbcFolder() / "ODBCDataSources";
}

void OdbcDialogFixture::WriteDsnFile(const std::filesystem::path& path, const std::filesystem::path& database)
{
    std::ofstream(path) << "[ODBC]\nDRIVER=KV SQLite3\nDatabase=" << database.string() << "\n";
}

std::vector<std::string> OdbcDialogFixture::OdbcinstSystemList()
{
    std::vector<std::string> names;
    FILE* out = ::popen("odbcinst -q -s -l", "r");
    if (!out)
        return names;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Takes the name out of the brackets, "[KvLite]" giving "KvLite"; other output is skipped.
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
            names.push_back(text.substr(1, text.size() - 2));
    }
    ::pclose(out);
    return names;
}

int Click(QWidget& widget, const char* id)
{
    // The button is looked up inside `widget`, but the result comes from the enclosing window, so
    // a page can be passed as well as a dialog.
    auto* dialog = qobject_cast<QDialog*>(widget.window());
    auto* button = widget.findChild<QPushButton*>(id);
    if (!button || !dialog) {
        ADD_FAILURE() << "no button " << id << " in " << widget.objectName().toStdString();
        return 0;
    }
    button->click();
    return dialog->result();
}

}  // namespace kv::odbc::dialogs::testing
