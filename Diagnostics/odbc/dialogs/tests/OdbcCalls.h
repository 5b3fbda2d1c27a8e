// The test's calls into ODBC, in a unit of their own: ODBC's basic types clash with the COM
// ones that the prompt headers bring.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::odbc::dialogs::testing {

// Whether the driver manager opens `connect` through its narrow call (its wide call does
// not look at FILEDSN).
bool OpensNarrow(const std::string& connect);

// The SQLite data source "KvLite", emptied, with the tables that `statements` make.
void MakeSqliteTables(const std::vector<std::u16string>& statements);
// The PostgreSQL data source "KvPg" (its server started when needed), emptied, with the
// tables that `statements` make.
void MakePostgresTables(const std::vector<std::u16string>& statements);
// One statement more on "KvLite", kept as it is.
void AddSqliteTable(const std::u16string& statement);

}  // namespace kv::odbc::dialogs::testing
