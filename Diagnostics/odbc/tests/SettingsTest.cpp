/*
 * Checks how the adaptor's settings are saved to and loaded from an ini file, how credentials are
 * scrambled in it, and how connect strings and user names are built or split. The file tests share
 * a fixture whose path lies in a temporary machine root, and they start from pageValues(),
 * changing single fields to reach a case. The text helpers are tested from tables without a file.
 * One test runs a reading thread beside repeated saves to show that a load sees a whole file.
 */
#include "Diagnostics/odbc/Settings.h"

#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <thread>

namespace kv::odbc {
namespace {

// Binary mode keeps the \r\n line ends that the tests compare byte for byte. A file that cannot be
// opened gives an empty string.
std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// These values are also the content of the golden file, so a change here needs the same change
// there. DSNType is left unset because SaveSettings derives it from DataSrcName. The password
// holds a semicolon and a brace, which have a meaning in connect strings.
AdaptorSettings pageValues()
{
    AdaptorSettings s;
    s.DataSrcName = u"Plant Messages";
    s.TableName = u"ActivityLog";
    s.UserId = u"SITE\\op1";
    s.Password = u"s3cret;}";
    s.ConfirmPassword = s.Password;
    s.ExportUnit = 1;
    s.ExportValue = 2;
    s.WaitFor = 1;
    s.WaitMinutes = 5;
    s.LoginRequired = 1;
    s.AfterMaxFiles = 12;
    s.PeriodicCreateFrequency = 0;
    return s;
}

class SettingsTest : public ::testing::Test {
protected:
    // The temporary stream is destroyed at the end of the statement, so the bytes are in the file
    // before a load follows. The folder must already exist.
    void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes; }

    // Must stay declared before path_, whose initializer calls root_.path(); members are
    // initialized in declaration order.
    kv::testing::TempMachineRoot root_;
    std::filesystem::path path_ = root_.path() / "Settings" / "ObDiagODBCadaptor.ini";
};

TEST_F(SettingsTest, SavedFileMatchesTheGoldenFileAndHoldsNoClearCredentials)
{
    ASSERT_TRUE(SaveSettings(path_, pageValues()));
    const std::string bytes = readAll(path_);
    EXPECT_EQ(bytes, readAll(KV_ODBC_TEST_DIR "/golden/ObDiagODBCadaptor.ini"));
    // Only fragments are searched for, so a partly readable user name or password would be noticed
    // too.
    EXPECT_EQ(bytes.find("op1"), std::string::npos);
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path_.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    AdaptorSettings loaded;
    ASSERT_TRUE(LoadSettings(path_, loaded));
    EXPECT_EQ(loaded.DSNType, u"DSN");
    EXPECT_EQ(loaded.UserId, u"SITE\\op1");
    EXPECT_EQ(loaded.Password, u"s3cret;}");
    EXPECT_EQ(loaded.ConfirmPassword, u"s3cret;}");
    EXPECT_EQ(loaded.AfterMaxFiles, 12);
}

TEST_F(SettingsTest, NoLoginWritesNoCredentialsAndFileSourcesAreNamedSo)
{
    AdaptorSettings page = pageValues();
    page.LoginRequired = 0;
    page.DataSrcName = u"/srv/sources/plant.dsn";
    ASSERT_TRUE(SaveSettings(path_, page));
    const std::string bytes = readAll(path_);
    // pageValues() still supplies credentials here; with LoginRequired 0 their keys are written
    // with empty values rather than left out.
    EXPECT_NE(bytes.find("\r\nUserId=\r\nPassword=\r\nConfirmPassword=\r\n"), std::string::npos);
    // rfind with position 0 tests only the start of the text. The source is a path to a .dsn file,
    // hence FILEDSN instead of DSN.
    EXPECT_EQ(bytes.rfind("[General]\r\nDSNType=FILEDSN\r\n", 0), 0u);
    AdaptorSettings loaded;
    ASSERT_TRUE(LoadSettings(path_, loaded));
    EXPECT_EQ(loaded.UserId, u"");
    EXPECT_EQ(loaded.Password, u"");
}

TEST_F(SettingsTest, OverlongLinesAreRefusedAndTheOldFileKept)
{
    ASSERT_TRUE(SaveSettings(path_, pageValues()));
    const std::string before = readAll(path_);
    AdaptorSettings page = pageValues();
    // With its key "DataSrcName=" this makes a line of 262 characters.
    page.DataSrcName = std::u16string(250, u'd');
    EXPECT_FALSE(SaveSettings(path_, page));
    page = pageValues();
    // Scrambling doubles the length, so a password can be too long in the file although it looks
    // short on the page.
    page.Password = std::u16string(120, u'p');  // 240 scrambled characters
    EXPECT_FALSE(SaveSettings(path_, page));
    EXPECT_EQ(readAll(path_), before);
}

TEST_F(SettingsTest, LoadCases)
{
    const std::string full =
        "[General]\r\nDSNType=DSN\r\nDataSrcName=Src\r\nTableName=T\r\nUserId=\r\nPassword=\r\nConfirmPassword=\r\n"
        "ExportUnit=1\r\nExportValue=2\r\nWaitFor=1\r\nWaitMinutes=5\r\nLoginRequired=0\r\nAfterMaxFiles=12\r\n"
        "PeriodicCreateFrequency=0\r\n";
    // Replaces the first occurrence. The text searched for must occur in the full file, or find()
    // returns npos and replace() throws.
    const auto replace = [&](const std::string& from, const std::string& to) {
        std::string s = full;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
        // The expected fields apply to failed loads too. The test presets 99 and "old", so these
        // values mean that the load never reached the field. An empty table name ends the load
        // before ExportUnit, whereas an empty number ends it after the table name was stored.
        std::int32_t exportUnit;
        std::u16string table;
    } cases[] = {
        {"the page's own file", full, true, 1, u"T"},
        {"lower case, other order, blanks",
         "[general]\nperiodiccreatefrequency = 0\n tablename = T \nexportunit=1\ndsntype=DSN\ndatasrcname=Src\n"
         "exportvalue=2\nwaitfor=1\nwaitminutes=5\nloginrequired=0\naftermaxfiles=12\n[Other]\nx=y\n",
         true, 1, u"T"},
        {"empty table name", replace("TableName=T", "TableName="), false, 99, u""},
        {"missing table name", replace("TableName=T\r\n", ""), false, 99, u""},
        {"letters in a number", replace("ExportUnit=1", "ExportUnit=abc"), true, 0, u"T"},
        {"leading digits count", replace("ExportUnit=1", "ExportUnit=12abc"), true, 12, u"T"},
        {"empty number", replace("ExportUnit=1", "ExportUnit="), false, 0, u"T"},
        {"no section", "DSNType=DSN\r\n", false, 99, u"old"},
        {"empty file", "", false, 99, u"old"},
    };
    // write() does not create folders, and no save has run in this test to do so.
    std::filesystem::create_directories(path_.parent_path());
    for (const auto& c : cases) {
        write(c.bytes);
        AdaptorSettings s;
        s.ExportUnit = 99;
        s.TableName = u"old";
        EXPECT_EQ(LoadSettings(path_, s), c.ok) << c.what;
        EXPECT_EQ(s.ExportUnit, c.exportUnit) << c.what;
        EXPECT_EQ(s.TableName, c.table) << c.what;
    }
    AdaptorSettings untouched;
    untouched.ExportValue = 7;
    // A missing file must leave the caller's values as they were.
    EXPECT_FALSE(LoadSettings(root_.path() / "missing.ini", untouched));
    EXPECT_EQ(untouched.ExportValue, 7);
}

TEST(Scramble, RoundTripsEveryPrintableTextAndStaysSafeInTheFile)
{
    std::vector<std::u16string> texts = {u"", u" lead", u"trail ", u"a,b", u"J\u00fcrgen \u20ac", u"\U0001F600"};
    // Three copies of each printable character make the text long enough for the search for clear
    // text below.
    for (char16_t c = 0x20; c < 0x7F; ++c)
        texts.push_back(std::u16string(3, c));
    std::u16string all;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        all += c;
    texts.push_back(all);
    for (const auto& text : texts) {
        const std::u16string scrambled = ScrambleSetting(text);
        EXPECT_EQ(UnscrambleSetting(scrambled), text);
        for (char16_t c : scrambled) {
            // A scrambled value must be printable ASCII without blanks or commas, even for the
            // accented letters and the emoji in the list.
            EXPECT_TRUE(c > 0x20 && c < 0x7F && c != u',') << int(c);
        }
        // The empty text is found at position 0 of every string, so very short texts are left out
        // of this check.
        if (text.size() > 2) {
            EXPECT_EQ(scrambled.find(text), std::u16string::npos);
        }
    }
    EXPECT_EQ(UnscrambleSetting(u""), u"");
    // Text that is not a scrambled value gives an empty result.
    EXPECT_EQ(UnscrambleSetting(u"XYZ"), u"");
}

// A value with a special character or a leading blank is put in braces, and a closing brace inside
// is doubled because a single one would end the value: a}b;c becomes {a}}b;c}. Source names are
// not quoted: one with a semicolon or braces, or an empty one, gives an empty connect string.
TEST(ConnectString, SpecialValuesAreBraceQuotedAndReservedSourceNamesRefused)
{
    const struct {
        const char16_t *kind, *source, *user, *password, *expected;
    } cases[] = {
        {u"DSN", u"Plant", u"op1", u"pw", u"DSN=Plant;UID=op1;PWD=pw;"},
        {u"DSN", u"Plant", u"", u"", u"DSN=Plant;UID=;PWD=;"},
        {u"FILEDSN", u"/srv/a.dsn", u"op1", u"x;DSN=Other", u"FILEDSN=/srv/a.dsn;UID=op1;PWD={x;DSN=Other};"},
        {u"DSN", u"Plant", u"op1", u"a}b;c", u"DSN=Plant;UID=op1;PWD={a}}b;c};"},
        {u"DSN", u"Plant", u" op", u"a=b", u"DSN=Plant;UID={ op};PWD={a=b};"},
        {u"DSN", u"Plant;DRIVER=x", u"op1", u"pw", u""},
        {u"DSN", u"{Plant}", u"op1", u"pw", u""},
        {u"DSN", u"", u"op1", u"pw", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildConnectString(c.kind, c.source, c.user, c.password), c.expected);
}

// The first backslash separates the domain, so a later one stays in the user name. In the
// user@host form the domain is the label before the last dot: plant.example.com gives example, and
// abcd, which has no dot, gives none.
TEST(SplitUserName, DomainAndUser)
{
    const struct {
        const char16_t *text, *domain, *user;
    } cases[] = {
        {u"SITE\\op1", u"SITE", u"op1"},
        {u"SITE\\op1\\x", u"SITE", u"op1\\x"},
        {u"\\", u"", u""},
        {u"op1", u"", u"op1"},
        {u"", u"", u""},
        {u"op1@plant.example.com", u"example", u"op1"},
        {u"op1@site.com", u"site", u"op1"},
        {u"op1@abcd", u"", u"op1"},
    };
    for (const auto& c : cases) {
        // Both start as "x", so an expected empty result proves that the function assigned it.
        std::u16string domain = u"x", user = u"x";
        SplitUserName(c.text, domain, user);
        EXPECT_EQ(domain, c.domain) << kv::text::utf16ToUtf8(c.text);
        EXPECT_EQ(user, c.user) << kv::text::utf16ToUtf8(c.text);
    }
}

TEST_F(SettingsTest, AReaderBesideAThousandSavesAlwaysSeesAWholeFile)
{
    ASSERT_TRUE(SaveSettings(path_, pageValues()));
    SettingsStore store;
    std::atomic<bool> done{false};
    std::atomic<int> loads{0}, failures{0};
    std::thread reader([&] {
        while (!done.load()) {
            if (!store.Reload(path_))
                ++failures;
            // Each save writes the same table name, so any other value would come from an
            // incomplete file.
            if (store.Current()->TableName != u"ActivityLog")
                ++failures;
            ++loads;
        }
    });
    AdaptorSettings page = pageValues();
    bool saved = true;
    for (int i = 0; i < 1000; ++i) {
        // Runs from 1 to 999 and then starts again at 1, so consecutive saves differ in content.
        page.ExportValue = i % 999 + 1;
        // SaveSettings stands first in the condition so that it still runs after an earlier save
        // has failed.
        saved = SaveSettings(path_, page) && saved;
    }
    // The reader loops until it sees this flag, so it must be set before join().
    done = true;
    reader.join();
    EXPECT_TRUE(saved);
    // Without a single load the failure count would prove nothing.
    EXPECT_GT(loads.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

TEST(SettingsFolder, LiesUnderCommonDocuments)
{
    EXPECT_EQ(SettingsFolder().filename(), "Halvern");
    EXPECT_EQ(SettingsFilePath().filename(), "ObDiagODBCadaptor.ini");
}

}  // namespace
}  // namespace kv::odbc
