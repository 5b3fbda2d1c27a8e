/*
 * Checks how one filter line turns its field name, clause, connector, negation and parentheses
 * into the filter text that is stored and the text that is displayed. Both texts fill the same
 * pattern from FormatPrefix: the filter text takes the field name and raw clause, the display text
 * the display name and a clause converted by the field's type. The caller says which line is
 * first, because that one drops its connector. A shared corpus proves that joined lines give whole
 * filters and that these survive parsing.
 */
#include "Diagnostics/viewer/filter/FilterCondition.h"

#include "Diagnostics/viewer/filter/tests/LocalZone.h"
#include "common/filter/FilterTree.h"
#include "common/filter/tests/FilterCorpus.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer {
namespace {

std::string u8(std::u16string_view s) { return kv::text::utf16ToUtf8(s); }

const DisplayNameTable kNames = {
    {u"severity", u"Severity"}, {u"audience", u"Audience"}, {u"location", u"Location"},
    {u"datetime", u"Date/Time"}, {u"acked", u"Acknowledged"}, {u"verbosity", u"Verbosity"},
};

// The blanks around the equals signs and after the closing tag check that the schema reader
// tolerates them.
constexpr std::u16string_view kSeverityMap =
    u"<EnumMap><element value = \"1\"><Text>Error</Text></element><element value = \"2\"><Text>Warning</Text>"
    u"</element><element value = \"4\"><Text>Information</Text></element><element value = \"8\"><Text>Audit</Text>"
    u"</element></EnumMap> ";

// The constructor fixes the names, type and schema, then the whole condition is copied in through
// Line(). The default type suits tests that look at the pattern and filter text alone.
CFilterCondition lineOf(const kv::filter::FilterCondition& c, std::u16string type = u"String",
                        std::u16string schema = {})
{
    CFilterCondition line(&kNames, c.fieldName, std::move(type), std::move(schema));
    line.Line() = c;
    return line;
}

TEST(FilterConditionLine, CreatedEmpty)
{
    // A new line needs no clause yet. The display name comes out empty both for a field missing
    // from the table and when there is no table.
    const CFilterCondition line(&kNames, u"location", u"String", u"");
    EXPECT_EQ(line.Line().clause, u"");
    EXPECT_EQ(line.Line().connector, 0);
    EXPECT_EQ(line.Line().negated, 0);
    EXPECT_EQ(line.Line().openParens, 0);
    EXPECT_EQ(line.Line().closeParens, 0);
    EXPECT_EQ(line.DisplayName(), u"Location");
    EXPECT_EQ(CFilterCondition(&kNames, u"nosuch", u"String", u"").DisplayName(), u"");
    EXPECT_EQ(CFilterCondition(nullptr, u"location", u"String", u"").DisplayName(), u"");
}

TEST(FilterConditionLine, FormatPrefix)
{
    // A zero connector means And and a nonzero one Or. Negation brings its own pair of parentheses
    // inside the counted ones, so one opening and three closing with Not end in four closing
    // parentheses. A negative count adds none.
    const struct {
        int connector, negated, open, close;
        bool first;
        std::u16string pattern;
    } rows[] = {
        {0, 0, 0, 0, true, u"%s %s"},
        {1, 0, 0, 0, true, u"%s %s"},
        {0, 0, 0, 0, false, u"And %s %s"},
        {7, 0, 0, 0, false, u"Or %s %s"},
        {0, 1, 0, 0, false, u"And Not (%s %s)"},
        {0, 0, 2, 0, false, u"And ((%s %s"},
        {1, 1, 1, 3, false, u"Or (Not (%s %s))))"},
        {0, 1, 0, -1, true, u"Not (%s %s)"},
    };
    for (const auto& row : rows) {
        kv::filter::FilterCondition c;
        c.fieldName = u"severity";
        c.connector = row.connector;
        c.negated = row.negated;
        c.openParens = std::int16_t(row.open);
        c.closeParens = std::int16_t(row.close);
        EXPECT_EQ(u8(lineOf(c).FormatPrefix(row.first)), u8(row.pattern));
    }
}

// The page's lines, each written with GetFilterText, give the corpus texts; the texts read
// back into lines write the same terms once more.
TEST(FilterConditionLine, CorpusLinesWriteTheirTexts)
{
    for (const auto& row : kv::filter::corpus::cases()) {
        SCOPED_TRACE(row.name);
        std::u16string text;
        // Each line is followed by a space, the last one too, as the corpus texts have it.
        for (std::size_t i = 0; i < row.lines.size(); ++i)
            text += lineOf(kv::filter::corpus::conditionOf(row.lines[i])).GetFilterText(i == 0) + u" ";
        EXPECT_EQ(u8(text), u8(row.text));

        // The second pass compares parsed trees instead of text, so it checks that the meaning
        // survives even where the spelling changes.
        std::u16string again;
        const auto read = kv::filter::readFilterText(row.text);
        for (std::size_t i = 0; i < read.size(); ++i)
            again += lineOf(read[i]).GetFilterText(i == 0) + u" ";
        kv::filter::FilterTree tree;
        std::string error;
        ASSERT_TRUE(kv::filter::parseFilter(again, tree, error)) << error;
        // An empty filter parses successfully but has no root, which the corpus describes as an
        // empty string.
        EXPECT_EQ(tree.root ? kv::filter::describe(*tree.root) : "", row.tree);
    }
}

TEST(FilterConditionLine, DisplayTexts)
{
    // The date row needs a fixed zone: its 06:00 UTC must show as 07:00.
    LocalZone zone(kCentralEurope);
    // Double spaces in the expected texts are the pattern's space plus the clause's own leading
    // one. An unknown field leaves its name empty but keeps the pattern's space.
    const struct {
        std::u16string type, field, clause, schema;
        int connector, negated, open, close;
        bool first;
        std::u16string display;
    } rows[] = {
        {u"enumeration", u"severity", u" =  1", std::u16string(kSeverityMap), 0, 0, 0, 0, true,
         u"Severity  = 'Error'"},
        {u"audience", u"audience", u"=2", u"", 0, 0, 0, 0, false, u"And Audience = Developer"},
        {u"severity", u"severity", u"=4", u"", 1, 1, 0, 0, false, u"Or Not (Severity = Information)"},
        {u"datetime", u"datetime", u"<='12/01/02 06:00:00'", u"", 1, 0, 0, 0, false,
         u"Or Date/Time <= '12/01/02 07:00:00'"},
        {u"Boolean", u"acked", u" = 'true'", u"", 0, 0, 1, 0, true, u"(Acknowledged  = True"},
        {u"String", u"location", u" = 'Line 4'", u"", 0, 0, 0, 2, false, u"And Location  = 'Line 4'))"},
        {u"number", u"verbosity", u" >= 5", u"", 0, 0, 0, 0, true, u"Verbosity  >= 5"},
        {u"long", u"nosuch", u" = 'x'", u"", 0, 0, 0, 0, true, u"  = 'x'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(u8(row.display));
        kv::filter::FilterCondition c;
        c.fieldName = row.field;
        c.clause = row.clause;
        c.connector = row.connector;
        c.negated = row.negated;
        c.openParens = std::int16_t(row.open);
        c.closeParens = std::int16_t(row.close);
        const CFilterCondition line = lineOf(c, row.type, row.schema);
        EXPECT_EQ(u8(line.GetDisplayText(row.first)), u8(row.display));
        // The filter text has the same pattern with the field name and the stored clause.
        const std::u16string pattern = line.FormatPrefix(row.first);
        std::u16string expected = pattern;
        // Replaces the five characters of the placeholder pair in one step, so that the connector,
        // Not and parentheses around it stay as FormatPrefix made them.
        expected.replace(expected.find(u"%s %s"), 5, row.field + u" " + row.clause);
        EXPECT_EQ(u8(line.GetFilterText(row.first)), u8(expected));
    }
}

}  // namespace
}  // namespace kv::diagnostics::viewer
