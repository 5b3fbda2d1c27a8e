// The table of logged messages: its 13-column layout, the catalog recordsets that read a
// data source's tables, columns and types, and the tools that find, create, drop and check
// the table. The tools keep no state: each opens a connection of its own and closes it.
#pragma once

#include "Diagnostics/odbc/OdbcApi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kv::odbc {

struct OdbcFieldInfo {
    static constexpr std::size_t kNameCapacity = 64;
    char16_t ColumnName[kNameCapacity + 1] = {};
    std::int32_t SqlType = 0;      // ODBC 2 numbering; 0 in a layout under test: any type
    std::int32_t ChosenType = 0;   // the type used or found
    std::int32_t Length = 0;       // characters for text, bytes otherwise; 0 = any
    std::int32_t FoundLength = 0;  // transfer length in bytes as the catalog reports it
    std::int32_t Substitutable = 0;

    std::u16string Name() const { return ColumnName; }
    void SetName(std::u16string_view name);
};

inline constexpr int kMessageColumnCount = 13;

// Fills fields[0..12]; false for a null array.
bool DefaultColumnLayout(OdbcFieldInfo* fields);

enum class CursorType { ForwardOnly, Snapshot, Dynamic, Dynaset };

// The driver's preferred cursor type from SQL_SCROLL_OPTIONS (static, forward-only,
// dynamic, keyset-driven in that order); forward-only when the question fails.
CursorType ProbeScrollOptions(const Connection& connection);

// A read-only recordset over one catalog function: rows are read forward one at a time and
// the result columns are taken by position (ODBC 3 renamed some of them).
class CatalogRecordset {
public:
    explicit CatalogRecordset(Connection& connection);
    virtual ~CatalogRecordset() = default;
    CursorType DefaultCursor() const { return defaultCursor_; }
    // False at the end; throws OdbcError.
    bool MoveNext();
    bool IsEmpty() const { return empty_; }
    bool IsEof() const { return eof_; }
    void Close();

protected:
    // Asks whether the driver has the function, runs `call` and reads the first row; false
    // (and closed) on any failure.
    template <class Call>
    bool OpenWith(SQLUSMALLINT function, Call call);
    virtual void ReadRow(Statement& statement) = 0;
    std::u16string Cut(std::u16string text) const { return text.size() > 255 ? text.substr(0, 255) : text; }

    Connection& connection_;
    std::unique_ptr<Statement> statement_;
    CursorType defaultCursor_;
    bool empty_ = true;
    bool eof_ = true;
};

class TableCatalog : public CatalogRecordset {
public:
    using CatalogRecordset::CatalogRecordset;
    bool Open(std::u16string_view qualifier, std::u16string_view owner, std::u16string_view table,
              std::u16string_view types);
    std::u16string TABLE_QUALIFIER, TABLE_OWNER, TABLE_NAME, TABLE_TYPE, REMARKS;

private:
    void ReadRow(Statement& s) override;
};

class ColumnCatalog : public CatalogRecordset {
public:
    using CatalogRecordset::CatalogRecordset;
    bool Open(std::u16string_view qualifier, std::u16string_view owner, std::u16string_view table,
              std::u16string_view column);
    std::u16string TABLE_QUALIFIER, TABLE_OWNER, TABLE_NAME, COLUMN_NAME;
    int DATA_TYPE = 0;  // ODBC 2 numbering
    std::u16string TYPE_NAME;
    std::int32_t PRECISION = 0, LENGTH = 0;
    int SCALE = 0, RADIX = 0, NULLABLE = 0;
    std::u16string REMARKS;

private:
    void ReadRow(Statement& s) override;
};

class TypeCatalog : public CatalogRecordset {
public:
    using CatalogRecordset::CatalogRecordset;
    // `sqlType` in ODBC 2 numbering.
    bool Open(int sqlType);
    std::u16string GetDbmsName() const;
    std::u16string TYPE_NAME;
    int DATA_TYPE = 0;  // ODBC 2 numbering
    std::int32_t PRECISION = 0;

private:
    void ReadRow(Statement& s) override;
};

class TableTools {
public:
    static bool OpenWithMessage(Connection& connection, bool exclusive, bool readOnly, std::u16string_view connect,
                                std::u16string& message);
    static bool FindTable(std::u16string_view connect, std::u16string& table, std::u16string& message);
    // The same on a connection that is open already.
    static bool FindTable(Connection& connection, std::u16string& table, std::u16string& message);
    static bool CreateTableGeneric(std::u16string_view connect, std::u16string& table, std::u16string& message,
                                   int fieldCount, OdbcFieldInfo* fields);
    static bool CreateTableNative(std::u16string_view connect, std::u16string& table, std::u16string& message,
                                  int fieldCount, OdbcFieldInfo* fields);
    static bool NativeTypeName(TypeCatalog& types, std::u16string& typeName, std::u16string& message,
                               OdbcFieldInfo& field);
    static bool DropTable(std::u16string_view connect, std::u16string& table, std::u16string& message);
    static bool ValidateTable(std::u16string_view connect, std::u16string_view table, std::u16string& message,
                              int fieldCount, OdbcFieldInfo* fields);
    static bool CheckColumn(std::u16string& message, const ColumnCatalog& column, OdbcFieldInfo& field);
    static bool ReadTableLayout(std::u16string_view connect, std::u16string_view table, std::u16string& message,
                                int fieldCount, int& columnCount, OdbcFieldInfo* fields);
    static bool DataSourceExists(std::u16string_view name);
    static std::u16string DbmsNameOf(std::u16string_view connect,
                                     int loginTimeoutSeconds = Connection::kLoginTimeoutSeconds);
    static std::u16string DataSourceKind(std::u16string_view name);

    // A plain SQL identifier, optionally owner-qualified: letters, digits, underscores,
    // not starting with a digit.
    static bool IsPlainTableName(std::u16string_view name);

private:
    enum class TypeTexts { Generic, Native };
    static bool CreateTable(std::u16string_view connect, std::u16string& table, std::u16string& message, int fieldCount,
                            OdbcFieldInfo* fields, TypeTexts kind);
};

}  // namespace kv::odbc
