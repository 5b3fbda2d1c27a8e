/*
 * Checks the DF1 status table from two sides, the text looked up for a code and the raw rows
 * behind it.
 */
#include "df1/StatusTable.h"

#include <gtest/gtest.h>

#include <set>

using kv::df1::statusText;

TEST(StatusTable, Texts)
{
    struct Row {
        std::int32_t code;
        const char* text;
    };
    // The last three rows expect the fallback text with the code's decimal value filled in, so -2
    // ends in "#-2".
    const Row rows[] = {
        {0, "Operation Successful"},
        {416, "PCCCSTSA0 - No ACK received"},
        {75, "DTL_E_BAD_COMPORT - Invalid COM Port or failed to initilize COM port"},
        {518, "PCCCEXT06 - Illegal Address; address does not exist"},
        {262152, "DTL_ERROR_UNKNOWN - Unexpected communication error #262152"},
        {-2, "DTL_ERROR_UNKNOWN - Unexpected communication error #-2"},
        {9999, "DTL_ERROR_UNKNOWN - Unexpected communication error #9999"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(statusText(row.code), row.text) << row.code;
}

TEST(StatusTable, RowsUniqueAndEndWithFormat)
{
    auto table = kv::df1::statusTable();
    EXPECT_EQ(table.back().code, -2);
    std::set<std::int32_t> codes;
    for (const auto& row : table)
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
}
