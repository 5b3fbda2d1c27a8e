// The table writer, the export transaction and the export pass against both drivers.
#include "BufferFiles.h"
#include "Diagnostics/odbc/AdaptorLog.h"
#include "Diagnostics/odbc/BufferLock.h"
#include "Diagnostics/odbc/ODBCAdaptorApp.h"
#include "Diagnostics/odbc/RejectBuffer.h"
#include "Diagnostics/odbc/TableWriter.h"
#include "OdbcPeers.h"
#include "platform/testing/Files.h"
#include "platform/text/Utf.h"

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

// Tests write activity records to a table over a real ODBC connection, either one at a time
// through ActOdbcTable or from buffer files through a whole ODBCAdaptorApp pass, and then read the
// table back over a connection of their own. Records are told apart by the number that ends their
// RecordID: the prefix TEST-1- has seven characters, so TEST-1-12 gives 12. The ids come back as a
// set, which hides repeats, so tests that must rule out double rows also check the row count. Log
// lines are captured through one diagnostics sink, which has to be removed before the storage it
// writes to goes.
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

// The second argument is a length and not an end: range(10, 20) is 10 to 29.
std::set<int> range(int first, int count)
{
    std::set<int> out;
    for (int i = first; i < first + count; ++i)
        out.insert(i);
    return out;
}

// A buffer file holding `records` in order.
void writeRecords(const std::filesystem::path& path, const std::vector<ActivityRecord>& records)
{
    std::filesystem::create_directories(path.parent_path());
    LgeDbfFile file(path);
    file.Create(1, 1, kv::dbf::ModeWrite | kv::dbf::ModeCreate);
    for (const ActivityRecord& r : records) {
        file.AppendRecord(&r);
        file.Flush(kv::dbf::ModeReadWrite);
    }
    file.CloseHandle();
}

// The numbers of the records of a buffer file.
std::set<int> bufferedIds(const std::filesystem::path& path)
{
    std::set<int> ids;
    LgeDbfFile file(path);
    if (!file.OpenExisting(20, 0, kv::dbf::ModeRead))
        return ids;
    file.Open(kv::dbf::ModeRead);
    ActivityRecord r;
    for (std::int64_t n = 0; file.ReadRecord(n, &r); ++n) {
        const std::u16string id = r.RecordID;
        ids.insert(std::stoi(std::string(id.begin() + 7, id.end())));
    }
    return ids;
}

class ExportTest : public ::testing::TestWithParam<Driver> {
protected:
    ExportTest() : source(GetParam())
    {
        // The sink captures this, and its lock pairs with the one in loggedNow, so lines may come
        // from another thread than the one that reads them.
        SetDiagnosticsSink([this](std::u16string_view text) {
            const std::lock_guard<std::mutex> guard(loggedMutex);
            logged.emplace_back(text);
        });
        database.Open(source.Connect());
    }
    // Runs before the members are destroyed, so no later log line can reach the captured mutex and
    // vector.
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
    // The name is in lower case here and MessageLog in the query below; both databases match
    // unquoted names without regard to case. The fixed clock stands in May 2033, after the
    // record's stamp of 2025, so the write returns kRunGoOn.
    ActOdbcTable writer(database, u"messagelog", source.Connect(), [] { return std::int64_t{2000000000}; });
    ASSERT_TRUE(writer.IsReady());
    // A comparison with NULL is never true in SQL, so this filter selects no row of the table.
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
    // The first 19 characters are the date and time to the second, so a fraction that a driver
    // appends does not matter.
    EXPECT_EQ(s.Text(3).substr(0, 19), u"1899-12-30 12:00:00");
    EXPECT_EQ(s.Text(4).substr(0, 19), u"2025-12-09 12:00:00");
    EXPECT_EQ(s.Text(5), u"Message of ZMT-1 device TEST-1-7");
    EXPECT_EQ(s.Integer(6), 8);
    EXPECT_EQ(s.Text(7), u"SIM-1");
    EXPECT_EQ(s.Text(8), u"Operator One");
    EXPECT_FALSE(s.Fetch());
}

// Fifteen writes are more than the ten failures a run survives, so if a duplicate counted as a
// failure, one of them would return kRunFailed. The unchanged budget and the single row show that
// a repeat is taken as already exported.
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
        // SQLite accepts a trigger that names a missing table and fails only when an insert fires
        // it, which makes each insert end in an SQL error.
        execute(u"CREATE TRIGGER refuse BEFORE INSERT ON MessageLog BEGIN INSERT INTO no_such_table VALUES (1); END");
    } else {
        execute(
            u"CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql");
        execute(u"CREATE TRIGGER refuse BEFORE INSERT ON messagelog FOR EACH ROW EXECUTE FUNCTION refuse()");
    }
    ActOdbcTable writer(database, u"MessageLog", source.Connect(), [] { return std::int64_t{2000000000}; });
    ASSERT_TRUE(writer.IsReady());
    // Records 0 to 9 are ten failures and the run goes on; record 10 is the eleventh and ends it.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(writer.WriteRecord(NumberedRecord(i)), kRunGoOn) << i;
    EXPECT_EQ(writer.WriteRecord(NumberedRecord(10)), kRunFailed);
    EXPECT_FALSE(writer.LastFailureTransient());
}

// kRunCaughtUp is for a stamp later than the writer's start but no longer ahead of the clock; the
// row is written before the run ends. A stamp still ahead of the clock gives kRunGoOn, as the next
// test shows.
TEST_P(ExportTest, ARecordNewerThanTheWriterIsWrittenAndEndsTheRun)
{
    // The record's stamp, read as UTC, is one second after the writer was made, and the
    // record is written after its time.
    const auto stamp = SecondsFromDate(46000.5);
    ASSERT_TRUE(stamp);
    int calls = 0;
    // The first clock call answers one second before the stamp, the later ones the stamp itself.
    // This relies on the writer taking its start time from the first call.
    ActOdbcTable writer(database, u"MessageLog", source.Connect(), [&] { return calls++ == 0 ? *stamp - 1 : *stamp; });
    ASSERT_TRUE(writer.IsReady());
    EXPECT_EQ(writer.WriteRecord(NumberedRecord(3)), kRunCaughtUp);
    EXPECT_EQ(exportedIds(source, u"MessageLog"), std::set<int>{3});
}

// An item dated years ahead (a client with a wrong clock) is written like any other and
// the rows after it follow in the same pass.
TEST_P(ExportTest, AnItemDatedInTheFutureHoldsBackNoRowAfterIt)
{
    const DATE in2038 = 50557.5;  // 2038-05-31 12:00
    {
        ActOdbcTable writer(database, u"MessageLog", source.Connect(), [] { return std::int64_t{2000000000}; });
        ASSERT_TRUE(writer.IsReady());
        ActivityRecord future = NumberedRecord(1);
        future.TimeStmp = in2038;
        EXPECT_EQ(writer.WriteRecord(future), kRunGoOn);
    }
    std::vector<ActivityRecord> records;
    for (int id = 10; id < 30; ++id) {
        records.push_back(NumberedRecord(id));
        // One item in the middle is dated ahead, so ids 16 to 29 would be missing if it ended the
        // pass.
        if (id == 15)
            records.back().TimeStmp = in2038;
    }
    writeRecords(BufferFolder() / "20251201AI.DAT", records);
    ODBCAdaptorApp app;
    app.SetSettings(settings());
    app.ExportPass();
    std::set<int> expected = range(10, 20);
    expected.insert(1);
    EXPECT_EQ(exportedIds(source, u"MessageLog"), expected);
}

// A row that the table refuses is kept in REJECTED.DAT and logged with its RecordID and
// the database's message; handed back as RESEND.DAT once the table takes it, it is
// exported.
TEST_P(ExportTest, RefusedRowsAreKeptAndLoggedAndGoOutWhenHandedBack)
{
    std::u16string table = u"MessageLog", message;
    std::vector<OdbcFieldInfo> fields(kMessageColumnCount);
    DefaultColumnLayout(fields.data());
    ASSERT_TRUE(
        TableTools::CreateTableNative(source.ToolConnect(), table, message, kMessageColumnCount, fields.data()));
    // MessageText takes ten characters.
    const bool sqlite = GetParam() == Driver::Sqlite;
    if (sqlite)
        execute(u"CREATE TRIGGER narrow BEFORE INSERT ON MessageLog WHEN length(NEW.MessageText) > 10 "
                u"BEGIN SELECT RAISE(ABORT, 'MessageText takes ten characters'); END");
    else
        execute(u"ALTER TABLE messagelog ALTER COLUMN MessageText TYPE varchar(10)");
    std::vector<ActivityRecord> records;
    for (int id = 0; id < 30; ++id) {
        records.push_back(NumberedRecord(id));
        // Ids 1, 4 and so on to 28 keep a message of more than ten characters and are refused, ten
        // in all; the other twenty get a text of five characters. Ten is also as many refusals as
        // a writer accepts without ending the run.
        if (id % 3 != 1)
            records.back().SetMessageText(u"short");
    }
    writeRecords(BufferFolder() / "20251201AI.DAT", records);
    ODBCAdaptorApp app;
    app.SetSettings(settings());
    app.ExportPass();

    std::set<int> refused, taken;
    for (int id = 0; id < 30; ++id)
        (id % 3 == 1 ? refused : taken).insert(id);
    EXPECT_EQ(exportedIds(source, u"MessageLog"), taken);
    EXPECT_EQ(bufferedIds(BufferFolder() / RejectBuffer::kRejectedName), refused);
    const auto logged = loggedNow();
    ASSERT_EQ(logged.size(), refused.size());
    const std::string reason = sqlite ? "MessageText takes ten characters" : "character varying(10)";
    // The set is in ascending order, and the log lines follow the order of the file, so both can
    // be walked side by side.
    auto id = refused.begin();
    for (const auto& text : logged) {
        const std::string line = kv::text::utf16ToUtf8(text);
        // With start 0, rfind finds the text only at the very beginning, so this tests the prefix;
        // the database's own message follows it.
        EXPECT_EQ(line.rfind("The database refused record <TEST-1-" + std::to_string(*id++) +
                                 ">; it is kept in REJECTED.DAT in the buffer folder until it is sent again as "
                                 "RESEND.DAT: ",
                             0),
                  0u)
            << line;
        EXPECT_NE(line.find(reason), std::string::npos) << line;
    }

    // The table is mended and the rejects handed back.
    if (sqlite)
        execute(u"DROP TRIGGER narrow");
    else
        execute(u"ALTER TABLE messagelog ALTER COLUMN MessageText TYPE varchar(254)");
    // Renaming the file is all it takes to hand the rows back: the next pass exports RESEND.DAT
    // and removes it.
    std::filesystem::rename(BufferFolder() / RejectBuffer::kRejectedName, BufferFolder() / RejectBuffer::kResendName);
    app.ExportPass();
    int rows = 0;
    EXPECT_EQ(exportedIds(source, u"MessageLog", &rows), range(0, 30));
    // Thirty rows and not fifty: the twenty rows taken earlier are not written again.
    EXPECT_EQ(rows, 30);
    EXPECT_FALSE(std::filesystem::exists(BufferFolder() / RejectBuffer::kResendName));
    EXPECT_FALSE(std::filesystem::exists(BufferFolder() / RejectBuffer::kRejectedName));
    EXPECT_EQ(loggedNow().size(), refused.size());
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
    // A comparison that minded letter case would give a second entry here.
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
    // Calls count only while armed, and each listing asks for two files, so calls 1 and 2 belong
    // to the first listing and call 3 opens the second. The server is already down when that call
    // returns.
    std::optional<std::int64_t> Created(const std::filesystem::path& file) const override
    {
        if (armed && ++calls == 3)
            testing::PgServer::Instance().StopImmediately();
        return BufferFileTimes::Created(file);
    }
    mutable std::atomic<bool> armed{false};
    mutable std::atomic<int> calls{0};
};

// This needs PostgreSQL, whose server the test can stop. A loss in the middle of an export must
// cost no record: the control file stays on the record that failed, later passes log the loss
// once, and after the restart the remaining records follow.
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
    // The pass in which the server stops logs nothing; the loss is logged by the passes after it.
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
    // Eighty distinct ids in eighty rows: nothing was skipped at the break and nothing was sent
    // twice.
    EXPECT_EQ(rows, 80);
    SetDiagnosticsSink({});
}

TEST(OpenTypeTest, ByDbmsName)
{
    EXPECT_EQ(ActOdbcTable::OpenTypeForDbms(u"Microsoft access"), CursorType::Dynaset);
    EXPECT_EQ(ActOdbcTable::OpenTypeForDbms(u"oracle 19"), CursorType::Snapshot);
    EXPECT_EQ(ActOdbcTable::OpenTypeForDbms(u"PostgreSQL"), CursorType::Dynamic);
}

// A date counts days from 1899-12-30 with the time as its fraction, so 0.5 is noon of that day and
// 25569.0 is the start of 1970, which is 0 seconds. A value that is not a number gives no
// timestamp.
TEST(TimestampTest, DatesSplitIntoWholeSeconds)
{
    const auto noon = TimestampFromDate(0.5);
    ASSERT_TRUE(noon);
    EXPECT_EQ(noon->year, 1899);
    EXPECT_EQ(noon->month, 12);
    EXPECT_EQ(noon->day, 30);
    EXPECT_EQ(noon->hour, 12);
    EXPECT_EQ(noon->fraction, 0u);
    // In a negative date the fraction still counts forward from midnight: -1.25 is day -1,
    // 1899-12-29, plus a quarter day. Rounding down instead would give 18:00 on 1899-12-28.
    const auto before = TimestampFromDate(-1.25);  // 1899-12-29 06:00
    ASSERT_TRUE(before);
    EXPECT_EQ(before->day, 29);
    EXPECT_EQ(before->hour, 6);
    EXPECT_EQ(SecondsFromDate(25569.0), 0);
    EXPECT_FALSE(TimestampFromDate(std::nan("")));
}

}  // namespace
}  // namespace kv::odbc
