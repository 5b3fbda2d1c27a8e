// A thin RAII layer over unixODBC: one environment per process (ODBC 3), connections and
// statements that free their handles, and errors that carry every diagnostic record. Text
// crosses the driver manager as 16-bit SQLWCHAR.
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "wide ODBC calls need 16-bit SQLWCHAR");

struct DiagRecord {
    std::string state;  // five characters
    std::int32_t native = 0;
    std::u16string text;
};

class OdbcError : public std::runtime_error {
public:
    OdbcError(std::vector<DiagRecord> records, bool connectionDead);
    const std::vector<DiagRecord>& Records() const { return records_; }
    std::string State() const { return records_.empty() ? std::string() : records_.front().state; }
    // The driver's texts, one record a line.
    std::u16string Text() const;
    // The connection is gone or the server cannot serve now: the same row may succeed later.
    bool Transient() const;
    // A unique key or other integrity rule refused the row.
    bool IntegrityViolation() const;

private:
    std::vector<DiagRecord> records_;
    bool dead_;
};

// The SQL type numbers that the adaptor's layouts use (ODBC 2) for a number that an ODBC 3
// driver reports: dates and times get their old numbers, wide text types their narrow ones.
int ToLayoutType(int odbcType);
// The number to ask an ODBC 3 driver for, for a layout's type.
int ToDriverType(int layoutType);

// A connect-string keyword value is safe to pass on when it holds none of ODBC's reserved
// characters.
bool IsPlainDataSourceName(std::u16string_view name);

class Connection {
public:
    static constexpr int kLoginTimeoutSeconds = 15;
    static constexpr int kQueryTimeoutSeconds = 30;

    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Throws OdbcError. Never prompts.
    void Open(std::u16string_view connectString, bool readOnly = false);
    // How long the next Open waits for the server to accept the login.
    void SetLoginTimeout(int seconds) { loginTimeout_ = seconds; }
    void Close();
    bool IsOpen() const { return open_; }
    // Asks the driver (no round trip) whether the link is known to be lost.
    bool Dead() const;

    std::u16string InfoText(SQLUSMALLINT type, std::size_t bufferBytes = 256) const;
    std::optional<SQLUINTEGER> InfoMask(SQLUSMALLINT type) const;
    bool Supports(SQLUSMALLINT function) const;
    void ExecuteDirect(std::u16string_view sql);

    SQLHDBC Handle() const { return dbc_; }
    [[noreturn]] void Fail(SQLRETURN rc) const;

private:
    SQLHDBC dbc_ = SQL_NULL_HDBC;
    bool open_ = false;
    int loginTimeout_ = kLoginTimeoutSeconds;
};

class Statement {
public:
    explicit Statement(Connection& connection);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Catalog calls; an empty text goes as a null pointer. Throw OdbcError.
    void Tables(std::u16string_view catalog, std::u16string_view schema, std::u16string_view table,
                std::u16string_view types);
    void Columns(std::u16string_view catalog, std::u16string_view schema, std::u16string_view table,
                 std::u16string_view column);
    void TypeInfo(int driverType);
    void ExecuteDirect(std::u16string_view sql);
    void Prepare(std::u16string_view sql);
    void Execute();
    // False at the end of the result.
    bool Fetch();
    void CloseCursor();

    // Columns from 1; a null value gives an empty text or 0.
    std::u16string Text(SQLUSMALLINT column);
    std::int64_t Integer(SQLUSMALLINT column);
    // nullopt for a null value.
    std::optional<SQL_TIMESTAMP_STRUCT> Timestamp(SQLUSMALLINT column);
    bool IsNull(SQLUSMALLINT column);

    // Parameters from 1; the buffers must outlive every Execute.
    void BindParameter(SQLUSMALLINT number, SQLSMALLINT cType, SQLSMALLINT sqlType, SQLULEN columnSize,
                       SQLPOINTER buffer, SQLLEN bufferLength, SQLLEN* indicator);

    SQLHSTMT Handle() const { return stmt_; }
    [[noreturn]] void Fail(SQLRETURN rc) const;

private:
    void Check(SQLRETURN rc) const;
    Connection& connection_;
    SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

std::u16string FromSqlWide(const SQLWCHAR* text, std::size_t units);
std::vector<SQLWCHAR> ToSqlWide(std::u16string_view text);

// The process's ODBC 3 environment, made on first use.
SQLHENV Environment();
// Every diagnostic record of a handle.
std::vector<DiagRecord> Diagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

}  // namespace kv::odbc
