// The table writer, the export transaction and the export pass against both drivers.
#include "BufferFiles.h"
#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/BufferLock.h"
#include "Diagnostics/odbc/ODBCAdaptorApp.h"
#include "Diagnostics/odbc/TableWriter.h"
#include "OdbcPeers.h"
#include "platform/testing/Files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>

namespace kv::odbc {
namespace {

using testing::Driver;
using testing::NumberedRecord;
using testing::TestSource;
using testing::WriteBufferFile;

std::set<int> exportedIds(const TestSource& source, const std::u16string& table, int* rows = nullptr)
{
    Connection c;
    c.Open(source.Connect());
    Statement s(c);
    s.ExecuteDirect(u"SELECT RecordID FROM " + table);
    std::set<int> ids;
    int count = 0;
    while (s.Fetch()) {
        const std::u16string id = s.Text(1);
        ids.insert(std::stoi(std::string(id.begin() + 7, id.end())));
        ++count;
    }
    if (rows)
        *rows = count;
    return ids;
}

std::set<int> range(int first, int count)
{
    std::set<int> out;
    for (int i = first; i < first + count; ++i)
        out.insert(i);
    return out;
}

class ExportTest : public ::testing::TestWithParam<Driver> {
protected:
    ExportTest() : source(GetParam())
    {
        SetDiagnosticsSink([this](std::u16string_view text) {
            const std::lock_guard<std::mutex> guard(loggedMutex);
            logged.emplace_back(text);
        });
        database.Open(source.Connect());
    }
    ~ExportTest() override { SetDiagnosticsSink({}); }

    void execute(const std::u16string& sql) { database.ExecuteDirect(sql); }
    AdaptorSettings settings(int waitMinutes = 0)
    {
        AdaptorSettings s;
        s.DSNType = u"DSN";
        s.DataSrcName = source.Name();
        s.TableName = u"MessageLog";
        s.UserId = u"kv";
        s.ExportUnit = 1;
        s.ExportValue = 1;
        s.WaitMinutes = waitMinutes;
        return s;
    }
    std::vector<std::u16string> loggedNow()
    {
        const std::lock_guard<std::mutex> guard(loggedMutex);
        return logged;
    }

    TestSource source;
    Connection database;
    std::mutex loggedMutex;
    std::vector<std::u16string> logged;
};

TEST_P(ExportTest, AMissingTableIsCreatedAndRecordsAreWrittenWithTheirValues)
{
    ActOdbcTable writer(database, u"messagelog", source.Connect(), [] { return std::int64_t{2000000000}; });
    ASSERT_TRUE(writer.IsReady());
    EXPECT_EQ(writer.Filter(), u"TimeStmp=NULL");
    ActivityRecord r = NumberedRecord(7);
    r.ChainTime = 0.5;  // noon of 1899-12-30
    EXPECT_EQ(writer.WriteRecord(r), kRunGoOn);

    Statement s(database);
    s.ExecuteDirect(
        u"SELECT RecordID, SequenceNumber, ChainTime, TimeStmp, MessageText, Audience, Location, UserFullName "
        u"FROM MessageLog");
    ASSERT_TRUE(s.Fetch());
    EXPECT_EQ(s.Text(1), u"TEST-1-7");
    EXPECT_EQ(s.Integer(2), 7);
    EXPECT_EQ(s.Text(3).substr(0, 19), u"1899-12-30 12:00:00");
    EXPECT_EQ(s.Text(4).substr(0, 19), u"2025-12-09 12:00:00");
    EXPECT_EQ(s.Text(5), u"Message of ZMT-1 device TEST-1-7");
    EXPECT_EQ(s.Integer(6), 8);
    EXPECT_EQ(s.Text(7), u"SIM-1");
    EXPECT_EQ(s.Text(8), u"Operator One");
    EXPECT_FALSE(s.Fetch());
}

TEST_P(ExportTest, ADuplicateRecordIsDoneWithoutARowOrTheBudget)
{
    ActOdbcTable writer(database, u"MessageLog", source.Connect(), [] { return std::int64_t{2000000000}; });
    ASSERT_TRUE(writer.IsReady());
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(writer.WriteRecord(NumberedRecord(1)), kRunGoOn) << i;
    EXPECT_EQ(writer.Budget(), ActOdbcTable::kFailureBudget);
    int rows = 0;
    EXPECT_EQ(exportedIds(source, u"MessageLog", &rows), std::set<int>{1});
    EXPECT_EQ(rows, 1);
}

TEST_P(ExportTest, RefusedInsertsUseTheBudgetAndTheEleventhEndsTheRun)
{
    std::u16string table = u"MessageLog", message;
    std::vector<OdbcFieldInfo> fields(kMessageColumnCount);
    DefaultColumnLayout(fields.data());
    ASSERT_TRUE(
        TableTools::CreateTableNative(source.ToolConnect(), table, message, kMessageColumnCount, fields.data()));
    if (GetParam() == Driver::Sqlite) {
        execute(u"CREATE TRIGGER refuse BEFORE INSERT ON MessageLog BEGIN INSERT INTO no_such_table VALUES (1); END");
    } else {
        execute(
            u"CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql");
        execute(u"CREATE TRIGGER refuse BEFORE INSERT ON messagelog FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
    ActOdbcTable writer(database, u"MessageLog", source.Connect(), [] { return std::int64_t{2000000000}; });
    ASSERT_TRUE(writer.IsReady());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(writer.WriteRecord(NumberedRecord(i)), kRunGoOn) << i;
    EXPECT_EQ(writer.WriteRecord(NumberedRecord(10)), kRunFailed);
    EXPECT_FALSE(writer.LastFailureTransient());
}

TEST_P(ExportTest, ARecordNewerThanTheWriterIsWrittenAndEndsTheRun)
{
    // The record's stamp, read as UTC, is one second after the writer was made.
    const auto stamp = SecondsFromDate(46000.5);
    ASSERT_TRUE(stamp);
    ActOdbcTable writer(database, u"MessageLog", source.Connect(), [&] { return *stamp - 1; });
    ASSERT_TRUE(writer.IsReady());
    EXPECT_EQ(writer.WriteRecord(NumberedRecord(3)), kRunCaughtUp);
    EXPECT_EQ(exportedIds(source, u"MessageLog"), std::set<int>{3});
}

TEST_P(ExportTest, APassExportsTheBacklogOverOneSharedConnection)
{
    WriteBufferFile(BufferFolder() / "20251201AI.DAT", 0, 30);
    WriteBufferFile(BufferFolder() / "20251201BI.DAT", 30, 25);
    ODBCAdaptorApp app;
    app.SetSettings(settings());
    app.ExportPass();
    EXPECT_EQ(exportedIds(source, u"MessageLog"), range(0, 55));
    ASSERT_EQ(app.Connections().Count(), 1u);
    EXPECT_TRUE(app.Connections().At(0)->IsOpen());

    // The user and the data source in other letter case share the connection.
    WriteBufferFile(BufferFolder() / "20251201CI.DAT", 55, 5);
    AdaptorSettings other = settings();
    other.UserId = u"KV";
    other.DataSrcName = std::u16string(u"kv") + (GetParam() == Driver::Sqlite ? u"lite" : u"pg");
    app.SetSettings(other);
    app.ExportPass();
    EXPECT_EQ(app.Connections().Count(), 1u);
    EXPECT_EQ(exportedIds(source, u"MessageLog"), range(0, 60));
    EXPECT_TRUE(loggedNow().empty());
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, ExportTest, ::testing::Values(Driver::Sqlite, Driver::Postgres),
                         [](const auto& info) { return testing::DriverName(info.param); });

// Stops the server when the reader lists the buffer files for the second time: that is
// when the run moves from the first file to the second, in the middle of the export.
class StopServerOnListing : public BufferFileTimes {
public:
    std::optional<std::int64_t> Created(const std::filesystem::path& file) const override
    {
        if (armed && ++calls == 3)
            testing::PgServer::Instance().StopImmediately();
        return BufferFileTimes::Created(file);
    }
    mutable std::atomic<bool> armed{false};
    mutable std::atomic<int> calls{0};
};

TEST(ExportTransientTest, AStoppedServerConsumesNoRecordAndLostAndRestoredAreLoggedOnce)
{
    TestSource source(Driver::Postgres);
    std::vector<std::u16string> logged;
    SetDiagnosticsSink([&](std::u16string_view text) { logged.emplace_back(text); });
    WriteBufferFile(BufferFolder() / "20251201AI.DAT", 0, 40);
    WriteBufferFile(BufferFolder() / "20251201BI.DAT", 40, 40);
    BufferFileTimes().MarkCreated(BufferFolder() / "20251201AI.DAT", 1000);
    BufferFileTimes().MarkCreated(BufferFolder() / "20251201BI.DAT", 2000);
    auto times = std::make_shared<StopServerOnListing>();
    ODBCAdaptorApp app(systemSeconds, times);
    AdaptorSettings s;
    s.DataSrcName = u"KvPg";
    s.TableName = u"MessageLog";
    s.UserId = u"kv";
    app.SetSettings(s);

    // Each listing asks for both files' times: the first listing prepares the reader.
    times->armed = true;
    app.ExportPass();
    EXPECT_FALSE(testing::PgServer::Instance().Running());
    EXPECT_TRUE(logged.empty());
    const auto control = ParseControl(kv::testing::readFile(BufferFolder() / EXPCntrl::kFileName));
    ASSERT_TRUE(control);
    EXPECT_EQ(control->CurrentFile, u"20251201BI.DAT");
    EXPECT_EQ(control->RecordCounter, 0);  // the record that failed is read again

    times->armed = false;
    app.ExportPass();
    app.ExportPass();
    app.ExportPass();
    EXPECT_EQ(logged, std::vector<std::u16string>{u"Connection to ODBC data source <KvPg> has been lost."});

    testing::PgServer::Instance().Start();
    app.ExportPass();
    app.ExportPass();
    EXPECT_EQ(logged, (std::vector<std::u16string>{u"Connection to ODBC data source <KvPg> has been lost.",
                                                   u"Connection to ODBC data source <KvPg> has been restored."}));
    int rows = 0;
    EXPECT_EQ(exportedIds(source, u"MessageLog", &rows), range(0, 80));
    EXPECT_EQ(rows, 80);
    SetDiagnosticsSink({});
}

TEST(OpenTypeTest, ByDbmsName)
{
    EXPECT_EQ(ActOdbcTable::OpenTypeForDbms(u"Microsoft access"), CursorType::Dynaset);
    EXPECT_EQ(ActOdbcTable::OpenTypeForDbms(u"oracle 19"), CursorType::Snapshot);
    EXPECT_EQ(ActOdbcTable::OpenTypeForDbms(u"PostgreSQL"), CursorType::Dynamic);
}

TEST(TimestampTest, DatesSplitIntoWholeSeconds)
{
    const auto noon = TimestampFromDate(0.5);
    ASSERT_TRUE(noon);
    EXPECT_EQ(noon->year, 1899);
    EXPECT_EQ(noon->month, 12);
    EXPECT_EQ(noon->day, 30);
    EXPECT_EQ(noon->hour, 12);
    EXPECT_EQ(noon->fraction, 0u);
    const auto before = TimestampFromDate(-1.25);  // 1899-12-29 06:00
    ASSERT_TRUE(before);
    EXPECT_EQ(before->day, 29);
    EXPECT_EQ(before->hour, 6);
    EXPECT_EQ(SecondsFromDate(25569.0), 0);
    EXPECT_FALSE(TimestampFromDate(std::nan("")));
}

}  // namespace
}  // namespace kv::odbc
