/*
 * Creates a message table and fills it with rows numbered from 1, one second apart, whose message
 * text is the row's number. FillTable lays out the table first, then picks the route: PostgreSQL
 * generates the rows inside the server, and other sources get them one by one through a prepared
 * statement. Both routes share the constant columns and must produce the same ids, times and
 * texts, so that results from different databases can be compared. A failed creation, psql call or
 * commit is thrown as std::runtime_error.
 */
#include "OdbcReaderFill.h"

#include "Diagnostics/odbc/OdbcApi.h"
#include "Diagnostics/odbc/TableTools.h"
#include "platform/text/Utf.h"

#include <stdexcept>

namespace kv::odbc::bench {

namespace {

// These ten names pair by position with the ten values in kOtherValues, so a change to one list
// needs the same change in the other.
constexpr const char* kOtherColumns =
    "ParentID, SequenceNumber, ChainTime, Audience, Severity, Verbosity, Location, Provider, UserID, UserFullName";
constexpr const char* kOtherValues = "'00000000-0000-0000-0000-000000000000', 0, NULL, 8, 4, 0, 'SIM-1', "
                                     "'TEST-1 Provider', 'op1', 'Operator One'";

// PostgreSQL makes the rows itself.
void fillOnServer(const std::string& table, int rows)
{
    // Row 42 becomes BENCH-0000042, 00:00:42 and the text 42. lpad cuts longer numbers, so ids
    // stay distinct up to 9,999,999 rows. ANALYZE gives the planner statistics for the newly
    // loaded table.
    const std::string sql = "INSERT INTO " + table + " (RecordID, TimeStmp, MessageText, " + kOtherColumns +
                            ") SELECT 'BENCH-' || lpad(i::text, 7, '0'), timestamp '2025-01-01 00:00:00' + i * "
                            "interval '1 second', i::text, " +
                            kOtherValues + " FROM generate_series(1, " + std::to_string(rows) + ") AS i; ANALYZE " +
                            table + ";";
    if (kv::odbc::testing::PgServer::Instance().Psql({"-c", sql}) != 0)
        throw std::runtime_error("psql could not fill " + table);
}

// Elsewhere through one prepared INSERT in one transaction.
void fillThroughDriver(const kv::odbc::testing::TestSource& source, const std::string& table, int rows)
{
    Connection connection;
    connection.Open(source.Connect());
    // Without this each INSERT would be committed on its own, which is far slower for a large
    // table.
    SQLSetConnectAttr(connection.Handle(), SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    Statement insert(connection);
    insert.Prepare(kv::text::utf8ToUtf16("INSERT INTO " + table + " (RecordID, TimeStmp, MessageText, " +
                                         kOtherColumns + ") VALUES (?, ?, ?, " + kOtherValues + ")"));
    SQLWCHAR id[32] = {}, text[16] = {};
    SQL_TIMESTAMP_STRUCT time{};
    SQLLEN idLength = SQL_NTS, textLength = SQL_NTS, timeLength = 0;
    // Binding stores addresses, and each Execute reads what the buffers hold at that moment. The
    // loop therefore overwrites them in place, and SQL_NTS makes the terminating zero mark the
    // length.
    insert.BindParameter(1, SQL_C_WCHAR, SQL_WVARCHAR, 37, id, sizeof id, &idLength);
    insert.BindParameter(2, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, &time, 0, &timeLength);
    insert.BindParameter(3, SQL_C_WCHAR, SQL_WVARCHAR, 254, text, sizeof text, &textLength);
    for (int n = 1; n <= rows; ++n) {
        char idText[32];
        std::snprintf(idText, sizeof idText, "BENCH-%07d", n);
        const std::u16string wideId = kv::text::utf8ToUtf16(idText), wideText = kv::text::utf8ToUtf16(std::to_string(n));
        std::copy(wideId.begin(), wideId.end(), id);
        id[wideId.size()] = 0;
        std::copy(wideText.begin(), wideText.end(), text);
        text[wideText.size()] = 0;
        const int seconds = n;
        // Splits the row number into a time of January 2025: 90,061 gives day 2, 01:01:01. The day
        // stays within the month up to row 2,678,399.
        time = {2025, 1, SQLUSMALLINT(1 + seconds / 86400), SQLUSMALLINT(seconds / 3600 % 24),
                SQLUSMALLINT(seconds / 60 % 60), SQLUSMALLINT(seconds % 60), 0};
        insert.Execute();
    }
    // With autocommit off, the rows become permanent only here.
    if (SQLEndTran(SQL_HANDLE_DBC, connection.Handle(), SQL_COMMIT) != SQL_SUCCESS)
        throw std::runtime_error("commit failed");
}

}  // namespace

void FillTable(const kv::odbc::testing::TestSource& source, const std::u16string& table, int rows)
{
    OdbcFieldInfo fields[kMessageColumnCount];
    DefaultColumnLayout(fields);
    std::u16string name = table, message;
    if (!TableTools::CreateTableNative(source.ToolConnect(), name, message, kMessageColumnCount, fields))
        throw std::runtime_error("cannot create the table: " + kv::text::utf16ToUtf8(message));
    if (source.Kind() == kv::odbc::testing::Driver::Postgres)
        fillOnServer(kv::text::utf16ToUtf8(name), rows);
    else
        fillThroughDriver(source, kv::text::utf16ToUtf8(name), rows);
}

}  // namespace kv::odbc::bench
