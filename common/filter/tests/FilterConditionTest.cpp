/*
 * Runs the reader, the writer and the clause parser over tables of texts and expected results. The
 * first test turns each condition into one line of text, compares the lists, and then compares the
 * text written back. The second takes single clauses apart, first for operator and value, then for
 * how the value ends.
 */
#include "common/filter/FilterCondition.h"

#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::filter {
namespace {

// UTF-8 lets the test framework print the texts readably when a comparison fails.
std::string u8(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

// One raw condition as "connector|negated|open|close|field|clause".
std::string show(const FilterCondition& c)
{
    return std::to_string(c.connector) + "|" + std::to_string(c.negated) + "|" + std::to_string(c.openParens)
        + "|" + std::to_string(c.closeParens) + "|" + u8(c.fieldName) + "|" + u8(c.clause);
}

// The reading rules, one row per text; `written` is the text written back.
TEST(FilterConditionTest, ReadingRules)
{
    // The written text can differ from the one read: the spaces between field and clause become
    // one, brackets around a field name go, and a connector with no term after it is dropped, so
    // "a =1 And " comes back as "a =1 ". A lower-case "and" stays in the clause, an unclosed quote
    // takes in the rest of the text, and an "And" at the very start is read as a field name.
    const struct {
        std::u16string text;
        std::vector<std::string> conditions;
        std::u16string written;
    } rows[] = {
        {u"", {}, u""},
        {u"severity =1 ", {"0|0|0|0|severity|=1"}, u"severity =1 "},
        {u"severity  =  1 And Not (location  = 'Line 4') ",
         {"0|0|0|0|severity|=  1", "0|1|0|0|location|= 'Line 4'"},
         u"severity =  1 And Not (location = 'Line 4') "},
        {u"a =1 Or datetime >='12/01/02 06:00:00' ",
         {"0|0|0|0|a|=1", "1|0|0|0|datetime|>='12/01/02 06:00:00'"}, u"a =1 Or datetime >='12/01/02 06:00:00' "},
        {u"location  = 'a And b' ", {"0|0|0|0|location|= 'a And b'"}, u"location = 'a And b' "},
        {u"severity =1 and audience =2 ", {"0|0|0|0|severity|=1 and audience =2"}, u"severity =1 and audience =2 "},
        {u"msgtext  = 'it''s' ", {"0|0|0|0|msgtext|= 'it''s'"}, u"msgtext = 'it''s' "},
        {u"(Not (severity  =  4)) ", {"0|1|1|1|severity|=  4"}, u"(Not (severity =  4)) "},
        {u"((a =1) Or b =2) ", {"0|0|2|1|a|=1", "1|0|0|1|b|=2"}, u"((a =1) Or b =2) "},
        {u"((a =1) Or (b =2)) And c =3 ", {"0|0|2|1|a|=1", "1|0|1|2|b|=2", "0|0|0|0|c|=3"},
         u"((a =1) Or (b =2)) And c =3 "},
        {u"[my field] = 'x' ", {"0|0|0|0|my field|= 'x'"}, u"my field = 'x' "},
        {u"  And x =1 ", {"0|0|0|0|And|x =1"}, u"And x =1 "},
        {u"d >=#01/02/03# Or e <> 'q' ", {"0|0|0|0|d|>=#01/02/03#", "1|0|0|0|e|<> 'q'"}, u"d >=#01/02/03# Or e <> 'q' "},
        {u"x = 'open quote And y =1", {"0|0|0|0|x|= 'open quote And y =1"}, u"x = 'open quote And y =1 "},
        {u"a =1 And ", {"0|0|0|0|a|=1"}, u"a =1 "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.text));
        const auto conditions = readFilterText(row.text);
        std::vector<std::string> shown;
        for (const auto& c : conditions)
            shown.push_back(show(c));
        // Comparing whole lists shows a missing or extra condition as well as a wrong field.
        EXPECT_EQ(shown, row.conditions);
        EXPECT_EQ(u8(writeFilterText(conditions)), u8(row.written));
    }
}

// Every clause form the Filter page writes, taken apart into operator and value.
TEST(FilterConditionTest, ClauseForms)
{
    // Rows come with and without a space before the operator. Two-character operators have to be
    // taken whole: " <= 5" is LessEqual with "5", not Less with "= 5". A value between "#"
    // characters counts as quoted too.
    const struct {
        std::u16string clause;
        Op op;
        std::u16string value;
        bool quoted;
    } rows[] = {
        {u" = 'Line 4'", Op::Equal, u"Line 4", true},
        {u" LIKE '%pump%'", Op::Like, u"%pump%", true},
        {u" <> 'x'", Op::NotEqual, u"x", true},
        {u" < 5", Op::Less, u"5", false},
        {u" <= 5", Op::LessEqual, u"5", false},
        {u" >= -3", Op::GreaterEqual, u"-3", false},
        {u" > 5", Op::Greater, u"5", false},
        {u" = 'true'", Op::Equal, u"true", true},
        {u" =  7", Op::Equal, u"7", false},
        {u" <>  7", Op::NotEqual, u"7", false},
        {u"=4", Op::Equal, u"4", false},
        {u">='12/01/02 06:00:00'", Op::GreaterEqual, u"12/01/02 06:00:00", true},
        {u"<#12/01/02#", Op::Less, u"12/01/02", true},
        {u" = 'it''s'", Op::Equal, u"it's", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.clause));
        Clause c;
        // A failed assertion leaves the test at once, since the fields of c would mean nothing.
        ASSERT_TRUE(parseClause(row.clause, c));
        EXPECT_EQ(c.op, row.op);
        EXPECT_EQ(u8(c.value), u8(row.value));
        EXPECT_EQ(c.quoted, row.quoted);
    }
    // Whether the value ends the clause: a reader that turns clauses into queries refuses
    // what a lenient reading would drop.
    const struct {
        // Only a quoted value can be incomplete: "=1 and audience =2" has no quotes and counts as
        // complete. In "= ''''" the outer quotes enclose one doubled quote, so the value is
        // closed. A space after the closing quote does no harm, other text does.
        std::u16string clause;
        bool hashed;
        bool complete;
    } ends[] = {
        {u"= 'a' ", false, true},
        {u"= 'a' and x = 'b'", false, false},
        {u"= 'unclosed", false, false},
        {u"= 'it''s'", false, true},
        {u"= ''''", false, true},
        {u"< #12/01/02 06:00:00#", true, true},
        {u"< #12/01/02 06:00:00# x", true, false},
        {u"=1 and audience =2", false, true},
    };
    for (const auto& row : ends) {
        SCOPED_TRACE(u8(row.clause));
        // A new Clause for each row keeps flags of the previous row out of the checks.
        Clause c;
        ASSERT_TRUE(parseClause(row.clause, c));
        EXPECT_EQ(c.hashed, row.hashed);
        EXPECT_EQ(c.complete, row.complete);
    }
    Clause c;
    // Neither text starts with an operator, so there is nothing to take apart.
    EXPECT_FALSE(parseClause(u"IS NULL", c));
    EXPECT_FALSE(parseClause(u"", c));
}

}  // namespace
}  // namespace kv::filter
