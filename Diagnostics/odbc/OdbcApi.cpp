/*
 * Wraps ODBC handles in a Connection, which holds one database link, and Statements that run on
 * it; the connections hang off the one handle that Environment makes. Control runs from Open
 * through a catalog call or an execute to Fetch and the column readers. A return code that Check
 * refuses ends in Fail, which gathers the diagnostics into an OdbcError for the caller to
 * classify. A Statement keeps a reference to its Connection, so it must be destroyed before that
 * Connection is closed or destroyed.
 */
#include "Diagnostics/odbc/OdbcApi.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <mutex>

namespace kv::odbc {

namespace {

// SQL_SUCCESS_WITH_INFO counts as success, so a warning or a cut-off text does not throw.
// SQL_NO_DATA does not count; callers that allow it test for it themselves.
bool ok(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Builds the what() text: a record with state 08001 and text "refused" gives "08001 refused; ".
// With no records a fixed sentence stands in, so what() is not left empty.
std::string summary(const std::vector<DiagRecord>& records)
{
    std::string out;
    for (const auto& r : records)
        out += r.state + " " + kv::text::utf16ToUtf8(r.text) + "; ";
    return out.empty() ? std::string("ODBC call failed") : out;
}

// Passes text as a null pointer when empty, as the catalog calls expect.
struct WideArg {
    explicit WideArg(std::u16string_view text) : buffer(ToSqlWide(text)), empty(text.empty()) {}
    // In a catalog call an empty string can ask for objects without a catalog or schema, while a
    // null pointer sets no restriction. The buffer holds at least the closing zero, so the flag
    // decides, not the vector's size.
    SQLWCHAR* get() { return empty ? nullptr : buffer.data(); }
    SQLSMALLINT length() const { return empty ? 0 : SQL_NTS; }
    std::vector<SQLWCHAR> buffer;
    bool empty;
};

// Whether a connection string names a file data source: a FILEDSN keyword outside braces.
bool namesFileDsn(std::u16string_view connect)
{
    // Traced on "DRIVER={a;FILEDSN=b};FileDsn = c": the ';' and '=' inside the braces are skipped,
    // the ';' after '}' starts a new keyword, and "FileDsn " is trimmed and matches without case,
    // so the result is true.
    bool braced = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= connect.size(); ++i) {
        const char16_t c = i < connect.size() ? connect[i] : u';';
        if (c == u'{' || c == u'}')
            braced = c == u'{';
        else if (c == u';' && !braced)
            start = i + 1;
        else if (c == u'=' && !braced && start != std::u16string_view::npos) {
            std::u16string_view keyword = connect.substr(start, i - start);
            while (!keyword.empty() && keyword.front() == u' ')
                keyword.remove_prefix(1);
            while (!keyword.empty() && keyword.back() == u' ')
                keyword.remove_suffix(1);
            if (kv::text::equalsNoCase(keyword, u"FILEDSN"))
                return true;
            start = std::u16string_view::npos;  // the rest up to ';' is the value
        }
    }
    return false;
}

}  // namespace

// Copies exactly the given number of units, so the text needs no closing zero but must have that
// many readable units. The cast rests on the size check in the header.
std::u16string FromSqlWide(const SQLWCHAR* text, std::size_t units)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text), units);
}

// The added zero lets callers pass the buffer with SQL_NTS; a zero inside the text would therefore
// end it early for the driver.
std::vector<SQLWCHAR> ToSqlWide(std::u16string_view text)
{
    std::vector<SQLWCHAR> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

SQLHENV Environment()
{
    // A function-local static is initialised once even when threads race for it. A failure is kept
    // too: the null handle stays for the life of the process and each Connection constructor then
    // throws.
    static SQLHENV env = []() -> SQLHENV {
        SQLHENV h = SQL_NULL_HENV;
        if (!ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            return SQL_NULL_HENV;
        // The version must be set before a connection is allocated from the environment, or the
        // driver manager refuses that allocation.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

// Records count from 1 and are read until the driver has no more, at most 31 of them. A handle
// without records gives an empty vector.
std::vector<DiagRecord> Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle)
{
    std::vector<DiagRecord> out;
    for (SQLSMALLINT i = 1; i < 32; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR text[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, i, state, &native, text, 1024, &length);
        if (!ok(rc))
            break;
        DiagRecord r;
        for (int k = 0; k < 5 && state[k]; ++k)
            r.state += static_cast<char>(state[k]);
        r.native = native;
        // The driver reports the full length even when it cut the text to fit. A message of 1500
        // units arrives as 1023 units and a zero, so the length is capped at 1023 to stay inside
        // the buffer.
        r.text = FromSqlWide(text, static_cast<std::size_t>(std::min<SQLSMALLINT>(length, 1023)));
        out.push_back(std::move(r));
    }
    return out;
}

// The base class is initialised before the members, so summary reads the records before they are
// moved into records_.
OdbcError::OdbcError(std::vector<DiagRecord> records, bool connectionDead)
    : std::runtime_error(summary(records)), records_(std::move(records)), dead_(connectionDead)
{
}

std::u16string OdbcError::Text() const
{
    std::u16string out;
    for (const auto& r : records_) {
        if (!out.empty())
            out += u"\n";
        out += r.text;
    }
    return out;
}

// One matching record is enough. Class 08 covers connection failures, HYT00 and HYT01 timeouts,
// and 40001 a serialization failure; 40P01 and 57P01 are PostgreSQL's codes for a deadlock and a
// shutdown by the administrator.
bool OdbcError::Transient() const
{
    if (dead_)
        return true;
    for (const auto& r : records_) {
        const std::string& s = r.state;
        if (s.rfind("08", 0) == 0 || s == "HYT00" || s == "HYT01" || s == "40001" || s == "40P01" || s == "57P01")
            return true;
    }
    return false;
}

bool OdbcError::IntegrityViolation() const
{
    // SQLite keeps the primary result code in the low byte of an extended one: 2067, a unique
    // constraint, is 8 * 256 + 19, so masking gives 19. The test also asks for state HY000,
    // because another database's native number may end in the same byte by chance.
    constexpr std::int32_t kSqliteConstraint = 19;
    for (const auto& r : records_) {
        if (r.state.rfind("23", 0) == 0)
            return true;
        if ((r.native & 0xFF) == kSqliteConstraint && r.state == "HY000")
            return true;
    }
    return false;
}

// For example SQL_TYPE_DATE (91) becomes SQL_DATE (9). Numbers without a case pass through
// unchanged.
int ToLayoutType(int t)
{
    switch (t) {
    case SQL_TYPE_DATE:
        return SQL_DATE;
    case SQL_TYPE_TIME:
        return SQL_TIME;
    case SQL_TYPE_TIMESTAMP:
        return SQL_TIMESTAMP;
    case SQL_WCHAR:
        return SQL_CHAR;
    case SQL_WVARCHAR:
        return SQL_VARCHAR;
    case SQL_WLONGVARCHAR:
        return SQL_LONGVARCHAR;
    default:
        return t;
    }
}

// Not a full inverse of ToLayoutType: dates and times get their ODBC 3 numbers back, but a wide
// text type that was turned into a narrow one stays narrow.
int ToDriverType(int t)
{
    switch (t) {
    case SQL_DATE:
        return SQL_TYPE_DATE;
    case SQL_TIME:
        return SQL_TYPE_TIME;
    case SQL_TIMESTAMP:
        return SQL_TYPE_TIMESTAMP;
    default:
        return t;
    }
}

// A ';' would end the value and let the rest of the name be read as another keyword: "Plant A"
// passes, "a;UID=b" does not. Empty names and control characters below 0x20 are refused as well;
// spaces inside a name are allowed.
bool IsPlainDataSourceName(std::u16string_view name)
{
    if (name.empty())
        return false;
    for (char16_t c : name) {
        if (c < 0x20 || std::u16string_view(u"[]{}(),;?*=!@").find(c) != std::u16string_view::npos)
            return false;
    }
    return true;
}

Connection::Connection()
{
    const SQLHENV env = Environment();
    if (env == SQL_NULL_HENV || !ok(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc_))) {
        dbc_ = SQL_NULL_HDBC;
        // There is no connection handle to ask for diagnostics, so the record is made by hand. Its
        // state is not one that Transient accepts.
        throw OdbcError({DiagRecord{"HY001", 0, u"Cannot allocate an ODBC connection."}}, false);
    }
}

Connection::~Connection()
{
    // The link must be disconnected first, since ODBC does not free a connection handle that is
    // still connected.
    Close();
    if (dbc_ != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
}

// The dead flag is asked for only on an open link. While Open is failing, open_ is still false, so
// the error carries false and Transient has to judge by the state, such as 08001.
void Connection::Fail(SQLRETURN) const
{
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (open_)
        SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    throw OdbcError(Diagnostics(SQL_HANDLE_DBC, dbc_), dead == SQL_CD_TRUE);
}

void Connection::Open(std::u16string_view connectString, bool readOnly)
{
    // The same handle serves each Open, so an earlier link has to go first. The login timeout and
    // access mode are set before connecting so that they apply to the new link.
    Close();
    // The buffer lock may be held across these calls: bound the wait for a server.
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(loginTimeout_)), 0);
    SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kQueryTimeoutSeconds), 0);
    SQLSetConnectAttr(dbc_, SQL_ATTR_ACCESS_MODE,
                      reinterpret_cast<SQLPOINTER>(readOnly ? SQL_MODE_READ_ONLY : SQL_MODE_READ_WRITE), 0);
    SQLRETURN rc;
    if (namesFileDsn(connectString)) {
        // The driver manager reads file data sources only in its narrow call (the wide one
        // answers that no data source was found).
        std::string text = kv::text::utf16ToUtf8(connectString);
        rc = SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
    } else {
        auto text = ToSqlWide(connectString);
        rc = SQLDriverConnectW(dbc_, nullptr, text.data(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    if (!ok(rc))
        Fail(rc);
    // Set last: a failed Open has thrown by now and leaves the object closed, so Close does
    // nothing and Open can be tried again.
    open_ = true;
}

void Connection::Close()
{
    if (!open_)
        return;
    SQLDisconnect(dbc_);
    open_ = false;
}

// A connection that is not open counts as dead, but a driver that cannot answer the question
// leaves it counted as alive.
bool Connection::Dead() const
{
    if (!open_)
        return true;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!ok(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
        return false;
    return dead == SQL_CD_TRUE;
}

// The buffer has one unit more than the driver is told of: 256 bytes make 129 units, and the last
// stays zero. The text is measured by looking for that zero, not by the reported length.
// bufferBytes must fit a SQLSMALLINT, so at most 32767; a refused request gives an empty text.
std::u16string Connection::InfoText(SQLUSMALLINT type, std::size_t bufferBytes) const
{
    std::vector<SQLWCHAR> buffer(bufferBytes / sizeof(SQLWCHAR) + 1, 0);
    SQLSMALLINT length = 0;
    if (!ok(SQLGetInfoW(dbc_, type, buffer.data(), static_cast<SQLSMALLINT>(bufferBytes), &length)))
        return {};
    std::size_t units = 0;
    while (units + 1 < buffer.size() && buffer[units] != 0)
        ++units;
    return FromSqlWide(buffer.data(), units);
}

// For information types that return a 32-bit value. nullopt means the driver refused the question,
// which differs from a mask of 0.
std::optional<SQLUINTEGER> Connection::InfoMask(SQLUSMALLINT type) const
{
    SQLUINTEGER value = 0;
    if (!ok(SQLGetInfoW(dbc_, type, &value, sizeof value, nullptr)))
        return std::nullopt;
    return value;
}

// Takes the number of a single function. ODBC's "all functions" numbers make the driver fill an
// array, for which this one variable has no room.
bool Connection::Supports(SQLUSMALLINT function) const
{
    SQLUSMALLINT supported = SQL_FALSE;
    return ok(SQLGetFunctions(dbc_, function, &supported)) && supported == SQL_TRUE;
}

void Connection::ExecuteDirect(std::u16string_view sql)
{
    // The statement is freed on return, so rows the command produces are lost; use a Statement of
    // your own to read a result.
    Statement statement(*this);
    statement.ExecuteDirect(sql);
}

Statement::Statement(Connection& connection) : connection_(connection)
{
    const SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, connection.Handle(), &stmt_);
    if (!ok(rc)) {
        stmt_ = SQL_NULL_HSTMT;
        // A failed allocation leaves its diagnostics on the connection, so the connection reports
        // them. The throw leaves the constructor, so the destructor does not run.
        connection.Fail(rc);
    }
    SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(Connection::kQueryTimeoutSeconds), 0);
}

Statement::~Statement()
{
    if (stmt_ != SQL_NULL_HSTMT)
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

// The fallback reads the connection's records before asking for the dead flag, because a further
// ODBC call on a handle replaces its diagnostics.
void Statement::Fail(SQLRETURN) const
{
    auto records = Diagnostics(SQL_HANDLE_STMT, stmt_);
    if (records.empty())
        records = Diagnostics(SQL_HANDLE_DBC, connection_.Handle());
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLGetConnectAttr(connection_.Handle(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    throw OdbcError(std::move(records), dead == SQL_CD_TRUE);
}

// SQL_NO_DATA passes because an ODBC 3 driver returns it for an UPDATE or DELETE that touched no
// row. Fetch must therefore test for it on its own.
void Statement::Check(SQLRETURN rc) const
{
    if (!ok(rc) && rc != SQL_NO_DATA)
        Fail(rc);
}

void Statement::Tables(std::u16string_view c, std::u16string_view s, std::u16string_view t, std::u16string_view types)
{
    WideArg a(c), b(s), d(t), e(types);
    SQLRETURN rc;
    // An asynchronous driver wants the same call repeated until it stops answering
    // SQL_STILL_EXECUTING; the WideArg locals keep the buffers in place meanwhile.
    while ((rc = SQLTablesW(stmt_, a.get(), a.length(), b.get(), b.length(), d.get(), d.length(), e.get(),
                            e.length())) == SQL_STILL_EXECUTING) {
    }
    Check(rc);
}

void Statement::Columns(std::u16string_view c, std::u16string_view s, std::u16string_view t, std::u16string_view col)
{
    WideArg a(c), b(s), d(t), e(col);
    SQLRETURN rc;
    while ((rc = SQLColumnsW(stmt_, a.get(), a.length(), b.get(), b.length(), d.get(), d.length(), e.get(),
                             e.length())) == SQL_STILL_EXECUTING) {
    }
    Check(rc);
}

void Statement::TypeInfo(int driverType)
{
    SQLRETURN rc;
    while ((rc = SQLGetTypeInfoW(stmt_, static_cast<SQLSMALLINT>(driverType))) == SQL_STILL_EXECUTING) {
    }
    Check(rc);
}

void Statement::ExecuteDirect(std::u16string_view sql)
{
    auto text = ToSqlWide(sql);
    Check(SQLExecDirectW(stmt_, text.data(), SQL_NTS));
}

void Statement::Prepare(std::u16string_view sql)
{
    auto text = ToSqlWide(sql);
    Check(SQLPrepareW(stmt_, text.data(), SQL_NTS));
}

void Statement::Execute()
{
    Check(SQLExecute(stmt_));
}

bool Statement::Fetch()
{
    const SQLRETURN rc = SQLFetch(stmt_);
    // Tested before Check, which lets SQL_NO_DATA pass and would make the end of the result look
    // like a row.
    if (rc == SQL_NO_DATA)
        return false;
    Check(rc);
    return true;
}

// Drops the rows still pending but keeps the prepared statement and its parameter bindings, so
// Execute can run again.
void Statement::CloseCursor()
{
    SQLFreeStmt(stmt_, SQL_CLOSE);
}

// Reads a value of unknown length in pieces of up to 511 units. A text of 600 units comes as 511
// with SQL_SUCCESS_WITH_INFO, then as 89 with SQL_SUCCESS, which ends the loop.
std::u16string Statement::Text(SQLUSMALLINT column)
{
    std::u16string out;
    SQLWCHAR buffer[512];
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt_, column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA || indicator == SQL_NULL_DATA)
            break;
        Check(rc);
        const std::size_t capacity = sizeof buffer / sizeof(SQLWCHAR) - 1;
        std::size_t units = capacity;
        // The indicator gives the bytes left before this call, not those copied, so it is used
        // only when the rest fits. Otherwise, or when the total is unknown, the buffer is full up
        // to its closing zero.
        if (indicator != SQL_NO_TOTAL && static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR) < capacity)
            units = static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR);
        out += FromSqlWide(buffer, units);
        if (rc == SQL_SUCCESS)
            break;
    }
    return out;
}

std::int64_t Statement::Integer(SQLUSMALLINT column)
{
    SQLBIGINT value = 0;
    SQLLEN indicator = 0;
    Check(SQLGetData(stmt_, column, SQL_C_SBIGINT, &value, sizeof value, &indicator));
    // A null value and a stored 0 look alike here; IsNull tells them apart.
    return indicator == SQL_NULL_DATA ? 0 : value;
}

std::optional<SQL_TIMESTAMP_STRUCT> Statement::Timestamp(SQLUSMALLINT column)
{
    SQL_TIMESTAMP_STRUCT value{};
    SQLLEN indicator = 0;
    Check(SQLGetData(stmt_, column, SQL_C_TYPE_TIMESTAMP, &value, sizeof value, &indicator));
    if (indicator == SQL_NULL_DATA)
        return std::nullopt;
    return value;
}

// A buffer length of 0 asks only for the indicator. The return code is not looked at, so a failed
// call reads as not null.
bool Statement::IsNull(SQLUSMALLINT column)
{
    char probe;
    SQLLEN indicator = 0;
    SQLGetData(stmt_, column, SQL_C_CHAR, &probe, 0, &indicator);
    return indicator == SQL_NULL_DATA;
}

// The driver keeps the buffer and indicator addresses and reads them at Execute, so new values can
// be put in place between runs without binding again. The decimal digits are given as 0.
void Statement::BindParameter(SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                              SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator)
{
    Check(SQLBindParameter(stmt_, number, SQL_PARAM_INPUT, cType, sqlType, columnSize, 0, buffer, bufferLength,
                           indicator));
}

}  // namespace kv::odbc
