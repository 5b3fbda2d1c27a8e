// The calls into ODBC of the dialog tests.
#include "Diagnostics/odbc/OdbcApi.h"
#include "OdbcCalls.h"
#include "OdbcPeers.h"
#include "platform/text/Utf.h"

namespace kv::odbc::dialogs::testing {

bool OpensNarrow(const std::string& connect)
{
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &dbc)))
        return false;
    // A copy, because the ODBC call takes a pointer to non-const characters.
    std::string text = connect;
    // With SQL_DRIVER_NOPROMPT an incomplete connection string fails instead of bringing up a
    // driver's dialog, which would block the test.
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc))
        SQLDisconnect(dbc);
    else
        ADD_FAILURE() << kv::text::utf16ToUtf8(OdbcError(Diagnostics(SQL_HANDLE_DBC, dbc), false).Text());
    // Freed last: the handle must be disconnected first, and the failure text above is read from
    // its diagnostic records.
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_SUCCEEDED(rc);
}

namespace {

// The connection is declared after the source, so it is destroyed first.
void makeTables(kv::odbc::testing::Driver driver, const std::vector<std::u16string>& statements)
{
    kv::odbc::testing::TestSource source(driver);
    Connection connection;
    connection.Open(source.Connect());
    for (const std::u16string& statement : statements)
        connection.ExecuteDirect(statement);
}

}  // namespace

void MakeSqliteTables(const std::vector<std::u16string>& statements)
{
    makeTables(kv::odbc::testing::Driver::Sqlite, statements);
}

void MakePostgresTables(const std::vector<std::u16string>& statements)
{
    makeTables(kv::odbc::testing::Driver::Postgres, statements);
}

void AddSqliteTable(const std::u16string& statement)
{
    Connection connection;
    // Opens the data source by name, without a TestSource, so the tables made earlier stay.
    connection.Open(u"DSN=KvLite;UID=kv;PWD=;");
    connection.ExecuteDirect(statement);
}

}  // namespace kv::odbc::dialogs::testing
