// The table tools as the settings page uses them, behind a header without ODBC's types
// (which do not mix with the COM types of the page).
#pragma once

#include <string>
#include <string_view>

namespace kv::odbc::ppg {

bool DataSourceExists(std::u16string_view name);
// The DBMS name, upper-cased; empty when the data source cannot be reached within
// `loginTimeoutSeconds`.
std::u16string UpperDbmsNameOf(std::u16string_view connect, int loginTimeoutSeconds);
// Each as the table tools do: true or false with a message; `table` becomes the name as the
// catalog spells it.
bool FindTable(std::u16string_view connect, std::u16string& table, std::u16string& message);
bool DropTable(std::u16string_view connect, std::u16string& table, std::u16string& message);
// The message table in the default layout, with generic type names or the DBMS's own.
bool CreateMessageTable(std::u16string_view connect, std::u16string& table, std::u16string& message, bool generic);

}  // namespace kv::odbc::ppg
