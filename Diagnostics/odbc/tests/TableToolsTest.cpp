// The table tools against both drivers: the table of logged messages is created with the
// data source's own type names, found without regard to case, checked and dropped; each tool
// says why its connection or table failed.
#include "Diagnostics/odbc/TableTools.h"
#include "Diagnostics/odbc/OdbcStrings.h"
#include "OdbcPeers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace kv::odbc {
namespace {

using testing::Driver;
using testing::TestSource;

// Gives a fresh copy on each call. The tools write their findings, such as ChosenType and the
// column name, back into the fields, so a used layout is no longer the default one.
std::vector<OdbcFieldInfo> defaultLayout()
{
    std::vector<OdbcFieldInfo> fields(kMessageColumnCount);
    DefaultColumnLayout(fields.data());
    return fields;
}

// Folds only A to Z, which is enough for the names used here.
std::u16string lower(std::u16string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char16_t c) { return c >= u'A' && c <= u'Z' ? c + 32 : c; });
    return s;
}

// Runs each test once per driver. Constructing the TestSource empties that driver's database, so a
// test begins without tables and may reuse names.
class TableToolsTest : public ::testing::TestWithParam<Driver> {
protected:
    TableToolsTest() : source(GetParam()) {}

    // Uses a connection of its own, opened with Connect(); the tools need the string from
    // ToolConnect() instead.
    void execute(const std::u16string& sql)
    {
        Connection c;
        c.Open(source.Connect());
        c.ExecuteDirect(sql);
    }
    // Lists the tables in lower case, because the two sources spell the same name differently. A
    // catalog that cannot be opened gives an empty list, just like a database without tables.
    std::vector<std::u16string> tables()
    {
        Connection c;
        c.Open(source.Connect());
        TableCatalog catalog(c);
        std::vector<std::u16string> names;
        // After Open the catalog already stands on its first row, so the loop tests IsEof() first
        // and calls MoveNext() only for the rows that follow.
        if (catalog.Open({}, {}, {}, u"'TABLE'"))
            for (bool row = !catalog.IsEof(); row; row = catalog.MoveNext())
                names.push_back(lower(catalog.TABLE_NAME));
        return names;
    }

    TestSource source;
};

TEST_P(TableToolsTest, CreateTableNativeUsesTheSourcesTypesAndPassesValidation)
{
    auto fields = defaultLayout();
    std::u16string table = u"MessageLog", message;
    ASSERT_TRUE(TableTools::CreateTableNative(source.ToolConnect(), table, message, kMessageColumnCount, fields.data()))
        << std::string(message.begin(), message.end());
    // The chosen types are the layout's own on both sources.
    const int expected[kMessageColumnCount] = {12, 12, 5, 11, 11, 12, 5, 5, 5, 12, 12, 12, 12};
    // The numbers are ODBC type codes: 12 is VARCHAR, 5 is SMALLINT and 11 is TIMESTAMP.
    for (int i = 0; i < kMessageColumnCount; ++i)
        EXPECT_EQ(fields[static_cast<std::size_t>(i)].ChosenType, expected[i]) << i;

    // Deliberately in another case than the name created; FindTable replaces it with the catalog's
    // spelling, which the calls below use.
    std::u16string found = u"messagelog";
    ASSERT_TRUE(TableTools::FindTable(source.ToolConnect(), found, message));
    // Has more slots than the layout has columns, so a surplus column would show up in count.
    std::vector<OdbcFieldInfo> read(20);
    int count = 0;
    ASSERT_TRUE(TableTools::ReadTableLayout(source.ToolConnect(), found, message, 20, count, read.data()));
    ASSERT_EQ(count, kMessageColumnCount);
    for (int i = 0; i < kMessageColumnCount; ++i) {
        // Compared in lower case because PostgreSQL folds unquoted names.
        EXPECT_EQ(lower(read[static_cast<std::size_t>(i)].Name()), lower(fields[static_cast<std::size_t>(i)].Name()));
        EXPECT_EQ(read[static_cast<std::size_t>(i)].SqlType, expected[i]) << i;
    }
    // A new layout is needed, as CreateTableNative has already written into fields.
    auto check = defaultLayout();
    EXPECT_TRUE(TableTools::ValidateTable(source.ToolConnect(), found, message, kMessageColumnCount, check.data()))
        << std::string(message.begin(), message.end());
    EXPECT_EQ(lower(check[0].Name()), u"recordid");
}

TEST_P(TableToolsTest, FindTableIgnoresCaseAndGivesTheCatalogSpelling)
{
    // The name is not quoted, so SQLite keeps it as written while PostgreSQL stores it in lower
    // case. The expected spelling below depends on this.
    execute(u"CREATE TABLE Plant_Log (RecordID VARCHAR(37))");
    std::u16string table = u"PLANT_LOG", message;
    ASSERT_TRUE(TableTools::FindTable(source.ToolConnect(), table, message))
        << std::string(message.begin(), message.end());
    EXPECT_EQ(table, GetParam() == Driver::Sqlite ? u"Plant_Log" : u"plant_log");
    EXPECT_TRUE(message.empty());

    // On failure the message quotes the name as the caller gave it.
    std::u16string missing = u"Other";
    EXPECT_FALSE(TableTools::FindTable(source.ToolConnect(), missing, message));
    EXPECT_EQ(message, u"Table 'Other' not found.");

    // DropTable takes the catalog's spelling too.
    std::u16string drop = u"plant_LOG";
    ASSERT_TRUE(TableTools::DropTable(source.ToolConnect(), drop, message));
    EXPECT_TRUE(tables().empty());
    // The second drop finds nothing, so it must fail with the message for a missing table instead
    // of passing silently.
    EXPECT_FALSE(TableTools::DropTable(source.ToolConnect(), drop, message));
    EXPECT_EQ(message, OdbcString(kIdsTableMissing, drop));
}

TEST_P(TableToolsTest, UnsafeTableNamesAreRefusedBeforeAnythingIsSent)
{
    // A blank, a quote, a semicolon with a second statement, a leading digit and a name of three
    // parts: each must be refused by both ways of creating a table.
    for (std::u16string name : {u"Message Log", u"Message'Log", u"Log;DROP TABLE x", u"1Log", u"a.b.c"}) {
        for (bool generic : {false, true}) {
            auto fields = defaultLayout();
            // The tool takes the name by reference, so it gets a copy and the expected message is
            // built from the untouched original.
            std::u16string table = name, message;
            const bool created = generic ? TableTools::CreateTableGeneric(source.ToolConnect(), table, message,
                                                                          kMessageColumnCount, fields.data())
                                         : TableTools::CreateTableNative(source.ToolConnect(), table, message,
                                                                         kMessageColumnCount, fields.data());
            EXPECT_FALSE(created);
            EXPECT_EQ(message, OdbcString(kIdsCreateFailed, name));
        }
    }
    // Refused without connecting: a source that does not exist gives the same message.
    auto fields = defaultLayout();
    std::u16string table = u"Bad Name", message;
    // With a valid name this source would give the message about opening the database, as
    // EachToolSaysWhyItsConnectionOrTableFailed shows. The message about creation proves that the
    // name is checked first.
    EXPECT_FALSE(TableTools::CreateTableNative(u"ODBC;DSN={NoSuchSource};", table, message, 13, fields.data()));
    EXPECT_EQ(message, OdbcString(kIdsCreateFailed, u"Bad Name"));
    EXPECT_TRUE(tables().empty());
}

TEST_P(TableToolsTest, CreateRefusesExistingTablesEmptyLayoutsAndStringsWithoutPrefix)
{
    execute(u"CREATE TABLE Existing (RecordID VARCHAR(37))");
    auto fields = defaultLayout();
    std::u16string table = u"EXISTING", message;
    EXPECT_FALSE(TableTools::CreateTableNative(source.ToolConnect(), table, message, 13, fields.data()));
    // The message names the table as the catalog spells it, not as the caller typed it.
    EXPECT_EQ(message, OdbcString(kIdsTableExists, GetParam() == Driver::Sqlite ? u"Existing" : u"existing"));

    table = u"Fresh";
    // A column count of 0 is refused whatever the array holds.
    EXPECT_FALSE(TableTools::CreateTableGeneric(source.ToolConnect(), table, message, 0, fields.data()));
    EXPECT_EQ(message, OdbcString(kIdsNoColumns));
    EXPECT_FALSE(TableTools::ValidateTable(source.ToolConnect(), u"Existing", message, 0, fields.data()));
    EXPECT_EQ(message, OdbcString(kIdsNoColumns));

    // Connect() is the form that a Connection opens. The tools refuse it and clear the message, so
    // "old" must not survive.
    for (const std::u16string& connect : {source.Connect()}) {
        message = u"old";
        EXPECT_FALSE(TableTools::FindTable(connect, table, message));
        EXPECT_TRUE(message.empty());
        EXPECT_FALSE(TableTools::CreateTableNative(connect, table, message, 13, fields.data()));
        EXPECT_TRUE(message.empty());
        EXPECT_FALSE(TableTools::CreateTableGeneric(connect, table, message, 13, fields.data()));
        EXPECT_TRUE(message.empty());
    }
}

// Columns are matched by their place in the table, and messages count them from 1: fields[3] is
// reported as column '4'. Columns beyond the requested count are ignored, so the fourteenth in
// wide_log does no harm.
TEST_P(TableToolsTest, ValidateTableChecksColumnsByPosition)
{
    // The 13 columns and one more, then only 12, then a narrow message column.
    const std::u16string columns =
        u"RecordID VARCHAR(37), ParentID VARCHAR(37), SequenceNumber SMALLINT, ChainTime TIMESTAMP, TimeStmp "
        u"TIMESTAMP, "
        u"MessageText VARCHAR(254), Audience SMALLINT, Severity SMALLINT, Verbosity SMALLINT, Location VARCHAR(15), "
        u"Provider VARCHAR(30), UserID VARCHAR(38)";
    execute(u"CREATE TABLE wide_log (" + columns + u", UserFullName VARCHAR(255), Extra INTEGER)");
    execute(u"CREATE TABLE short_log (" + columns + u")");
    std::u16string narrow = columns;
    // 12 is the length of the text VARCHAR(254), which occurs once, in MessageText, the sixth
    // column.
    narrow.replace(narrow.find(u"VARCHAR(254)"), 12, u"VARCHAR(200)");
    execute(u"CREATE TABLE narrow_log (" + narrow + u", UserFullName VARCHAR(255))");

    std::u16string message;
    auto fields = defaultLayout();
    EXPECT_TRUE(TableTools::ValidateTable(source.ToolConnect(), u"wide_log", message, 13, fields.data()));
    EXPECT_TRUE(message.empty());

    // The layout is renewed before the next check because validation writes the found names and
    // lengths into it.
    fields = defaultLayout();
    EXPECT_FALSE(TableTools::ValidateTable(source.ToolConnect(), u"short_log", message, 13, fields.data()));
    EXPECT_EQ(message, u"Column '13'  is not valid:'No more columns found.'.");

    fields = defaultLayout();
    EXPECT_FALSE(TableTools::ValidateTable(source.ToolConnect(), u"narrow_log", message, 13, fields.data()));
    EXPECT_EQ(message, u"Column '6'  is not valid:'Invalid column length.'.");

    // A type that the column cannot stand in for, and type 0 that accepts any.
    fields = defaultLayout();
    // Column 4 is a TIMESTAMP in the table, which is not accepted where an INTEGER is asked for.
    fields[3].SqlType = SQL_INTEGER;
    EXPECT_FALSE(TableTools::ValidateTable(source.ToolConnect(), u"wide_log", message, 13, fields.data()));
    EXPECT_EQ(message, u"Column '4'  is not valid:'Invalid column type.'.");
    fields = defaultLayout();
    fields[3].SqlType = 0;
    EXPECT_TRUE(TableTools::ValidateTable(source.ToolConnect(), u"wide_log", message, 13, fields.data()));

    EXPECT_FALSE(TableTools::ValidateTable(source.ToolConnect(), u"no_such_log", message, 13, fields.data()));
    // A missing table has no rows in the column catalog, so it gets the same message as a table
    // without columns.
    EXPECT_EQ(message, OdbcString(kIdsTableEmpty));
}

// Each tool opens a connection of its own: one that cannot be opened, or a table whose
// column catalog lists nothing, fails that tool with its message and sends nothing more.
TEST_P(TableToolsTest, EachToolSaysWhyItsConnectionOrTableFailed)
{
    using Tool = std::function<bool(std::u16string_view connect, std::u16string & table, std::u16string & message)>;
    auto fields = defaultLayout();
    int count = -1;
    // These wrappers give the six tools one signature, so that one table of cases can run them
    // all; the additional arguments come from the captured fields and count.
    const Tool find = [](auto connect, auto& table, auto& message) {
        return TableTools::FindTable(connect, table, message);
    };
    const Tool createGeneric = [&](auto connect, auto& table, auto& message) {
        return TableTools::CreateTableGeneric(connect, table, message, kMessageColumnCount, fields.data());
    };
    const Tool createNative = [&](auto connect, auto& table, auto& message) {
        return TableTools::CreateTableNative(connect, table, message, kMessageColumnCount, fields.data());
    };
    const Tool drop = [](auto connect, auto& table, auto& message) {
        return TableTools::DropTable(connect, table, message);
    };
    const Tool validate = [&](auto connect, auto& table, auto& message) {
        return TableTools::ValidateTable(connect, table, message, kMessageColumnCount, fields.data());
    };
    const Tool readLayout = [&](auto connect, auto& table, auto& message) {
        return TableTools::ReadTableLayout(connect, table, message, kMessageColumnCount, count, fields.data());
    };
    const std::u16string unreachable = u"ODBC;DSN={NoSuchSource};";
    const std::u16string reachable = source.ToolConnect();
    const auto open = OdbcString(kIdsOpenDatabase);
    const auto empty = OdbcString(kIdsTableEmpty);
    const struct {
        const char* name;
        // Refers to the wrappers above, which live until the end of the test.
        const Tool& tool;
        std::u16string connect;
        // DropTable differs from the others: a source that it cannot open is reported as a missing
        // table, not as a failed connection.
        std::u16string expected;
    } cases[] = {
        {"find, unreachable", find, unreachable, open},
        {"create generic, unreachable", createGeneric, unreachable, open},
        {"create native, unreachable", createNative, unreachable, open},
        {"drop, unreachable", drop, unreachable, OdbcString(kIdsTableMissing, u"missing_log")},
        {"validate, unreachable", validate, unreachable, open},
        {"read layout, unreachable", readLayout, unreachable, open},
        {"validate, missing table", validate, reachable, empty},
        {"read layout, missing table", readLayout, reachable, empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, as the tools may change both; "old" shows that the message is
        // replaced.
        std::u16string table = u"missing_log", message = u"old";
        count = -1;
        EXPECT_FALSE(c.tool(c.connect, table, message));
        EXPECT_EQ(message, c.expected);
    }
    // This is the result of the last case, reading the layout of a missing table: count was reset
    // to -1 before it, so 0 was written by the tool. Another case placed after it would break this
    // check.
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(tables().empty());
}

TEST_P(TableToolsTest, DataSourceNamesAndDbmsNames)
{
    // The sources are configured as KvLite and KvPg, so these lookups also show that case is
    // ignored.
    EXPECT_TRUE(TableTools::DataSourceExists(u"kvlite"));
    EXPECT_TRUE(TableTools::DataSourceExists(u"KVPG"));
    EXPECT_FALSE(TableTools::DataSourceExists(u"KvTest"));
    EXPECT_FALSE(TableTools::DbmsNameOf(source.ToolConnect()).empty());
    EXPECT_TRUE(TableTools::DbmsNameOf(u"ODBC;DSN={NoSuchSource};").empty());
    // A path to a .dsn file is a FILEDSN; a name that merely contains the letters DSN is not.
    EXPECT_EQ(TableTools::DataSourceKind(u"/srv/plant.dsn"), u"FILEDSN");
    EXPECT_EQ(TableTools::DataSourceKind(u"PlantDSN"), u"DSN");
}

// The driver's name becomes the suffix of the test name, so a failure shows which source it
// belongs to.
INSTANTIATE_TEST_SUITE_P(BothDrivers, TableToolsTest, ::testing::Values(Driver::Sqlite, Driver::Postgres),
                         [](const auto& info) { return testing::DriverName(info.param); });

// CheckColumn's rules on a column row, without a data source.
TEST(CheckColumnTest, TypeSubstitutionAndLength)
{
    struct Case {
        int fieldType;
        int substitutable;
        int columnType;
        int precision;
        int length;
        bool accepted;
        const char16_t* message;
    };
    // Type 0 accepts any column. With Substitutable set, a DATE may stand in for a TIMESTAMP and a
    // DOUBLE for a SMALLINT, but an INTEGER still may not for a VARCHAR.
    const Case cases[] = {
        {0, 0, SQL_INTEGER, 10, 4, true, u""},
        {SQL_TIMESTAMP, 1, SQL_DATE, 10, 6, true, u""},
        {SQL_TIMESTAMP, 0, SQL_DATE, 10, 6, false, u"Invalid column type."},
        {SQL_VARCHAR, 1, SQL_VARCHAR, 200, 200, false, u"Invalid column length."},
        {SQL_VARCHAR, 1, SQL_INTEGER, 10, 4, false, u"Invalid column type."},
        {SQL_SMALLINT, 1, SQL_DOUBLE, 15, 8, true, u""},
    };
    for (const Case& c : cases) {
        OdbcFieldInfo field;
        field.SqlType = c.fieldType;
        field.Substitutable = c.substitutable;
        // Only text fields ask for a length: a VARCHAR column of 200 fails against 254 although
        // its type matches.
        field.Length = c.fieldType == SQL_VARCHAR ? 254 : 0;
        struct Row : ColumnCatalog {
            using ColumnCatalog::ColumnCatalog;
        };
        // The catalog needs a connection to be constructed, but its row is filled by hand below,
        // so nothing is opened.
        Connection unopened;
        ColumnCatalog row(unopened);
        row.COLUMN_NAME = u"Col";
        row.DATA_TYPE = c.columnType;
        row.PRECISION = c.precision;
        row.LENGTH = c.length;
        std::u16string message;
        EXPECT_EQ(TableTools::CheckColumn(message, row, field), c.accepted) << c.fieldType << " " << c.columnType;
        EXPECT_EQ(message, c.message);
        // Length and name are stored for refused columns too. The length comes from LENGTH, not
        // PRECISION: the DATE rows expect 6, not 10.
        EXPECT_EQ(field.FoundLength, c.length);
        EXPECT_EQ(field.Name(), u"Col");
    }
}

}  // namespace
}  // namespace kv::odbc
