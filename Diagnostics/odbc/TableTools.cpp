/*
 * Finds, creates, drops and checks tables through ODBC, working from arrays of column
 * descriptions. The tools open a temporary connection for a connect text beginning with "ODBC;",
 * and the catalog recordsets copy one row at a time into their public members, which the tools
 * compare with a layout or turn into SQL. Table names are matched without regard to case and
 * replaced by the catalog's spelling. Names go into statements unquoted, so they are first tested
 * as plain identifiers. Failures come back as false, with a text in the message argument where
 * there is something to report.
 */
#include "Diagnostics/odbc/TableTools.h"

#include "Diagnostics/odbc/OdbcStrings.h"
#include "platform/text/NoCase.h"

#include <algorithm>
#include <array>
#include <vector>

namespace kv::odbc {

namespace {

std::u16string decimal(long long v)
{
    // The digits and minus sign are plain ASCII, so widening character by character is enough.
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Tests one part of a name, ASCII only: `Log_2` passes, while `2Log`, `Log 2`, accented letters
// and an empty part fail.
bool isIdentifierPart(std::u16string_view part)
{
    if (part.empty())
        return false;
    const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
    if (!letter(part[0]))
        return false;
    return std::all_of(part.begin(), part.end(), [&](char16_t c) { return letter(c) || (c >= u'0' && c <= u'9'); });
}

// Only text and binary types carry their length: SQL_VARCHAR with Length 37 gives `VARCHAR(37)`,
// but SQL_SMALLINT with Length 2 gives plain `SMALLINT`.
std::u16string genericTypeText(const OdbcFieldInfo& f)
{
    const std::u16string n = u"(" + decimal(f.Length) + u")";
    switch (f.SqlType) {
    case SQL_CHAR:
        return u"CHAR" + n;
    case SQL_NUMERIC:
        return u"NUMERIC";
    case SQL_DECIMAL:
        return u"DECIMAL";
    case SQL_INTEGER:
        return u"INTEGER";
    case SQL_SMALLINT:
        return u"SMALLINT";
    case SQL_FLOAT:
        return u"FLOAT";
    case SQL_REAL:
        return u"REAL";
    case SQL_DOUBLE:
        return u"DOUBLE";
    case SQL_DATE:
        return u"DATE";
    case SQL_TIME:
        return u"TIME";
    case SQL_TIMESTAMP:
        return u"DATETIME";
    case SQL_VARCHAR:
        return u"VARCHAR" + n;
    case SQL_LONGVARCHAR:
        return u"LONGVARCHAR" + n;
    case SQL_BINARY:
        return u"BINARY" + n;
    case SQL_VARBINARY:
        return u"VARBINARY" + n;
    case SQL_LONGVARBINARY:
        return u"LONGVARBINARY" + n;
    default:
        // An empty text marks an unknown type; CreateTable then refuses the whole table.
        return {};
    }
}

bool sizedType(int t)
{
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_BINARY || t == SQL_VARBINARY ||
           t == SQL_LONGVARBINARY;
}

// Substitutes in order of preference, as ODBC 2 type numbers: NativeTypeName takes the first one
// the driver lists. For SQL_SMALLINT (5) it tries 4, passes over 5 itself, then goes on with 8, 7,
// 6, 2 and 3.
std::vector<int> relatedTypes(int t)
{
    switch (t) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        return {1, 12, -1};
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        return {2, 3, 4, 5, 8, 7, 6};
    case SQL_INTEGER:
    case SQL_SMALLINT:
        return {4, 5, 8, 7, 6, 2, 3};
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
        return {8, 6, 7, 2, 3, 4, 5};
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
        return {11, 9, 10};
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return {-2, -3, -4};
    case SQL_LONGVARCHAR:
        return {1, 12, -4};
    default:
        return {};
    }
}

// Tells whether a column found in the table can serve a field of another type. The text, numeric
// and date groups accept their own members; binary columns also take long text (-1). The list for
// -1 omits -1 because CheckColumn tests for equal types first.
bool acceptedFor(int columnType, int fieldType)
{
    const auto in = [&](std::initializer_list<int> set) {
        return std::find(set.begin(), set.end(), fieldType) != set.end();
    };
    switch (columnType) {
    case 1:
    case 12:
        return in({1, 12, -1});
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        return in({2, 3, 4, 5, 6, 7, 8});
    case 9:
    case 10:
    case 11:
        return in({9, 10, 11});
    case -2:
    case -3:
    case -4:
        return in({-2, -3, -4, -1});
    case -1:
        return in({1, 12, -4});
    default:
        return false;
    }
}

// An ODBC connect string as the tools take it: "ODBC;" and the driver manager's part.
bool isOdbcConnect(std::u16string_view connect)
{
    return connect.size() >= 5 && kv::text::equalsNoCase(connect.substr(0, 5), u"ODBC;");
}

// A layout of at least one column; otherwise the message says there are none.
bool hasColumns(int fieldCount, const OdbcFieldInfo* fields, std::u16string& message)
{
    if (fieldCount > 0 && fields != nullptr)
        return true;
    message = OdbcString(kIdsNoColumns);
    return false;
}

// The result points into the caller's array, at the first match, and is null when no name fits.
const OdbcFieldInfo* findColumn(int count, const OdbcFieldInfo* fields, std::u16string_view name)
{
    for (int i = 0; i < count; ++i)
        if (kv::text::equalsNoCase(fields[i].Name(), name))
            return &fields[i];
    return nullptr;
}

}  // namespace

void OdbcFieldInfo::SetName(std::u16string_view name)
{
    // A name of 70 characters is cut to 64. The array has one element more and is zeroed first, so
    // a terminator remains and no rest of a longer old name shows.
    const std::size_t n = std::min(name.size(), kNameCapacity);
    std::fill(std::begin(ColumnName), std::end(ColumnName), u'\0');
    std::copy_n(name.begin(), n, ColumnName);
}

bool DefaultColumnLayout(OdbcFieldInfo* fields)
{
    if (fields == nullptr)
        return false;
    struct Column {
        const char16_t* name;
        int type;
        int length;
    };
    // The order is a contract with the table writer: it binds its parameters by these positions,
    // searches by entry 0 and filters and sorts by entry 4. Inserting or moving a column means
    // changing its slot table as well.
    static constexpr std::array<Column, kMessageColumnCount> kLayout = {{
        {u"RecordID", SQL_VARCHAR, 37},
        {u"ParentID", SQL_VARCHAR, 37},
        {u"SequenceNumber", SQL_SMALLINT, 2},
        {u"ChainTime", SQL_TIMESTAMP, 0},
        {u"TimeStmp", SQL_TIMESTAMP, 0},
        {u"MessageText", SQL_VARCHAR, 254},
        {u"Audience", SQL_SMALLINT, 0},
        {u"Severity", SQL_SMALLINT, 0},
        {u"Verbosity", SQL_SMALLINT, 0},
        {u"Location", SQL_VARCHAR, 15},
        {u"Provider", SQL_VARCHAR, 30},
        {u"UserID", SQL_VARCHAR, 38},
        {u"UserFullName", SQL_VARCHAR, 255},
    }};
    for (std::size_t i = 0; i < kLayout.size(); ++i) {
        // Starts from a blank entry, so results of an earlier check, such as ChosenType and
        // FoundLength, do not survive.
        fields[i] = OdbcFieldInfo{};
        fields[i].SetName(kLayout[i].name);
        fields[i].SqlType = kLayout[i].type;
        fields[i].Length = kLayout[i].length;
        // Lets NativeTypeName and CheckColumn settle for a related type where the driver or table
        // lacks the exact one.
        fields[i].Substitutable = 1;
    }
    return true;
}

CursorType ProbeScrollOptions(const Connection& connection)
{
    const auto mask = connection.InfoMask(SQL_SCROLL_OPTIONS);
    if (!mask)
        return CursorType::ForwardOnly;
    // The first matching bit decides, not the most capable cursor: a driver that reports both
    // static and dynamic gets Snapshot.
    if (*mask & SQL_SO_STATIC)
        return CursorType::Snapshot;
    if (*mask & SQL_SO_FORWARD_ONLY)
        return CursorType::ForwardOnly;
    if (*mask & SQL_SO_DYNAMIC)
        return CursorType::Dynamic;
    if (*mask & SQL_SO_KEYSET_DRIVEN)
        return CursorType::Dynaset;
    return CursorType::ForwardOnly;
}

// Only a reference is kept, so the connection must outlive the recordset. The driver is asked for
// its cursor types here, before any Open.
CatalogRecordset::CatalogRecordset(Connection& connection)
    : connection_(connection), defaultCursor_(ProbeScrollOptions(connection))
{
}

template <class Call>
bool CatalogRecordset::OpenWith(SQLUSMALLINT function, Call call)
{
    // Closing first means that a failed reopening cannot leave rows of the previous query behind.
    Close();
    if (!connection_.Supports(function))
        return false;
    try {
        statement_ = std::make_unique<Statement>(connection_);
        call(*statement_);
        // The first row is fetched as part of opening, so callers must use the current row before
        // they call MoveNext. A result without rows still counts as success and shows only in
        // IsEmpty.
        eof_ = !statement_->Fetch();
        // Settled once per opening: after the last row eof_ becomes true, while empty_ stays
        // false.
        empty_ = eof_;
        if (!eof_)
            ReadRow(*statement_);
        return true;
    } catch (const OdbcError&) {
        // Returns to the closed state even when the call worked and only the first fetch or read
        // failed.
        Close();
        return false;
    }
}

bool CatalogRecordset::MoveNext()
{
    // At the end the driver is not asked again, and the row members keep the values of the last
    // row.
    if (eof_ || !statement_)
        return false;
    eof_ = !statement_->Fetch();
    if (!eof_)
        ReadRow(*statement_);
    return !eof_;
}

void CatalogRecordset::Close()
{
    // Ends the statement but leaves the row members alone; only the flags tell that they no longer
    // describe a current row.
    statement_.reset();
    empty_ = eof_ = true;
}

bool TableCatalog::Open(std::u16string_view q, std::u16string_view o, std::u16string_view t, std::u16string_view types)
{
    return OpenWith(SQL_API_SQLTABLES, [&](Statement& s) { s.Tables(q, o, t, types); });
}

// Keep the ascending order of the positions: ODBC lets a driver refuse SQLGetData for a column
// before the last one read.
void TableCatalog::ReadRow(Statement& s)
{
    TABLE_QUALIFIER = Cut(s.Text(1));
    TABLE_OWNER = Cut(s.Text(2));
    TABLE_NAME = Cut(s.Text(3));
    TABLE_TYPE = Cut(s.Text(4));
    REMARKS = Cut(s.Text(5));
}

bool ColumnCatalog::Open(std::u16string_view q, std::u16string_view o, std::u16string_view t, std::u16string_view c)
{
    return OpenWith(SQL_API_SQLCOLUMNS, [&](Statement& s) { s.Columns(q, o, t, c); });
}

void ColumnCatalog::ReadRow(Statement& s)
{
    TABLE_QUALIFIER = Cut(s.Text(1));
    TABLE_OWNER = Cut(s.Text(2));
    TABLE_NAME = Cut(s.Text(3));
    COLUMN_NAME = Cut(s.Text(4));
    // Converted so that CheckColumn can compare it directly with a layout's SqlType.
    DATA_TYPE = ToLayoutType(static_cast<int>(s.Integer(5)));
    TYPE_NAME = Cut(s.Text(6));
    // Position 7 is the column size, counted in characters for text, and position 8 the transfer
    // size in bytes. CheckColumn chooses between them by type.
    PRECISION = static_cast<std::int32_t>(s.Integer(7));
    LENGTH = static_cast<std::int32_t>(s.Integer(8));
    SCALE = static_cast<int>(s.Integer(9));
    RADIX = static_cast<int>(s.Integer(10));
    NULLABLE = static_cast<int>(s.Integer(11));
    REMARKS = Cut(s.Text(12));
}

bool TypeCatalog::Open(int sqlType)
{
    if (!OpenWith(SQL_API_SQLGETTYPEINFO, [&](Statement& s) { s.TypeInfo(ToDriverType(sqlType)); }))
        return false;
    // A Unicode driver lists its text types only under the wide numbers.
    static constexpr std::array<std::pair<int, int>, 3> kWide = {
        {{SQL_CHAR, SQL_WCHAR}, {SQL_VARCHAR, SQL_WVARCHAR}, {SQL_LONGVARCHAR, SQL_WLONGVARCHAR}}};
    // At most one pair matches, and only after an empty answer: a request for SQL_VARCHAR without
    // rows is repeated as SQL_WVARCHAR. The second answer stands even if it is empty too, so
    // callers still have to test IsEmpty.
    for (const auto& [narrow, wide] : kWide) {
        if (IsEmpty() && sqlType == narrow)
            return OpenWith(SQL_API_SQLGETTYPEINFO, [&](Statement& s) { s.TypeInfo(wide); });
    }
    return true;
}

std::u16string TypeCatalog::GetDbmsName() const
{
    // 128 bytes hold at most 63 characters and the terminator.
    return connection_.InfoText(SQL_DBMS_NAME, 128);
}

void TypeCatalog::ReadRow(Statement& s)
{
    TYPE_NAME = Cut(s.Text(1));
    DATA_TYPE = ToLayoutType(static_cast<int>(s.Integer(2)));
    PRECISION = static_cast<std::int32_t>(s.Integer(3));
}

namespace {

// Opens a connection of its own to `connect` and runs `work` on it; false when it cannot be
// opened (the message says why), and on an ODBC error with its text as the message.
template <class Work>
bool withConnection(std::u16string_view connect, bool readOnly, std::u16string& message, Work work)
{
    try {
        // The connection lives only for this call: statements and recordsets that `work` creates
        // on it must be local to `work`, so that they end first.
        Connection connection;
        if (!TableTools::OpenWithMessage(connection, false, readOnly, connect, message))
            return false;
        return work(connection);
    } catch (const OdbcError& e) {
        message = e.Text();
        return false;
    }
}

// Opens the column catalog of `table` on its first row; false, the message saying why, when
// the catalog cannot be read or lists no column.
bool openColumns(ColumnCatalog& columns, std::u16string_view table, std::u16string& message)
{
    // Set in advance as the text for a failed open, and cleared again once a first column is
    // there.
    message = OdbcString(kIdsOpenTable);
    if (!columns.Open({}, {}, table, {}))
        return false;
    if (columns.IsEmpty()) {
        message = OdbcString(kIdsTableEmpty);
        return false;
    }
    message.clear();
    return true;
}

}  // namespace

bool TableTools::IsPlainTableName(std::u16string_view name)
{
    // Splits at the first dot only, so a second one falls into the last part and fails: `dbo.Log`
    // passes, `a.b.c` and `.Log` do not.
    const auto dot = name.find(u'.');
    if (dot == std::u16string_view::npos)
        return isIdentifierPart(name);
    return isIdentifierPart(name.substr(0, dot)) && isIdentifierPart(name.substr(dot + 1));
}

bool TableTools::OpenWithMessage(Connection& connection, bool, bool readOnly, std::u16string_view connect,
                                 std::u16string& message)
{
    // The message stays untouched here. CreateTable and DropTable repeat this test to tell a
    // connect text of another kind from a real failure.
    if (!isOdbcConnect(connect))
        return false;
    try {
        // Cuts the five characters of the prefix: `ODBC;DSN=Log` is opened as `DSN=Log`.
        connection.Open(connect.substr(5), readOnly);
        return true;
    } catch (const OdbcError&) {
        message = OdbcString(kIdsOpenDatabase);
        return false;
    }
}

bool TableTools::FindTable(std::u16string_view connect, std::u16string& table, std::u16string& message)
{
    message.clear();
    return withConnection(connect, false, message,
                          [&](Connection& connection) { return FindTable(connection, table, message); });
}

// `table` goes in and out: on a match it takes the catalog's spelling, otherwise it is unchanged
// and the message says why.
bool TableTools::FindTable(Connection& connection, std::u16string& table, std::u16string& message)
{
    message.clear();
    bool found = false;
    try {
        TableCatalog catalog(connection);
        // Asks for all tables and compares names below instead of passing the name along: in an
        // SQLTables pattern an underscore stands for any character. The type list keeps views out.
        if (!catalog.Open({}, {}, {}, u"'TABLE','SYSTEM TABLE'")) {
            message = OdbcString(kIdsOpenTable);
        } else {
            try {
                for (bool row = !catalog.IsEof(); row; row = catalog.MoveNext()) {
                    if (kv::text::equalsNoCase(catalog.TABLE_NAME, table)) {
                        table = catalog.TABLE_NAME;
                        found = true;
                        break;
                    }
                }
            } catch (const OdbcError& e) {
                message = e.Text();
            }
        }
    } catch (const OdbcError& e) {
        message = e.Text();
        return false;
    }
    // An ODBC error met while reading has already left its own text, which says more than "not
    // found".
    if (!found && message.empty())
        message = OdbcString(kIdsTableNotFound, table);
    return found;
}

// Picks the driver's name for a field's type and records the type behind it in ChosenType. It
// first asks for the exact type, then, for a substitutable field, for the related ones. False with
// the message untouched means that the driver lists nothing suitable; CreateTable then supplies a
// text.
bool TableTools::NativeTypeName(TypeCatalog& types, std::u16string& typeName, std::u16string& message,
                                OdbcFieldInfo& field)
{
    try {
        if (types.Open(field.SqlType) && !types.IsEmpty() &&
            (types.DATA_TYPE == field.SqlType || field.Substitutable)) {
            field.ChosenType = types.DATA_TYPE;
            // The fallback if no row is large enough: the first row's name stays.
            typeName = types.TYPE_NAME;
            for (bool row = true; row; row = types.MoveNext()) {
                // Takes the first row that can hold the length. With Length 37 and rows of
                // precision 20, 50 and 255, the second is chosen; Length 0 takes the first row.
                if (types.PRECISION >= field.Length) {
                    typeName = types.TYPE_NAME;
                    break;
                }
            }
            types.Close();
            return true;
        }
        types.Close();
        if (field.Substitutable) {
            for (int related : relatedTypes(field.SqlType)) {
                if (related == field.SqlType)
                    continue;
                // The first related type with a row wins; unlike above, its precision is not
                // compared with the field's length.
                if (types.Open(related) && !types.IsEmpty()) {
                    field.ChosenType = types.DATA_TYPE;
                    typeName = types.TYPE_NAME;
                    types.Close();
                    return true;
                }
                types.Close();
            }
        }
        return false;
    } catch (const OdbcError& e) {
        message = e.Text();
        types.Close();
        return false;
    }
}

bool TableTools::CreateTableGeneric(std::u16string_view connect, std::u16string& table, std::u16string& message,
                                    int fieldCount, OdbcFieldInfo* fields)
{
    return CreateTable(connect, table, message, fieldCount, fields, TypeTexts::Generic);
}

bool TableTools::CreateTableNative(std::u16string_view connect, std::u16string& table, std::u16string& message,
                                   int fieldCount, OdbcFieldInfo* fields)
{
    return CreateTable(connect, table, message, fieldCount, fields, TypeTexts::Native);
}

// Builds the column list completely before sending anything that changes the database, so a bad
// field leaves no table behind. For a table `Log` with the default layout it sends a CREATE TABLE
// with a UNIQUE clause on RecordID, then a CREATE INDEX named `Log_TimeOrder` over TimeStmp and
// RecordID.
bool TableTools::CreateTable(std::u16string_view connect, std::u16string& table, std::u16string& message,
                             int fieldCount, OdbcFieldInfo* fields, TypeTexts kind)
{
    if (!hasColumns(fieldCount, fields, message))
        return false;
    // Checked before anything reaches the driver, the catalog search included.
    if (!IsPlainTableName(table)) {
        message.clear();
        if (!isOdbcConnect(connect))
            return false;
        message = OdbcString(kIdsCreateFailed, table);
        return false;
    }
    if (FindTable(connect, table, message)) {
        message = OdbcString(kIdsTableExists, table);
        return false;
    }
    // Not finding the table is the wanted outcome here, so the text FindTable left about it is
    // dropped.
    message.clear();
    return withConnection(connect, false, message, [&](Connection& connection) {
        std::u16string columns;
        {
            // The enclosing block ends the type catalog, and its statement with it, before CREATE
            // TABLE runs: some drivers allow only one active statement per connection.
            std::unique_ptr<TypeCatalog> types;
            if (kind == TypeTexts::Native) {
                try {
                    types = std::make_unique<TypeCatalog>(connection);
                } catch (const std::exception&) {
                    message = OdbcString(kIdsCreateFailed, table);
                    return false;
                }
            }
            for (int i = 0; i < fieldCount; ++i) {
                OdbcFieldInfo& f = fields[i];
                std::u16string type;
                if (kind == TypeTexts::Generic) {
                    type = genericTypeText(f);
                } else if (NativeTypeName(*types, type, message, f)) {
                    // Judged by the type actually chosen, not the one asked for: a driver name
                    // `varchar` with Length 37 becomes `varchar(37)`, while a date type stays
                    // bare.
                    if (sizedType(f.ChosenType))
                        type += u"(" + decimal(f.Length) + u")";
                } else {
                    // NativeTypeName may have set a name before an error stopped it; clearing it
                    // makes the test below refuse the column.
                    type.clear();
                }
                // A column without a type cannot be defined: refuse the whole table.
                if (type.empty() || !isIdentifierPart(f.Name())) {
                    // Keeps the driver's error text if NativeTypeName left one.
                    if (message.empty())
                        message = OdbcString(kIdsCreateFailed, table);
                    return false;
                }
                if (!columns.empty())
                    columns += u", ";
                columns += f.Name() + u" " + type;
            }
        }
        // One row per record: a record exported twice never doubles a row.
        const OdbcFieldInfo* id = findColumn(fieldCount, fields, u"RecordID");
        if (id)
            columns += u", UNIQUE (" + id->Name() + u")";
        connection.ExecuteDirect(u"CREATE TABLE " + table + u" ( " + columns + u" )");
        // The readers walk the table in this order from either end, a page at a time.
        if (const OdbcFieldInfo* time = findColumn(fieldCount, fields, u"TimeStmp"); time && id) {
            // The index name is built without the owner: `dbo.Log` gives `Log`. Without a dot,
            // find returns npos, and npos + 1 wraps to 0, so the whole name is taken.
            const std::u16string bare = table.substr(table.find(u'.') + 1);
            connection.ExecuteDirect(u"CREATE INDEX " + bare + u"_TimeOrder ON " + table + u" (" + time->Name() +
                                     u", " + id->Name() + u")");
        }
        return true;
    });
}

bool TableTools::DropTable(std::u16string_view connect, std::u16string& table, std::u16string& message)
{
    message.clear();
    if (!FindTable(connect, table, message)) {
        // With another kind of connect text no search took place, and the message stays empty. For
        // ODBC, a failed search is reported as a missing table too.
        if (isOdbcConnect(connect))
            message = OdbcString(kIdsTableMissing, table);
        return false;
    }
    // The catalog's own spelling may still need quoting; never send one that is not plain.
    if (!IsPlainTableName(table)) {
        message = OdbcString(kIdsTableMissing, table);
        return false;
    }
    return withConnection(connect, false, message, [&](Connection& connection) {
        connection.ExecuteDirect(u"DROP TABLE " + table);
        return true;
    });
}

// Compares one catalog column with one field and writes what it found back into the field. The
// name and FoundLength are set even when the check fails; ChosenType is set only when the type is
// accepted.
bool TableTools::CheckColumn(std::u16string& message, const ColumnCatalog& column, OdbcFieldInfo& field)
{
    field.SetName(column.COLUMN_NAME);
    const int e = field.SqlType;
    const int a = column.DATA_TYPE;
    bool result = true;
    // A SqlType of 0 accepts any column; a different type needs both Substitutable and a place in
    // the accepted group.
    if (e == 0 || e == a || (field.Substitutable && acceptedFor(a, e))) {
        field.ChosenType = a;
        // Chooses the unit in which Length is given. A text column of 127 wide characters may
        // report 254 bytes; measured by LENGTH it would seem to satisfy a field of 254 characters,
        // by PRECISION it does not.
        const bool byPrecision = a == 1 || a == 12 || a == -1 || a == -3 || a == -4;
        const std::int32_t size = byPrecision ? column.PRECISION : column.LENGTH;
        if (field.Length != 0 && size < field.Length) {
            message = OdbcString(kIdsColumnLength);
            result = false;
        }
    } else {
        message = OdbcString(kIdsColumnType);
        field.FoundLength = column.LENGTH;
        return false;
    }
    field.FoundLength = column.LENGTH;
    return result;
}

bool TableTools::ValidateTable(std::u16string_view connect, std::u16string_view table, std::u16string& message,
                               int fieldCount, OdbcFieldInfo* fields)
{
    if (!hasColumns(fieldCount, fields, message))
        return false;
    return withConnection(connect, true, message, [&](Connection& connection) {
        ColumnCatalog columns(connection);
        if (!openColumns(columns, table, message))
            return false;
        // Fields are matched to columns by position, not by name, and CheckColumn overwrites each
        // field's name with the catalog's. Further columns in the table are ignored.
        for (int i = 0; i < fieldCount; ++i) {
            // The catalog already stands on its first row, so field 0 must not move it.
            if (i > 0 && !columns.MoveNext()) {
                message = OdbcString(kIdsColumnInvalid, decimal(i + 1), OdbcString(kIdsNoMoreColumns));
                return false;
            }
            std::u16string reason;
            if (!CheckColumn(reason, columns, fields[i])) {
                // Columns are numbered from 1 in the message: a failure at i = 2 is reported as
                // column 3.
                message = OdbcString(kIdsColumnInvalid, decimal(i + 1), reason);
                return false;
            }
        }
        return true;
    });
}

bool TableTools::ReadTableLayout(std::u16string_view connect, std::u16string_view table, std::u16string& message,
                                 int fieldCount, int& columnCount, OdbcFieldInfo* fields)
{
    columnCount = 0;
    return withConnection(connect, true, message, [&](Connection& connection) {
        ColumnCatalog columns(connection);
        if (!openColumns(columns, table, message))
            return false;
        for (bool row = true; row; row = columns.MoveNext()) {
            // Counting goes on after the array is full: a table of 20 columns read with room for
            // 13 fills 13 entries and reports 20. A null array just counts.
            if (fields != nullptr && columnCount < fieldCount) {
                OdbcFieldInfo& f = fields[columnCount];
                f = OdbcFieldInfo{};
                f.SetName(columns.COLUMN_NAME);
                f.SqlType = f.ChosenType = columns.DATA_TYPE;
                f.Length = f.FoundLength = columns.LENGTH;
            }
            ++columnCount;
        }
        return true;
    });
}

bool TableTools::DataSourceExists(std::u16string_view name)
{
    SQLHENV env = SQL_NULL_HENV;
    if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS)
        return false;
    // ODBC requires the version to be declared before the environment is used for other calls.
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const std::u16string wanted = kv::text::upperNoCase(name);
    bool found = false;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        // Room for 128 characters and a terminator; the scan below stops at 128 at the latest.
        SQLWCHAR source[129] = {}, description[129] = {};
        SQLSMALLINT sourceLength = 0, descriptionLength = 0;
        if (SQLDataSourcesW(env, direction, source, 129, &sourceLength, description, 129, &descriptionLength) !=
            SQL_SUCCESS)
            break;
        direction = SQL_FETCH_NEXT;
        std::size_t units = 0;
        while (units < 128 && source[units] != 0)
            ++units;
        if (kv::text::upperNoCase(FromSqlWide(source, units)) == wanted) {
            found = true;
            // Leaves the loop instead of returning, so that the environment handle is freed below.
            break;
        }
    }
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return found;
}

// Gives an empty name when the source cannot be opened or asked; the reason is not passed on.
std::u16string TableTools::DbmsNameOf(std::u16string_view connect, int loginTimeoutSeconds)
{
    try {
        Connection connection;
        // Must precede the opening, since a login timeout only affects connecting.
        connection.SetLoginTimeout(loginTimeoutSeconds);
        std::u16string message;
        if (!OpenWithMessage(connection, false, false, connect, message))
            return {};
        return TypeCatalog(connection).GetDbmsName();
    } catch (const OdbcError&) {
        return {};
    }
}

// Chooses the connect keyword by the ending, in any case: `log.dsn` gives `FILEDSN`, `Log` gives
// `DSN`.
std::u16string TableTools::DataSourceKind(std::u16string_view name)
{
    return name.size() >= 4 && kv::text::equalsNoCase(name.substr(name.size() - 4), u".DSN") ? u"FILEDSN" : u"DSN";
}

}  // namespace kv::odbc
