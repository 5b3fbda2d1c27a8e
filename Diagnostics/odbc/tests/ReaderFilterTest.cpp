// The filter text of a read request as the restriction of the reader's query.
#include "Diagnostics/odbc/ReaderFilter.h"

#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::odbc {
namespace {

std::string u8(std::u16string_view s)
{
    return kv::text::utf16ToUtf8(s);
}

// The parameters as "i:1", "t:text" or "d:YYYY-MM-DD HH:MM:SS", separated by "|".
std::string show(const std::vector<SqlParameter>& parameters)
{
    std::string out;
    for (const auto& p : parameters) {
        // Each kind handled below adds at least its prefix, so out is empty only before the first
        // one.
        if (!out.empty())
            out += "|";
        switch (p.kind) {
        case SqlParameter::Kind::Integer:
            out += "i:" + std::to_string(p.integer);
            break;
        case SqlParameter::Kind::Text:
            out += "t:" + u8(p.text);
            break;
        case SqlParameter::Kind::Timestamp: {
            // The usual text, as in "d:2002-12-01 06:00:00", takes 21 characters and the closing
            // null; snprintf cuts anything that would not fit.
            char text[40];
            const SqlTimestamp& t = p.timestamp;
            std::snprintf(text, sizeof text, "d:%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
            out += text;
            break;
        }
        }
    }
    return out;
}

// Each row is parsed and turned into SQL, and both halves are compared: the condition holds column
// names, operators and question marks, while the values come apart from it in the order of their
// marks. So "severity =1 " gives "Severity = ?" with "i:1". Field names are read in any case, and
// the columns come out in one fixed spelling.
TEST(OdbcReaderFilterTest, EachFormGivesItsRestrictionWithBoundValues)
{
    // Parentheses survive only where precedence needs them: "(a Or b) And c" keeps them, "a Or (b
    // And c)" loses them because AND binds tighter. Dates are month, day and a two-digit year,
    // where 02 is 2002 and 70 is 1970.
    const struct {
        std::u16string text;
        std::string where;
        std::string parameters;
    } rows[] = {
        {u"", "", ""},
        {u"   ", "", ""},
        {u"severity =1 ", "Severity = ?", "i:1"},
        {u"severity  =  1 And Not (location  = 'Line 4') ", "Severity = ? AND NOT (Location = ?)", "i:1|t:Line 4"},
        {u"[UserName] <> 'o''brien' ", "UserID <> ?", "t:o'brien"},
        {u"MSGTEXT = 'Pump' ", "MessageText = ?", "t:Pump"},
        {u"datetime >='12/01/02 06:00:00' Or datetime <#01/01/70 00:00:00# ", "TimeStmp >= ? OR TimeStmp < ?",
         "d:2002-12-01 06:00:00|d:1970-01-01 00:00:00"},
        {u"(severity =1 Or severity =2) And audience <>8 ", "(Severity = ? OR Severity = ?) AND Audience <> ?",
         "i:1|i:2|i:8"},
        {u"userdescription = 'x' Or (provider > 'a' And verbosity <= -3) ",
         "UserFullName = ? OR Provider > ? AND Verbosity <= ?", "t:x|t:a|i:-3"},
        {u"(Not (severity <2) Or severity >=4) And audience =1 ",
         "(NOT (Severity < ?) OR Severity >= ?) AND Audience = ?", "i:2|i:4|i:1"},
        // A value stays one value whatever it holds.
        {u"location = 'a'' Or ''1''=''1' ", "Location = ?", "t:a' Or '1'='1"},
        {u"location = 'x); DROP TABLE MessageLog; --' ", "Location = ?", "t:x); DROP TABLE MessageLog; --"},
        // Patterns: "*" is "%", every other character as written, case kept.
        {u"msgtext LIKE '%pump*' ", "MessageText LIKE ?", "t:%pump%"},
        {u"msgtext LIKE 'Abc*' ", "MessageText LIKE ?", "t:Abc%"},
        {u"severity =1 And msgtext LIKE 'Ärger_*' ", "Severity = ? AND MessageText LIKE ?", "i:1|t:Ärger_%"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.text));
        ReaderFilter filter;
        std::string error;
        // A failed parse ends the whole test here, since the SQL is compared only after a
        // successful Parse.
        ASSERT_TRUE(filter.Parse(row.text, error)) << error;
        const SqlRestriction sql = filter.Sql(SqlDialect::Generic);
        EXPECT_EQ(u8(sql.where), row.where);
        EXPECT_EQ(show(sql.parameters), row.parameters);
    }
}

// The DBMS name picks the dialect, and in these rows only the pattern conditions differ by it. For
// SQLite the pattern is rewritten for GLOB: in "Abc_?[x]*" the "_" becomes "?", the literal "?"
// and "[" become "[?]" and "[[]", and "*" stays, which gives "Abc?[?][[]x]*".
TEST(OdbcReaderFilterTest, PatternsMatchWithCaseOnEachDatabase)
{
    const struct {
        std::u16string text;
        const char16_t* dbms;
        std::string where;
        std::string parameters;
    } rows[] = {
        // No escape character, as in SQLite.
        {u"location LIKE 'a\\*' Or severity =2 ", u"PostgreSQL", "Location LIKE ? ESCAPE '' OR Severity = ?",
         "t:a\\%|i:2"},
        // SQLite's LIKE ignores the case of ASCII letters, its GLOB does not; GLOB's own
        // wildcards in the pattern stand for themselves.
        {u"location LIKE 'a\\*' Or severity =2 ", u"SQLite", "Location GLOB ? OR Severity = ?", "t:a\\*|i:2"},
        {u"msgtext LIKE 'Abc_?[x]*' ", u"SQLite", "MessageText GLOB ?", "t:Abc?[?][[]x]*"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.text) + " on " + u8(row.dbms));
        ReaderFilter filter;
        std::string error;
        ASSERT_TRUE(filter.Parse(row.text, error)) << error;
        const SqlRestriction sql = filter.Sql(DialectOf(row.dbms));
        EXPECT_EQ(u8(sql.where), row.where);
        EXPECT_EQ(show(sql.parameters), row.parameters);
    }
}

TEST(OdbcReaderFilterTest, TextsOutsideTheGrammarAreRefused)
{
    // Some entries miss an accepted text by one point: a leading plus sign, a number beyond 32
    // bits, 30 February, or doubled quotes that make the date text run on to the last quote.
    const std::u16string refused[] = {
        // Keywords are read with the case the viewer writes them in.
        u"severity =1 and audience =2 ",
        u"not (severity =1) ",
        u"msgtext like '%a%' ",
        u"severity =1 AND audience =2 ",
        // Fields of the table only.
        u"computer = 'x' ",
        u"RecordID = 'x' ",
        u"[msg text] = 'x' ",
        // Parentheses must pair up.
        u"(severity =1 ",
        u"severity =1) ",
        u"Not (severity =1 ",
        // A comparison and a value of the field's type.
        u"severity ",
        u"severity IS NULL ",
        u"severity = 'x' ",
        u"severity = '1' ",
        u"severity = 1.5 ",
        u"severity = +1 ",
        u"severity = 99999999999 ",
        u"severity = 1 2 ",
        u"severity LIKE 1 ",
        u"location = x ",
        u"location = 5 ",
        u"location = #12/01/02 06:00:00# ",
        u"location = 'x' extra ",
        u"location = 'unclosed ",
        u"datetime >= '2002-12-01 06:00:00' ",
        u"datetime >= '02/30/02 06:00:00' ",
        u"datetime LIKE '12/01/02 06:00:00' ",
        u"datetime = 5 ",
        u"datetime = '12/01/02 06:00:00'' Or ''1''=''1' ",
    };
    // Only EXPECT checks are used, so one text accepted by mistake does not hide the ones after
    // it.
    for (const auto& text : refused) {
        SCOPED_TRACE(u8(text));
        ReaderFilter filter;
        std::string error;
        EXPECT_FALSE(filter.Parse(text, error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace kv::odbc
