// The tables of the reader benchmark, kept apart from the COM headers, whose integer types
// clash with the ODBC ones.
#pragma once

#include "OdbcPeers.h"

#include <string>

namespace kv::odbc::bench {

// Creates the message table `table` as the adaptor does and fills it with `rows` rows, one
// a second, RecordID "BENCH-<n>" and message text "<n>". Throws on failure.
void FillTable(const kv::odbc::testing::TestSource& source, const std::u16string& table, int rows);

}  // namespace kv::odbc::bench
