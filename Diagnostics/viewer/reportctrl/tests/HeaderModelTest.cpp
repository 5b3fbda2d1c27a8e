/*
 * Checks the header's arithmetic without a window: the order that follows from a drop at some x,
 * the limits on a tracked width, and the width of an item fitted to its content.
 */
#include "Diagnostics/viewer/reportctrl/HeaderModel.h"

#include <gtest/gtest.h>

namespace report {
namespace {

HeaderModel fourItems()
{
    HeaderModel h;
    for (int i = 0; i < 4; ++i) h.insertItem({100, HdfString, i, 0, u"H"}, i);
    return h;
}

TEST(HeaderDrop, OrderAfterDropping)
{
    // Items are 100 wide, so item 2 has its centre at 250 and x = 260 drops in front of item 3. At
    // 130, left of item 1's centre at 150, the gap is the one item 0 already borders, which gives
    // -1.
    struct Case { int x; int drop; std::vector<int> order; };
    for (Case c : {Case{260, 3, {1, 2, 0, 3}},       // right of item 2's centre
                   Case{360, 4, {1, 2, 3, 0}},       // right of item 3's centre: last
                   Case{20, -1, {0, 1, 2, 3}},       // its own gap
                   Case{130, -1, {0, 1, 2, 3}},      // the gap right after it
                   Case{900, -1, {0, 1, 2, 3}}}) {   // off the items
        HeaderModel h = fourItems();
        int drop = h.dropPosition(0, c.x);
        EXPECT_EQ(drop, c.drop) << c.x;
        EXPECT_EQ(h.orderAfterDrop(0, drop), c.order) << c.x;
    }
}

TEST(HeaderWidths, TrackedWidthStaysInsideLimits)
{
    HeaderModel h = fourItems();
    h.setItemEx(0, {0, 30, 0, u""});
    // A fixed width overrides the limits passed with it: both become the current 100, not 30 and
    // 60.
    h.setItemEx(1, {HeaderFixedWidth, 30, 60, u""});
    struct Case { int index, width, expected; };
    for (Case c : {Case{0, 5, 30}, Case{0, 20000, 16384}, Case{0, 500, 500}, Case{1, 5, 100}, Case{1, 500, 100}})
        EXPECT_EQ(h.clampTrackedWidth(c.index, c.width), c.expected) << c.index << " " << c.width;
    HeaderItemExtra e;
    ASSERT_TRUE(h.getItemEx(1, e));
    EXPECT_EQ(e.minWidth, 100);
    EXPECT_EQ(e.maxWidth, 100);
    EXPECT_FALSE(h.getItemEx(7, e));
}

TEST(HeaderWidths, FitToContentMeasuresImageAndText)
{
    HeaderModel h;
    h.imageWidth = 16;
    // A measure of 10 per character makes the result independent of fonts: "Name" counts 40 and
    // the total is 74.
    h.textWidth = [](const std::u16string& s) { return int(s.size()) * 10; };
    h.insertItem({100, HdfString | HdfImage, 0, 1, u"Name"}, 0);
    h.setItemEx(0, {HeaderFitWidth, 0, 0, u""});
    EXPECT_EQ(h.item(0).width, 6 + 6 + 16 + 40 + 6);
}

}  // namespace
}  // namespace report
