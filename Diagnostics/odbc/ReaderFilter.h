// The filter text of a read request as the restriction of the reader's query. The text is
// read by the shared filter grammar (keywords with their case as the viewer writes them:
// "And", "Or", "Not (", "LIKE"); each comparison names a field of the message table and a
// value of the field's type, which goes to the database as a bound parameter, never as
// statement text. Anything else refuses the whole filter.
//
// Pattern matches (LIKE, "*" read as "%") keep the pattern as the caller wrote it and match
// with case, as "=" does, on PostgreSQL and SQLite (other databases match as their LIKE
// does); "_" and "%" are the wildcards and no character escapes them.
#pragma once

#include "common/filter/FilterTree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::odbc {

// How the restriction is spelled for the database behind the connection.
enum class SqlDialect { Generic, SQLite, PostgreSQL };
SqlDialect DialectOf(std::u16string_view dbmsName);

// A moment as the database stores it: calendar parts and billionths of a second.
struct SqlTimestamp {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t fraction = 0;
};

struct SqlParameter {
    enum class Kind { Integer, Text, Timestamp };
    Kind kind = Kind::Integer;
    std::int32_t integer = 0;
    std::u16string text;
    SqlTimestamp timestamp;
};

struct SqlRestriction {
    std::u16string where;  // "?" for each parameter, in order; empty: no restriction
    std::vector<SqlParameter> parameters;
};

class ReaderFilter {
public:
    // False with a reason when the text does not follow the grammar, names a field the
    // table does not have, or gives a value that does not fit its field.
    bool Parse(std::u16string_view text, std::string& error);
    SqlRestriction Sql(SqlDialect dialect) const;

    // The column of a filter field name (compared without case); empty when none.
    static std::u16string_view ColumnOf(std::u16string_view field);

private:
    struct Comparison {
        std::u16string_view column;
        kv::filter::Op op = kv::filter::Op::Equal;
        SqlParameter value;
    };

    void Render(const kv::filter::FilterNode& node, SqlDialect dialect, SqlRestriction& out) const;

    kv::filter::FilterTree tree_;
    std::vector<Comparison> comparisons_;  // one per condition of the tree
};

}  // namespace kv::odbc
