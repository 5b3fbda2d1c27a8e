/*
 * Passes the settings page's database requests on to the table tools, so that the page needs no
 * ODBC types. The functions keep no state between calls: the caller hands over the connect string
 * each time, and a changed table name or a message comes back through the references.
 */
#include "Diagnostics/odbc/ppg/PageDatabase.h"

#include "Diagnostics/odbc/TableTools.h"
#include "platform/text/NoCase.h"

#include <array>

namespace kv::odbc::ppg {

bool DataSourceExists(std::u16string_view name)
{
    return TableTools::DataSourceExists(name);
}

std::u16string UpperDbmsNameOf(std::u16string_view connect, int loginTimeoutSeconds)
{
    return kv::text::upperNoCase(TableTools::DbmsNameOf(connect, loginTimeoutSeconds));
}

bool FindTable(std::u16string_view connect, std::u16string& table, std::u16string& message)
{
    return TableTools::FindTable(connect, table, message);
}

bool DropTable(std::u16string_view connect, std::u16string& table, std::u16string& message)
{
    return TableTools::DropTable(connect, table, message);
}

bool CreateMessageTable(std::u16string_view connect, std::u16string& table, std::u16string& message, bool generic)
{
    // DefaultColumnLayout gets only a pointer, so the array's size and the count passed to the
    // tools both come from kMessageColumnCount.
    std::array<OdbcFieldInfo, kMessageColumnCount> layout{};
    DefaultColumnLayout(layout.data());
    return generic ? TableTools::CreateTableGeneric(connect, table, message, kMessageColumnCount, layout.data())
                   : TableTools::CreateTableNative(connect, table, message, kMessageColumnCount, layout.data());
}

}  // namespace kv::odbc::ppg
