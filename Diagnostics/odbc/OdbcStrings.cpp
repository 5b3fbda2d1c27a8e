/*
 * Looks up one of the adaptor's message texts by number and fills in up to two arguments. The
 * entries live in a table in this file, and OdbcString chooses the way of filling by the
 * placeholder it finds in the text.
 */
#include "Diagnostics/odbc/OdbcStrings.h"

#include "platform/text/FormatMessage.h"
#include "platform/text/StringTable.h"
#include "platform/text/Utf.h"

namespace kv::odbc {

namespace {

// An entry uses either one "%s" or the numbered "%1" and "%2", not both: OdbcString replaces the
// first "%s" and returns without looking at numbered ones.
constexpr kv::text::StringEntry kEntries[] = {
    {kIdsSetupCaption, 1033, "ODBC Database Destination Setup"},
    {kIdsTableExists, 1033,
     "A table with the name %1 already exists.  Do you want the table deleted so the new table can be created?"},
    {kIdsAdaptorName, 1033, "ODBC Database"},
    {kIdsOpenDatabase, 1033, "Failed to open ODBC database."},
    {kIdsOpenTable, 1033, "Failed to open ODBC Table."},
    {kIdsTableNotFound, 1033, "Table '%1' not found."},
    {kIdsNoColumns, 1033, "Failed to validate a table: Number of columns must be greater than 0."},
    {kIdsTableEmpty, 1033, "Cannot validate the table, ODBC table is empty."},
    {kIdsColumnInvalid, 1033, "Column '%1'  is not valid:'%2'."},
    {kIdsNoMoreColumns, 1033, "No more columns found."},
    {kIdsCreateFailed, 1033, "Failed to create table '%1'."},
    {kIdsTableMissing, 1033, "Table '%1' does not exist."},
    {kIdsColumnLength, 1033, "Invalid column length."},
    {kIdsColumnType, 1033, "Invalid column type."},
    {kIdsFileNotLocated, 1033, "The file could not be located."},
    {kIdsControlCorrupt, 1033, "The control file appears to be corrupted."},
    {kIdsNoMemory, 1033, "Insufficient memory to complete operation."},
    {kIdsConnectionLost, 1033, "Connection to ODBC data source <%s> has been lost."},
    {kIdsConnectionRestored, 1033, "Connection to ODBC data source <%s> has been restored."},
    {kIdsBufferStoreFailed, 1033, "Log items cannot be stored in the buffer folder <%1> and are refused: %2"},
    {kIdsBufferStoreRestored, 1033, "Log items are stored in the buffer folder <%1> again."},
    {kIdsRecordRefused, 1033,
     "The database refused record <%1>; it is kept in REJECTED.DAT in the buffer folder until it is sent again "
     "as RESEND.DAT: %2"},
};

const kv::text::StringTable& table()
{
    // Built on the first lookup and shared by later ones.
    static const kv::text::StringTable strings(kEntries);
    return strings;
}

}  // namespace

std::u16string OdbcString(std::uint32_t id, std::u16string_view first, std::u16string_view second)
{
    std::u16string text = table().loadUtf16(id);
    // The result is returned at once, so a percent sign inside the argument is not read as a
    // placeholder: a data source named "A%1" appears as written.
    if (const auto at = text.find(u"%s"); at != std::u16string::npos)
        return text.replace(at, 2, first);
    // Texts without a placeholder skip the formatter, and arguments given for them are ignored.
    if (text.find(u'%') == std::u16string::npos)
        return text;
    return kv::text::formatMessage(text, {first, second});
}

}  // namespace kv::odbc
