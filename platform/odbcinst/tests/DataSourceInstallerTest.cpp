// The data source wizard's installer side against a private unixODBC configuration: the
// drivers and the file data source folder it reads, what it writes, and what it refuses.
#include "platform/odbcinst/DataSourceInstaller.h"
#include "platform/odbcinst/DataSourceWizard.h"
#include "platform/testing/FreshProcess.h"
#include "platform/testing/TestApplication.h"
#include "platform/ui/ProcessPrompts.h"
#include "platform/ui/ScriptedDialogPrompter.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::odbcinst {
namespace {

constexpr const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The process's configuration folder (ODBCSYSINI), set before the first ODBC call: the
// driver manager keeps the first it sees.
struct ProcessFolder {
    ProcessFolder()
    {
        // An array and not a pointer to a literal, because mkdtemp writes the generated name over
        // the X's; the same buffer then holds the real path.
        char pattern[] = "/tmp/kvodbcinst.XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        path = pattern;
        ::setenv("ODBCSYSINI", pattern, 1);
        ::setenv("ODBCINI", (path / "user-odbc.ini").c_str(), 1);
    }
    ~ProcessFolder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor while
        // the process exits.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};
// Constructed during static initialization, so both environment variables are set before any test
// body runs.
const ProcessFolder folder;

std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Returns the command's standard output, or an empty string when the pipe cannot be opened. The
// child inherits the environment, so odbcinst works on the private configuration folder.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // Each pass takes at most 511 characters, so a longer line arrives in pieces that the
        // appending joins again.
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class DataSourceInstallerTest : public ::testing::Test {
protected:
    // Rewrites the whole configuration for each test: two drivers, one system data source and no
    // file data source folder. What one test writes is therefore gone before the next, whatever
    // order they run in.
    DataSourceInstallerTest()
    {
        WriteDrivers("");
        std::ofstream(folder.path / "odbc.ini") << "[SIM-1 Bench]\nDriver=ZMT SQLite\nDatabase=/tmp/sim1.db\n";
        std::error_code ec;
        std::filesystem::remove_all(folder.path / "ODBCDataSources", ec);
    }
    // `odbcSection` goes ahead of the driver sections, so it has to end with its own line break;
    // an empty string leaves the file without an [ODBC] section.
    static void WriteDrivers(const std::string& odbcSection)
    {
        std::ofstream(folder.path / "odbcinst.ini")
            << odbcSection << "[ZMT SQLite]\nDriver=" << kSqliteDriver << "\n\n[SIM Driver]\nDriver=" << kSqliteDriver
            << "\n";
    }
    // A source that WriteDataSource accepts, given a valid and unused name; the tests vary only
    // its kind and name.
    static DataSourceSpec Spec(DataSourceSpec::Kind kind, std::u16string name)
    {
        DataSourceSpec spec;
        spec.kind = kind;
        spec.name = std::move(name);
        spec.driver = u"ZMT SQLite";
        spec.description = u"ZMT-1 line 4";
        spec.attributes = {u"Database=/tmp/zmt1.db", u"Timeout=3000"};
        return spec;
    }
};

TEST_F(DataSourceInstallerTest, DriversAndTheFileDataSourceFolderComeFromTheConfiguration)
{
    EXPECT_EQ(InstalledDrivers(), (std::vector<std::u16string>{u"ZMT SQLite", u"SIM Driver"}));
    // With no FILEDSNPATH configured, the fallback beside odbc.ini is expected. The fixture has
    // removed that folder, so the answer is a path and does not depend on the folder existing.
    EXPECT_EQ(FileDataSourceFolder(), (folder.path / "ODBCDataSources").u16string());
}

TEST_F(DataSourceInstallerTest, TheConfiguredFileDataSourceFolderComesFirst)
{
    // The driver manager keeps what it read of odbcinst.ini: a process that has read nothing.
    if (!kv::testing::inFreshProcess())
        return;
    // Nothing here creates /srv/zmt/dsn: the configured path is expected back just as written.
    WriteDrivers("[ODBC]\nFILEDSNPATH=/srv/zmt/dsn\n\n");
    EXPECT_EQ(FileDataSourceFolder(), u"/srv/zmt/dsn");
}

TEST_F(DataSourceInstallerTest, ASystemDataSourceIsWrittenWhereTheInstallerListsIt)
{
    std::uint32_t code = 0;
    std::u16string message;
    ASSERT_TRUE(WriteDataSource(Spec(DataSourceSpec::Kind::System, u"ZMT-1 Line"), code, message))
        << std::string(message.begin(), message.end());
    // Asking the odbcinst tool, and not only reading odbc.ini, shows that the installer finds the
    // entry as a system source.
    EXPECT_NE(run("odbcinst -q -s -l").find("[ZMT-1 Line]"), std::string::npos);
    const std::string entry = run("odbcinst -q -s -l -n 'ZMT-1 Line'");
    for (const char* line : {"Driver=ZMT SQLite", "Description=ZMT-1 line 4", "Database=/tmp/zmt1.db", "Timeout=3000"})
        EXPECT_NE(entry.find(line), std::string::npos) << line << " missing in\n" << entry;
    // The source that was there is kept.
    EXPECT_NE(run("odbcinst -q -s -l").find("[SIM-1 Bench]"), std::string::npos);
}

TEST_F(DataSourceInstallerTest, AFileDataSourceIsWrittenIntoTheFileDataSourceFolder)
{
    std::uint32_t code = 0;
    std::u16string message;
    ASSERT_TRUE(WriteDataSource(Spec(DataSourceSpec::Kind::File, u"TEST-1"), code, message));
    // The file is named after the source with ".dsn" added. The fixture removed the folder
    // beforehand, so the write has to create it as well.
    const std::string text = read(folder.path / "ODBCDataSources" / "TEST-1.dsn");
    for (const char* line : {"[ODBC]", "DRIVER=ZMT SQLite", "DESCRIPTION=ZMT-1 line 4", "Database=/tmp/zmt1.db"})
        EXPECT_NE(text.find(line), std::string::npos) << line << " missing in\n" << text;
    EXPECT_EQ(run("odbcinst -q -s -l").find("TEST-1"), std::string::npos) << "a file source among the system ones";
    // Its keywords may hold a password: the owner's alone.
    const auto permissions = std::filesystem::status(folder.path / "ODBCDataSources" / "TEST-1.dsn").permissions();
    // Masking with perms::all leaves out the file type and compares all the permission bits, so
    // any access for group or others fails the check; the expected mode is 0600.
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(DataSourceInstallerTest, BadInputIsRefusedAndNothingIsWritten)
{
    using Kind = DataSourceSpec::Kind;
    // The members up to `attributes` follow the order of DataSourceSpec, and the table fills them
    // by position, so a new member has to be added to every row.
    struct Case {
        const char* what;
        Kind kind;
        std::u16string name;
        std::u16string driver;
        std::u16string description;
        std::vector<std::u16string> attributes;
        std::uint32_t code;
    };
    // Each case spoils one field of a source that would otherwise be accepted, so the expected
    // code can be put down to that field. The values with line breaks would add a second Driver
    // line or a new section if they were written as given. The 33-character name is one longer
    // than ODBC's SQL_MAX_DSN_LENGTH of 32.
    const Case cases[] = {
        {"empty name", Kind::System, u"", u"ZMT SQLite", u"", {}, kErrorInvalidDsn},
        {"a section bracket", Kind::System, u"ZMT]\n[x", u"ZMT SQLite", u"", {}, kErrorInvalidDsn},
        {"a path in a file name", Kind::File, u"../evil", u"ZMT SQLite", u"", {}, kErrorInvalidDsn},
        {"33 characters", Kind::System, std::u16string(33, u'Z'), u"ZMT SQLite", u"", {}, kErrorInvalidDsn},
        {"unknown driver", Kind::System, u"ZMT-2", u"/tmp/evil.so", u"", {}, kErrorInvalidName},
        {"description on two lines", Kind::System, u"ZMT-2", u"ZMT SQLite", u"a\nDriver=/tmp/evil.so", {},
         kErrorInvalidKeywordValue},
        {"keyword without value", Kind::System, u"ZMT-2", u"ZMT SQLite", u"", {u"Database"}, kErrorInvalidKeywordValue},
        {"keyword naming the driver", Kind::File, u"ZMT-2", u"ZMT SQLite", u"", {u"driver=/tmp/evil.so"},
         kErrorInvalidKeywordValue},
        {"keyword with a bracket", Kind::System, u"ZMT-2", u"ZMT SQLite", u"", {u"[x]=1"}, kErrorInvalidKeywordValue},
        {"value on two lines", Kind::System, u"ZMT-2", u"ZMT SQLite", u"", {u"Database=a\n[ZMT-3]"},
         kErrorInvalidKeywordValue},
        {"existing system source", Kind::System, u"SIM-1 Bench", u"ZMT SQLite", u"", {}, kErrorRequestFailed},
    };
    // Taken once before all the cases and compared after the last, so a write by any of the system
    // cases shows up.
    const std::string before = read(folder.path / "odbc.ini");
    for (const Case& c : cases) {
        std::uint32_t code = 0;
        std::u16string message;
        EXPECT_FALSE(WriteDataSource({c.kind, c.name, c.driver, c.description, c.attributes}, code, message))
            << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_FALSE(message.empty()) << c.what;
    }
    EXPECT_EQ(read(folder.path / "odbc.ini"), before);
    // The file case with a "driver=" keyword is the one that would have produced this file.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "ODBCDataSources" / "ZMT-2.dsn"));
}

TEST_F(DataSourceInstallerTest, AnExistingFileDataSourceIsKept)
{
    std::filesystem::create_directories(folder.path / "ODBCDataSources");
    // The existing file names another driver than Spec() does, so overwriting it would change the
    // text compared at the end.
    std::ofstream(folder.path / "ODBCDataSources" / "TEST-1.dsn") << "[ODBC]\nDRIVER=SIM Driver\n";
    std::uint32_t code = 0;
    std::u16string message;
    EXPECT_FALSE(WriteDataSource(Spec(DataSourceSpec::Kind::File, u"TEST-1"), code, message));
    EXPECT_EQ(code, kErrorRequestFailed);
    EXPECT_EQ(read(folder.path / "ODBCDataSources" / "TEST-1.dsn"), "[ODBC]\nDRIVER=SIM Driver\n");
}

TEST_F(DataSourceInstallerTest, TheWizardReportsCancelAndWriteFailuresForTheInstallerError)
{
    // Qt needs an application object before any widget is created, and the wizard builds a
    // QDialog.
    kv::testing::testApplication();
    auto dialogs = std::make_shared<kv::ui::ScriptedDialogPrompter>();
    kv::ui::setProcessPrompts(nullptr, dialogs);
    // The three handlers answer the three CreateDataSource calls below in turn: a cancel, a name
    // with brackets, and the offered name accepted as it stands.
    dialogs->onDialog([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
    dialogs->onDialog([](QDialog& wizard) {
        // The dialog itself takes any name, so the click still accepts it; the brackets are
        // refused later by WriteDataSource, which is the failure wanted here.
        wizard.findChild<QLineEdit*>("name")->setText("bad[name]");
        wizard.findChild<QPushButton*>("1")->click();
        return wizard.result();
    });
    dialogs->onDialog([](QDialog& wizard) {
        EXPECT_EQ(wizard.findChild<QLineEdit*>("name")->text(), "ZMT-1 Offered");
        wizard.findChild<QPushButton*>("1")->click();
        return wizard.result();
    });
    std::uint32_t code = 0;
    std::u16string message;
    EXPECT_FALSE(CreateDataSource(nullptr, u""));
    ASSERT_TRUE(InstallerError(1, code, message));
    EXPECT_EQ(code, kErrorUserCanceled);
    // A failed call leaves a single record, so asking for a second one ends the list.
    EXPECT_FALSE(InstallerError(2, code, message));

    EXPECT_FALSE(CreateDataSource(nullptr, u""));
    ASSERT_TRUE(InstallerError(1, code, message));
    EXPECT_EQ(code, kErrorInvalidDsn);

    EXPECT_TRUE(CreateDataSource(nullptr, u"ZMT-1 Offered"));
    EXPECT_FALSE(InstallerError(1, code, message)) << "an error left from the call before";
    EXPECT_NE(run("odbcinst -q -s -l").find("[ZMT-1 Offered]"), std::string::npos);
    // The prompter records each dialog by its objectName, so this also shows that the cancelled
    // and the failed run each showed the wizard exactly once.
    EXPECT_EQ(dialogs->shown(), std::vector<std::string>(3, kCreateDataSourceDialog));
    kv::ui::setProcessPrompts(nullptr, nullptr);
}

}  // namespace
}  // namespace kv::odbcinst
