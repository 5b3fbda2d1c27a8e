// The Columns page's two lists without widgets: the controls a selection allows, moves
// between and within the lists, and widths typed for a line.
#include "Diagnostics/viewer/pages/ColumnLists.h"

#include <gtest/gtest.h>

namespace kv::diagnostics::viewer {
namespace {

ColumnLists sample()
{
    ColumnLists lists;
    lists.displayed = {{u"Severity", kBaseFieldFlag | kFixedWidth}, {u"Time", kBaseFieldFlag | 120}, {u"Level", 60}};
    lists.hidden = {{u"Message", kBaseFieldFlag | 300}};
    return lists;
}

TEST(ColumnLists, ControlsFollowTheSelections)
{
    const struct {
        int displayed, hidden;
        ColumnControls expected;
    } rows[] = {
        {-1, -1, {false, false, false, false, false, std::nullopt}},
        {0, -1, {false, true, true, false, false, kFixedWidthShown}},  // fixed width: 28, edit disabled
        {1, 0, {true, true, true, true, true, 120u}},
        {2, -1, {true, false, true, true, false, 60u}},
    };
    ColumnLists lists = sample();
    for (const auto& row : rows) {
        lists.displayedSelected = row.displayed;
        lists.hiddenSelected = row.hidden;
        EXPECT_EQ(lists.controls(), row.expected) << row.displayed;
    }
}

TEST(ColumnLists, MovesBetweenAndWithinTheLists)
{
    ColumnLists lists = sample();
    // The last displayed line to the hidden list: the new last line is selected.
    lists.displayedSelected = 2;
    ASSERT_TRUE(lists.moveToHidden());
    EXPECT_EQ(lists.displayedSelected, 1);
    EXPECT_EQ(lists.hidden.back(), (ColumnLine{u"Level", 60}));
    // Up and down keep the line selected and stop at the ends.
    ASSERT_TRUE(lists.moveUp());
    EXPECT_EQ(lists.displayed.front().title, u"Time");
    EXPECT_EQ(lists.displayedSelected, 0);
    EXPECT_FALSE(lists.moveUp());
    ASSERT_TRUE(lists.moveDown());
    EXPECT_FALSE(lists.moveDown());
    EXPECT_EQ(lists.displayed.back().title, u"Time");
    // Emptying the displayed list leaves nothing selected and the width edit disabled.
    ASSERT_TRUE(lists.moveToHidden());
    ASSERT_TRUE(lists.moveToHidden());
    EXPECT_EQ(lists.displayedSelected, -1);
    EXPECT_FALSE(lists.moveToHidden());
    EXPECT_FALSE(lists.controls().widthEdit);
    EXPECT_EQ(lists.hidden.size(), 4u);
    // From the hidden list: appended to the displayed list.
    lists.hiddenSelected = 0;
    ASSERT_TRUE(lists.moveToDisplayed());
    EXPECT_EQ(lists.displayed, (std::vector<ColumnLine>{{u"Message", kBaseFieldFlag | 300}}));
    EXPECT_EQ(lists.hiddenSelected, 0);
}

TEST(ColumnLists, TypedWidths)
{
    const struct {
        int line;
        long typed;
        std::uint16_t expected;
    } rows[] = {
        {1, 0, 0},               // 0 is written as 0
        {1, 250, 250},
        {1, 70000, 70000 & 0xFFFF},  // cut to 16 bits
        {0, 250, kFixedWidth},   // a fixed width stays
    };
    for (const auto& row : rows) {
        ColumnLists lists = sample();
        lists.displayedSelected = row.line;
        lists.setSelectedWidth(row.typed);
        EXPECT_EQ(lists.displayed[std::size_t(row.line)].width(), row.expected) << row.typed;
        EXPECT_EQ(lists.displayed[std::size_t(row.line)].data & kBaseFieldFlag, kBaseFieldFlag);
    }
}

}  // namespace
}  // namespace kv::diagnostics::viewer
