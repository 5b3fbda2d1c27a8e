// The calls into ODBC of the dialog tests.
#include "Diagnostics/odbc/OdbcApi.h"
#include "OdbcCalls.h"
#include "OdbcPeers.h"
#include "platform/text/Utf.h"

namespace kv::odbc::dialogs::testing {

bool Opens(const std::string& connect)
{
    try {
        Connection connection;
        connection.Open(kv::text::utf8ToUtf16(connect));
        return true;
    } catch (const OdbcError& e) {
        ADD_FAILURE() << kv::text::utf16ToUtf8(e.Text());
        return false;
    }
}

namespace {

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
    connection.Open(u"DSN=KvLite;UID=kv;PWD=;");
    connection.ExecuteDirect(statement);
}

}  // namespace kv::odbc::dialogs::testing
