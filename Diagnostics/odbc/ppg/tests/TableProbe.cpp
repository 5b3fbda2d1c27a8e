/*
 * Opens a fresh connection for every call, runs a statement or reads the column catalog, and turns
 * an OdbcError into a plain result, so callers need no ODBC types.
 */
#include "TableProbe.h"

#include "Diagnostics/odbc/TableTools.h"

namespace kv::odbc::ppg::testing {

bool Execute(const std::u16string& connect, const std::u16string& sql)
{
    try {
        Connection connection;
        // Skips a five-character prefix; a shorter string makes substr throw std::out_of_range,
        // which this handler does not catch.
        connection.Open(std::u16string_view(connect).substr(5));
        connection.ExecuteDirect(sql);
        return true;
    } catch (const OdbcError&) {
        return false;
    }
}

std::u16string ColumnsOf(const std::u16string& connect, const std::u16string& table)
{
    std::u16string names;
    try {
        Connection connection;
        connection.Open(std::u16string_view(connect).substr(5));
        ColumnCatalog columns(connection);
        if (!columns.Open({}, {}, table, {}) || columns.IsEmpty())
            return names;
        // An error midway still returns the names gathered so far.
        for (bool row = !columns.IsEof(); row; row = columns.MoveNext())
            names += (names.empty() ? u"" : u" ") + columns.COLUMN_NAME;
    } catch (const OdbcError&) {
    }
    return names;
}

}  // namespace kv::odbc::ppg::testing
