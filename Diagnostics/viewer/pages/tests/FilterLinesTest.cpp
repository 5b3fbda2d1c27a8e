// The Filter page's condition lines without widgets: which buttons the selection allows,
// where a new condition goes, connectors, parentheses and negation, removal, the text the
// lines make and the parenthesis check.
#include "Diagnostics/viewer/pages/FilterLines.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer {
namespace {

// Field names with their display titles: filterText writes the first, displayText the second. The
// conditions receive the table's address, so it must outlive them.
const DisplayNameTable kNames{{u"location", u"Location"}, {u"msgtext", u"Message"}, {u"verbosity", u"Verbosity"}};

std::string utf8(std::u16string_view text)
{
    return kv::text::utf16ToUtf8(text);
}

// The clause is set directly and carries its own operator and spacing. The text is the field name,
// a space and the clause, so "=3" gives "verbosity =3".
std::unique_ptr<CFilterCondition> condition(const char16_t* field, const char16_t* clause)
{
    auto made = std::make_unique<CFilterCondition>(&kNames, field, u"String", u"");
    made->Line().clause = clause;
    return made;
}

// Lines a, b, c (location, msgtext, verbosity) joined by And.
FilterLines threeLines()
{
    FilterLines lines;
    lines.clear();
    // Each insert selects its new line and the next one goes after the selection, which gives the
    // order a, b, c.
    lines.insert(condition(u"location", u"= 'a'"));
    lines.insert(condition(u"msgtext", u"= 'b'"));
    lines.insert(condition(u"verbosity", u"=3"));
    return lines;
}

TEST(FilterLines, ButtonsFollowTheSelectedLine)
{
    const struct {
        int selected;
        bool fieldSelected;
        FilterButtons expected;
    } rows[] = {
        {-1, false, {false, false, false}}, {-1, true, {true, false, false}}, {0, true, {true, false, false}},
        {1, false, {false, true, false}},   {2, false, {false, true, true}},  {3, true, {true, true, true}},
    };
    FilterLines lines = threeLines();
    for (const auto& row : rows) {
        lines.select(row.selected);
        EXPECT_EQ(lines.buttons(row.fieldSelected), row.expected) << row.selected << " " << row.fieldSelected;
    }
}

TEST(FilterLines, ANewConditionGoesWhereTheSelectionSays)
{
    const struct {
        const char* name;
        int conditions;  // before the insert
        int selected;
        int expectedLine;
    } rows[] = {
        {"empty, no selection", 0, -1, 1}, {"empty, line 0", 0, 0, 1},  {"line 0 selected", 3, 0, 1},
        {"no selection", 3, -1, 4},        {"after line 1", 3, 1, 2},   {"after the last", 3, 3, 4},
    };
    for (const auto& row : rows) {
        FilterLines lines;
        lines.clear();
        for (int i = 0; i < row.conditions; ++i)
            lines.insert(condition(u"location", u"= 'old'"));
        // Replaces the selection that the inserts above left on the last line.
        lines.select(row.selected);
        EXPECT_EQ(lines.insert(condition(u"msgtext", u"= 'new'")), row.expectedLine) << row.name;
        EXPECT_EQ(lines.selected(), row.expectedLine) << row.name;
        EXPECT_EQ(lines.count(), row.conditions + 2) << row.name;
        EXPECT_EQ(lines.at(row.expectedLine).Line().fieldName, u"msgtext") << row.name;
    }
}

TEST(FilterLines, ConnectorsParenthesesAndNegationMakeTheText)
{
    FilterLines lines = threeLines();
    EXPECT_EQ(utf8(lines.filterText()), "location = 'a' And msgtext = 'b' And verbosity =3 ");

    lines.select(1);
    // The first condition has nothing before it to be joined to, so the call is refused.
    EXPECT_FALSE(lines.setConnector(1));  // not on line 1
    EXPECT_TRUE(lines.toggleOpen());
    EXPECT_TRUE(lines.toggleNot());
    lines.select(2);
    EXPECT_TRUE(lines.setConnector(1));
    EXPECT_TRUE(lines.toggleClose());
    EXPECT_EQ(utf8(lines.filterText()), "(Not (location = 'a') Or msgtext = 'b') And verbosity =3 ");
    EXPECT_EQ(utf8(lines.displayText(2)), "Or Message = 'b')");

    // Each toggles back; a count above one becomes 0.
    lines.at(2).Line().closeParens = 2;
    EXPECT_TRUE(lines.toggleClose());
    EXPECT_EQ(lines.at(2).Line().closeParens, 0);
    lines.select(0);
    EXPECT_FALSE(lines.toggleOpen());
    EXPECT_FALSE(lines.toggleNot());
    EXPECT_FALSE(lines.remove());
}

TEST(FilterLines, RemovingMovesTheNextLineUpAndKeepsTheSelection)
{
    FilterLines lines = threeLines();
    lines.select(2);
    ASSERT_TRUE(lines.setConnector(1));
    // Line 1 of three: the condition that moves up loses its connector.
    lines.select(1);
    ASSERT_TRUE(lines.remove());
    EXPECT_EQ(lines.selected(), 1);
    EXPECT_EQ(utf8(lines.displayText(1)), "Message = 'b'");
    // Only the new first line loses its connector; verbosity keeps its And.
    EXPECT_EQ(utf8(lines.filterText()), "msgtext = 'b' And verbosity =3 ");
    // The last line: the new last is selected.
    lines.select(2);
    ASSERT_TRUE(lines.remove());
    EXPECT_EQ(lines.selected(), 1);
    // The only one: nothing is selected.
    ASSERT_TRUE(lines.remove());
    EXPECT_EQ(lines.selected(), -1);
    EXPECT_EQ(lines.count(), 1);
    EXPECT_EQ(lines.filterText(), u"");
}

TEST(FilterLines, ReadingKeepsConditionsOnListedFieldsOnly)
{
    FilterLines lines;
    lines.clear();
    std::vector<std::u16string> asked;
    // The callback is asked for each field that is kept, in text order. The fields chain and
    // pump_state are not in kNames, so their conditions are dropped without a call.
    lines.read(u"(location = 'a' Or chain =1) And Not (msgtext LIKE '%x%') And pump_state = 'on' ", kNames,
               [&](const std::u16string& field) {
                   asked.push_back(field);
                   return std::pair<std::u16string, std::u16string>{u"String", u""};
               });
    ASSERT_EQ(lines.count(), 3);
    EXPECT_EQ(asked, (std::vector<std::u16string>{u"location", u"msgtext"}));
    // The closing parenthesis stood after the dropped chain condition, so the opening one stays
    // here without its partner.
    EXPECT_EQ(utf8(lines.displayText(1)), "(Location = 'a'");
    EXPECT_EQ(utf8(lines.displayText(2)), "And Not (Message LIKE '%x%')");
}

TEST(FilterLines, ParenthesesAreCountedEverywhere)
{
    // Only the totals count. In the last row the quoted parenthesis and the one before a make two
    // opening, against two closing, so it matches.
    const struct {
        const char16_t* text;
        bool match;
    } rows[] = {
        {u"", true},
        {u"(a =1 Or b =2) And c =3 ", true},
        {u"((a =1 Or b =2) And c =3 ", false},
        {u"msgtext = 'x(' ", false},          // inside a quoted value too
        {u"msgtext = 'x(' And (a =1) ) ", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(parenthesesMatch(row.text), row.match) << utf8(row.text);
}

}  // namespace
}  // namespace kv::diagnostics::viewer
