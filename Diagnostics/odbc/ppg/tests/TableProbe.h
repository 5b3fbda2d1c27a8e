// Looks into a test data source beside the page, without ODBC's types in the test's own
// translation units (they do not mix with the COM types of the page).
#pragma once

#include <string>

namespace kv::odbc::ppg::testing {

// Runs one statement on the data source of the tools' connect string; false on failure.
bool Execute(const std::u16string& connect, const std::u16string& sql);
// The column names of `table`, separated by blanks; empty when it has none or is missing.
std::u16string ColumnsOf(const std::u16string& connect, const std::u16string& table);

}  // namespace kv::odbc::ppg::testing
