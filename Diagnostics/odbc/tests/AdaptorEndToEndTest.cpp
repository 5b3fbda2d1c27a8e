// Client processes log through the service host's multiplexor into the database adaptor:
// every routed item and each member of its chain becomes one buffered record and, through
// the adaptor's export, one row of the PostgreSQL table, which a reader from the log
// manager gives back newest first. Also the adaptor's registration.
#include "Diagnostics/Src/QVXDiagnosticTaps/ODBCAdaptorIds.h"
#include "Diagnostics/core/QVXDiagnosticLogMgr.h"
#include "Diagnostics/mux/tests/MuxFixture.h"
#include "Diagnostics/odbc/Settings.h"
#include "IntakeFixture.h"
#include "OdbcPeers.h"
#include "platform/com/ClassRegistry.h"
#include "platform/com/Guid.h"
#include "platform/com/OleDate.h"
#include "platform/service/ServiceControl.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace kv::odbc {
namespace {

using kv::diagnostics::testing::HostFixture;
using kv::registry::Hive;
using kv::registry::Key;
using testing::Driver;
using testing::PgServer;
using testing::TestSource;

const std::string kNoParent = "00000000-0000-0000-0000-000000000000";

std::string adaptorKeyPath()
{
    return std::string(kv::diagnostics::kDiagnosticsKey) + "\\Adaptors\\" + std::string(kODBCAdaptorKeyName);
}

// Wakes when a file of the folder is written or renamed into place: the export stores its
// position in the folder after every pass.
class FolderWatch {
public:
    explicit FolderWatch(const std::filesystem::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        std::filesystem::create_directories(folder);
        EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    }
    ~FolderWatch() { ::close(fd_); }
    // False when nothing happened before `until`.
    bool Wait(std::chrono::steady_clock::time_point until)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return false;
        char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
        return true;
    }

private:
    int fd_;
};

using Row = std::map<std::string, std::string>;

const char* const kColumns[] = {"recordid", "parentid",  "sequencenumber", "chaintime", "timestmp",
                                "messagetext", "audience", "severity", "verbosity", "location",
                                "provider", "userid", "userfullname"};

// The rows of the table, each by its lower-case column names; times to the second.
std::vector<Row> tableRows()
{
    std::string select = "SELECT ";
    for (const char* c : kColumns) {
        const std::string name = c;
        select += name == "chaintime" || name == "timestmp" ? "to_char(" + name + ", 'YYYY-MM-DD HH24:MI:SS')" : name;
        select += name == "userfullname" ? " FROM messagelog ORDER BY timestmp, sequencenumber" : ", ";
    }
    std::string output;
    if (PgServer::Instance().Psql({"-A", "-t", "-F", "\t", "-c", select}, {}, &output) != 0)
        return {};
    std::vector<Row> rows;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        Row row;
        std::istringstream fields(line);
        std::string f;
        for (const char* c : kColumns) {
            std::getline(fields, f, '\t');
            row[c] = f;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string utcText(std::time_t t)
{
    char text[32];
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Message text read as a message format: "%%" stands for one "%".
std::string asFormatted(std::string text)
{
    for (auto at = text.find("%%"); at != std::string::npos; at = text.find("%%", at + 1))
        text.erase(at, 1);
    return text;
}

std::string dateText(DATE date)
{
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return "no date";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
    return text;
}

// An item read back, by the names of the table's columns, with its formatted description.
Row itemFields(IUnknown* unknown)
{
    Row row;
    kv::com::ComPtr<IQVXDiagnosticLogItemEx> item;
    kv::com::ComPtr<IErrorInfo> error;
    if (!unknown || FAILED(unknown->QueryInterface(IQVXDiagnosticLogItemEx::kIid, item.putVoid())) ||
        FAILED(unknown->QueryInterface(IErrorInfo::kIid, error.putVoid())))
        return row;
    kv::com::Bstr description;
    error->GetDescription(description.out());
    row["description"] = description.utf8();
    const std::pair<const char16_t*, const char*> fields[] = {
        {u"msgtext", "messagetext"}, {u"datetime", "timestmp"}, {u"severity", "severity"}, {u"audience", "audience"},
        {u"verbosity", "verbosity"}, {u"location", "location"}, {u"provider", "provider"},
        {u"username", "userid"},    {u"userdescription", "userfullname"}};
    for (const auto& [name, column] : fields) {
        kv::com::Variant v;
        if (FAILED(item->GetParam(kv::com::Bstr(name).get(), &v)))
            continue;
        if (v.vt == VT_DATE)
            row[column] = dateText(v.date);
        else if (v.vt == VT_I4)
            row[column] = std::to_string(v.lVal);
        else if (v.vt == VT_BSTR)
            row[column] = kv::text::utf16ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
    }
    return row;
}

class AdaptorEndToEnd : public HostFixture {
protected:
    AdaptorEndToEnd()
    {
        EXPECT_EQ(kv::testing::registerBuiltLibraries({"ObDiagnosticsODBC.so"}), "");
        AdaptorSettings s = testing::IntakeSettings();
        s.DSNType = u"DSN";
        s.DataSrcName = source_.Name();
        s.LoginRequired = 1;  // the server's user
        s.UserId = u"kv";
        EXPECT_TRUE(SaveSettings(SettingsFilePath(), s));
    }

    // Waits for the export to have moved `count` rows into the table; each look follows a
    // pass of the export.
    std::vector<Row> rowsOnceExported(std::size_t count)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            auto rows = tableRows();
            if (rows.size() >= count || !watch_.Wait(until))
                return rows;
        }
    }

    TestSource source_{Driver::Postgres};
    FolderWatch watch_{BufferFolder()};
};

TEST_F(AdaptorEndToEnd, ItemsOfClientsReachTheBufferFilesAndTheTable)
{
    const std::time_t start = std::time(nullptr);
    // Audit items and items for Zentrac only are never routed to this adaptor.
    ASSERT_EQ(waitExit(spawnClient("Audit of ZMT-1", 0, 1, {"8", "8"})), 0);
    ASSERT_EQ(waitExit(spawnClient("Zentrac only", 0, 1, {"4", "1"})), 0);
    ASSERT_EQ(waitExit(spawnClient("ZMT-1 at 50%", 0, 1, {"4", "4"})), 0);
    ASSERT_EQ(waitExit(spawnClient("ZMT-1 update failed", 0, 1, {"2", "8", "2"})), 0);
    const std::time_t end = std::time(nullptr);

    // Delivered: the synchronous log call returns once the adaptor has taken the item.
    const auto buffered = testing::BufferedRecords();
    ASSERT_EQ(buffered.size(), 4u);

    const auto rows = rowsOnceExported(4);
    ASSERT_EQ(rows.size(), 4u);
    std::map<std::string, Row> byText;
    for (const Row& r : rows)
        byText[r.at("messagetext")] = r;
    ASSERT_EQ(byText.size(), 4u) << rows.size();

    const Row& lone = byText["ZMT-1 at 50%%-sync-end"];
    EXPECT_EQ(lone.at("sequencenumber"), "0");
    EXPECT_EQ(lone.at("parentid"), kNoParent);
    EXPECT_EQ(lone.at("chaintime"), lone.at("timestmp"));
    EXPECT_EQ(lone.at("severity"), "4");
    EXPECT_EQ(lone.at("audience"), "4");

    const Row& head = byText["ZMT-1 update failed-sync-end"];
    const std::string texts[] = {"ZMT-1 update failed-sync-end", "ZMT-1 update failed-sync-end-child-1",
                                 "ZMT-1 update failed-sync-end-child-2"};
    for (int i = 0; i < 3; ++i) {
        const Row& r = byText[texts[i]];
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(r.at("sequencenumber"), std::to_string(i + 1));
        EXPECT_EQ(r.at("parentid"), head.at("recordid"));
        EXPECT_EQ(r.at("chaintime"), head.at("timestmp"));
        EXPECT_EQ(r.at("severity"), "2");
        EXPECT_EQ(r.at("audience"), "8");
    }
    for (const Row& r : rows) {
        SCOPED_TRACE(r.at("messagetext"));
        EXPECT_TRUE(kv::com::parseGuid(r.at("recordid")).has_value()) << r.at("recordid");
        EXPECT_EQ(r.at("recordid").size(), 36u);
        EXPECT_EQ(r.at("recordid").find_first_of("abcdef{}"), std::string::npos);
        EXPECT_GE(r.at("timestmp"), utcText(start));
        EXPECT_LE(r.at("timestmp"), utcText(end));
        EXPECT_EQ(r.at("verbosity"), "0");
        EXPECT_FALSE(r.at("location").empty());
        EXPECT_FALSE(r.at("userid").empty());  // filled in by the multiplexor
        // The same record went through the buffer file.
        const auto inBuffer = std::find_if(buffered.begin(), buffered.end(), [&](const ActivityRecord& b) {
            return kv::text::utf16ToUtf8(b.RecordID) == r.at("recordid");
        });
        ASSERT_NE(inBuffer, buffered.end());
        EXPECT_EQ(kv::text::utf16ToUtf8(inBuffer->MessageText), r.at("messagetext"));
        EXPECT_EQ(kv::text::utf16ToUtf8(inBuffer->UserID), r.at("userid"));
        EXPECT_EQ(kv::text::utf16ToUtf8(inBuffer->Location), r.at("location"));
    }

    // Read back through the log manager, which reaches the adaptor through the
    // multiplexor: newest first, one item per row, with the row's fields and the
    // message as the client logged it.
    auto manager = kv::com::make<kv::diagnostics::CQVXDiagnosticLogMgr>();
    const std::u16string source =
        u"<SourceControl AdaptorCLSID=\"" + kv::text::utf8ToUtf16(kv::com::toRegistryForm(CLSID_ODBCAdaptor))
        + u"\"><AdaptorSpecific></AdaptorSpecific></SourceControl>";
    kv::com::ComPtr<IEnumUnknown> items;
    ASSERT_EQ(manager->ReadMessages(1033, kv::com::Bstr(source).get(), kv::com::Bstr(u"").get(), items.put()), S_OK);
    kv::com::ComPtr<IQVXDiagnosticReader> reader;
    ASSERT_EQ(items.as(reader), S_OK);
    ASSERT_EQ(reader->SetPosition(QVXDiagnosticPosition_End, 0), S_OK);
    ASSERT_EQ(reader->SetDirection(QVXDiagnosticDirection_Reverse), S_OK);
    std::vector<Row> read;
    for (;;) {
        kv::com::ComPtr<IUnknown> item;
        const HRESULT hr = reader->Next(1, item.put(), nullptr);
        ASSERT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        if (hr == S_FALSE)
            break;
        read.push_back(itemFields(item.get()));
    }
    ASSERT_EQ(read.size(), rows.size());
    const std::set<std::string> logged = {"ZMT-1 at 50%-sync-end", texts[0], texts[1], texts[2]};
    std::set<std::string> seen;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const Row& item = read[i];
        SCOPED_TRACE(item.at("description"));
        if (i > 0) {
            EXPECT_LE(item.at("timestmp"), read[i - 1].at("timestmp"));  // newest first
        }
        EXPECT_EQ(logged.count(asFormatted(item.at("description"))), 1u);
        seen.insert(asFormatted(item.at("description")));
        ASSERT_EQ(byText.count(item.at("messagetext")), 1u);
        const Row& r = byText[item.at("messagetext")];
        for (const char* column : {"timestmp", "severity", "audience", "verbosity", "location", "provider", "userid",
                                   "userfullname"})
            EXPECT_EQ(item.at(column), r.at(column)) << column;
    }
    EXPECT_EQ(seen, logged);  // the chain's members each as an item of their own
}

// On a full disk (here a file-size limit of the service host) an item that cannot be
// stored is refused: a synchronous client learns it, and the buffer file stays whole.
TEST_F(AdaptorEndToEnd, ASynchronousClientLearnsThatItsItemWasNotStored)
{
    AdaptorSettings s;
    ASSERT_TRUE(LoadSettings(SettingsFilePath(), s));
    s.PeriodicCreateFrequency = 5;  // no new file by the clock during the test
    ASSERT_TRUE(SaveSettings(SettingsFilePath(), s));
    const auto host = root_.path() / "wardhost-full";
    std::ofstream(host) << "#!/bin/sh\ntrap '' XFSZ\nulimit -f 16\nexec \""
                        << (kv::testing::buildBinFolder() / "Wardhost").string() << "\" \"$@\"\n";
    std::filesystem::permissions(host, std::filesystem::perms::owner_all);
    ASSERT_EQ(kv::service::createService("Wardhost", host), 0);

    // Sixty items, every second one synchronous: more than the limit leaves room for.
    EXPECT_EQ(waitExit(spawnClient("ZMT-1 disk full", 30, 1, {"4", "4"})), 2);
    const auto records = testing::BufferedRecords();
    EXPECT_GT(records.size(), 0u);
    EXPECT_LT(records.size(), 60u);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(BufferFolder()))
        if (entry.path().extension() == ".DAT")
            files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(std::filesystem::file_size(files[0]), 449 + records.size() * 724 + 1);
    // The client's items that were stored came in the order logged, up to the first one
    // refused (the adaptor's own messages may stand between them).
    std::size_t i = 0;
    for (const auto& record : records) {
        const std::string text = kv::text::utf16ToUtf8(record.MessageText);
        if (text.rfind("ZMT-1 disk full-", 0) != 0)
            continue;
        EXPECT_EQ(text, "ZMT-1 disk full-" + (i % 2 ? "sync-" + std::to_string(i / 2) : std::to_string(i / 2)));
        ++i;
    }
    EXPECT_GT(i, 0u);
}

// Registering writes the class and the adaptor key; unregistering removes the adaptor key
// and leaves the keys above it, which other adaptors share.
TEST(AdaptorRegistration, ClassAndAdaptorKeyComeAndGo)
{
    kv::dynlib::Library library;
    ASSERT_TRUE(library.load(kv::testing::buildBinFolder() / "ObDiagnosticsODBC.so")) << library.error();
    const auto registerServer = library.symbol<HRESULT (*)()>("DllRegisterServer");
    const auto unregisterServer = library.symbol<HRESULT (*)()>("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    ASSERT_EQ(registerServer(), S_OK);

    Key adaptor, inproc;
    std::string text;
    ASSERT_EQ(Key::open(Hive::LocalMachine, adaptorKeyPath(), adaptor), 0);
    ASSERT_EQ(adaptor.getString("CLSID", text), 0);
    EXPECT_EQ(text, kv::com::toRegistryForm(CLSID_ODBCAdaptor));
    ASSERT_EQ(Key::open(Hive::ClassesRoot, "CLSID\\" + text + "\\InprocServer32", inproc), 0);
    ASSERT_EQ(inproc.getString("ThreadingModel", text), 0);
    EXPECT_EQ(text, "both");
    Key progId;
    EXPECT_NE(Key::open(Hive::ClassesRoot, "CLSID\\" + kv::com::toRegistryForm(CLSID_ODBCAdaptor) + "\\ProgID", progId),
              0);

    // Made by its class id, as the multiplexor makes it.
    kv::com::ComPtr<IQVXDiagnosticAdaptorIn> made;
    ASSERT_EQ(CoCreateInstance(CLSID_ODBCAdaptor, nullptr, CLSCTX_INPROC_SERVER, IQVXDiagnosticAdaptorIn::kIid,
                               made.putVoid()),
              S_OK);
    made = nullptr;

    ASSERT_EQ(unregisterServer(), S_OK);
    Key gone, adaptors;
    EXPECT_NE(Key::open(Hive::LocalMachine, adaptorKeyPath(), gone), 0);
    EXPECT_EQ(Key::open(Hive::LocalMachine, std::string(kv::diagnostics::kDiagnosticsKey) + "\\Adaptors", adaptors), 0);
}

}  // namespace
}  // namespace kv::odbc
