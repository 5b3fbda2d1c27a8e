/*
 * Drives the report model by direct calls and compares what it answers, and what it asks of its
 * parent, with fixed figures. The fixture's parent supplies texts and preview heights, records
 * requests and notifications, and can veto clicks and state changes. The pixel figures rest on one
 * layout: rows 20 high start at y = 20, three columns of 50 stand from x = 0, and the rows area is
 * 300 wide and 100 high. A test builds its own fixture, so cache, selection, focus and top row
 * start fresh.
 */
#include "ReportFixture.h"

#include <gtest/gtest.h>

namespace report::testing {
namespace {

using Requests = std::vector<std::pair<int, int>>;

// Rows 5 and 133 lie 128 apart and share one cache slot, so one pushes the other out. Four reads
// make three requests: the repeated read of row 5 comes from the cache, while the last one is
// asked again and evicts row 133 in turn.
TEST(ReportCache, RowsOneSlotApartAreAskedForAgain)
{
    ReportFixture f;
    f.model.getCell(5, 0, 0);
    f.model.getCell(5, 0, 0);  // cached
    f.model.getCell(133, 0, 0);  // takes slot 5
    f.model.getCell(5, 0, 0);
    EXPECT_EQ(f.parent.requests, (Requests{{5, 0}, {133, 0}, {5, 0}}));
    EXPECT_EQ(f.model.lookupCachedItem(133), nullptr);
}

TEST(ReportCache, UnansweredCellIsStoredEmptyAndNotAskedAgain)
{
    ReportFixture f;
    f.parent.silent = true;
    // Starts with an x, so the empty string expected below proves that getItem wrote to the
    // buffer.
    char16_t buf[32] = {u'x'};
    ReportItem it;
    it.item = 7;
    it.subitem = 1;
    it.mask = ItemText;
    it.text = buf;
    it.textLength = 32;
    ASSERT_TRUE(f.model.getItem(it));
    EXPECT_EQ(std::u16string(buf), u"");
    EXPECT_TRUE(it.mask & ItemText);  // an empty text is still a text
    f.model.getCell(7, 1, 0);
    EXPECT_EQ(f.parent.requests.size(), 1u);
    // The invalidation is what brings the second request; until then the stored empty text counts
    // as an answer.
    f.model.invalidateCachedItem(7);
    f.model.getCell(7, 1, 0);
    EXPECT_EQ(f.parent.requests.size(), 2u);
}

// A bar parts the cells of a stored row, so a bar inside a text would shift the cells after it.
// The text is therefore kept with g_separator in its place, and shownText has to be applied before
// it is displayed.
TEST(ReportCache, BarIsHeldAsPlaceholderAndShownAsBar)
{
    ReportFixture f;
    f.parent.texts[{2, 1}] = u"a|b";
    const ReportRow& row = f.model.getCell(2, 1, 0);
    EXPECT_EQ(row.cell(1).text, u"ag_separatorb");
    EXPECT_EQ(ReportRow::shownText(row.cell(1).text), u"a|b");
    // The segments around it are still found by counting bars.
    EXPECT_EQ(f.model.getCell(2, 2, 0).cell(2).text, u"r2c2");
    // shownText also turns a line break into a space, with or without a placeholder in the text.
    EXPECT_EQ(ReportRow::shownText(u"one\ntwo"), u"one two");
}

TEST(ReportCache, ItemCountDropsFocusSelectionAndCacheBeyondIt)
{
    ReportFixture f(30);
    for (int row : {3, 12, 7}) f.model.selectItems(row, row, true, true, false, false);
    // With the third argument false the call moves the focus to row 25 and selects nothing, which
    // puts the focus beyond the count set below.
    f.model.selectItems(25, 25, false, true, false, false);
    f.model.getCell(20, 0, 0);
    f.model.getCell(4, 0, 0);
    // Ten rows leave 0 to 9. The focus falls back from 25 to 9, row 12 leaves the selection while
    // 3 and 7 keep the order in which they were picked, and cached row 20 goes while row 4 stays.
    f.model.setItemCount(10);
    EXPECT_EQ(f.model.focusRow(), 9);
    EXPECT_EQ(f.model.selection(), (std::vector<int>{3, 7}));
    EXPECT_EQ(f.model.lookupCachedItem(20), nullptr);
    EXPECT_NE(f.model.lookupCachedItem(4), nullptr);
}

TEST(ReportCache, GetItemRejectsRowsAndSubitemsOutOfRange)
{
    ReportFixture f(10);
    struct Case { int item, subitem; bool ok; };
    // With ten rows and three subitems, 9 and 2 are the highest valid numbers. Subitem -1 is
    // accepted although it names no column, so a range check must not reject it.
    for (Case c : {Case{-2, 0, false}, Case{10, 0, false}, Case{0, 3, false}, Case{9, 2, true}, Case{0, -1, true}}) {
        ReportItem it;
        it.item = c.item;
        it.subitem = c.subitem;
        EXPECT_EQ(f.model.getItem(it), c.ok) << c.item << "," << c.subitem;
    }
}

TEST(ReportNotifications, ClearedMaskBitIsNotSentAndCountsAsZero)
{
    ReportFixture f;
    // With the veto on, a Click that did reach the parent would show in the answer, so 0 means
    // more than a parent without objections.
    f.parent.vetoClick = true;
    // A notification's bit is its code modulo 32: 2049 % 32 = 1, so bit 1 is cleared.
    f.model.notifyMask &= ~(1u << (2049 % 32));
    ReportNotify n;
    EXPECT_EQ(f.model.notify(Click, n), 0);
    EXPECT_EQ(f.parent.count(Click), 0);
}

// One row of the selection table: `before` is selected row by row, then the range from `first` to
// `last` is applied with `keep` and `toggle`. `after` must be in ascending order, because the
// result is sorted before the comparison.
struct SelectCase {
    const char* name;
    uint32_t styles;
    int first, last;
    bool keep, toggle;
    std::vector<int> before;
    std::vector<int> after;
};

class ReportSelection : public ::testing::TestWithParam<SelectCase> {};

TEST_P(ReportSelection, SelectsTheRowsOfTheTable)
{
    const SelectCase& c = GetParam();
    ReportFixture f(50, ReportStyleVirtual | c.styles);
    // Keep is true here, so the rows add up unless the style forbids it. The last argument is true
    // in both calls, and the parent's own set must end up equal to the model's selection.
    for (int row : c.before) f.model.selectItems(row, row, true, true, false, true);
    f.model.selectItems(c.first, c.last, true, c.keep, c.toggle, true);
    std::vector<int> got = f.model.selection();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.after);
    // The focus goes to `first` even when it is the higher end of the range or was just toggled
    // off.
    EXPECT_EQ(f.model.focusRow(), c.first);
    EXPECT_EQ(std::vector<int>(f.parent.selected.begin(), f.parent.selected.end()), c.after);
}

// RangeBackwards drops 20 because keep is false, and 8 to 3 covers the same rows as 3 to 8. Under
// single selection the range 4 to 9 shrinks to row 4 and replaces what was there, though keep is
// true. In the last case row 1 was selected, so toggling removes it and leaves row 2.
INSTANTIATE_TEST_SUITE_P(Cases, ReportSelection, ::testing::Values(
    SelectCase{"RangeBackwards", 0, 8, 3, false, false, {20}, {3, 4, 5, 6, 7, 8}},
    SelectCase{"SingleSelectTakesFirstOnly", ReportStyleSingleSelect, 4, 9, true, false, {1, 2}, {4}},
    SelectCase{"KeepAdds", 0, 5, 5, true, false, {1}, {1, 5}},
    SelectCase{"ToggleOffKeepsOthers", 0, 1, 1, true, true, {1, 2}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportSelectionVeto, ParentVetoingEveryChangeLeavesSelectionAlone)
{
    ReportFixture f(50);
    // Made before the veto and with the last argument false, so this selection adds nothing to the
    // counts checked below.
    f.model.selectItems(2, 2, true, true, false, false);
    f.parent.vetoStateChange = true;
    f.model.selectItems(10, 14, true, false, false, true);
    EXPECT_EQ(f.model.selection(), (std::vector<int>{2}));
    EXPECT_EQ(f.parent.count(ItemStateChanged), 0);
    EXPECT_EQ(f.parent.count(ItemStateChanging), 6);  // five rows asked, and row 2 kept
}

// NewItemRow is the focus of a list in which no row was visited yet; Down from there goes to row 0
// and selects it like an ordinary move.
TEST(ReportKeyboard, DownWithoutFocusSelectsRowZero)
{
    ReportFixture f(50);
    EXPECT_EQ(f.model.focusRow(), NewItemRow);
    f.model.keyDown(ReportKey::Down, false, false);
    EXPECT_EQ(f.model.focusRow(), 0);
    EXPECT_EQ(f.model.selection(), (std::vector<int>{0}));
}

TEST(ReportKeyboard, EnterReachesParentAsKeyDown)
{
    ReportFixture f(50);
    struct KeyParent : RecordingParent {
        // Notes the key of a KeyDown, then passes the call on, so the recording of the base class
        // goes on as usual.
        long onNotify(ReportNotification code, ReportNotify& n) override
        {
            if (code == KeyDown) keys.push_back(n.keyFlags);
            return RecordingParent::onNotify(code, n);
        }
        std::vector<uint32_t> keys;
    } parent;
    // Replaces the fixture's parent, so notifications from here on go to the local one.
    f.model.setParent(&parent);
    EXPECT_TRUE(f.model.keyDown(ReportKey::Other, false, false, 0x0D));
    EXPECT_EQ(parent.keys, (std::vector<uint32_t>{0x0D}));
}

// The second argument of keyDown is ctrl, the third shift. Shift keeps the anchor at 0 and grows
// the range to 0..2; ctrl then takes focus and anchor to row 3 without touching the selection, so
// a later shift move would extend from 3.
TEST(ReportKeyboard, ShiftExtendsFromAnchorAndCtrlMovesFocusOnly)
{
    ReportFixture f(50);
    f.model.keyDown(ReportKey::Down, false, false);  // 0, anchor 0
    f.model.keyDown(ReportKey::Down, false, true);
    f.model.keyDown(ReportKey::Down, false, true);
    EXPECT_EQ(f.model.selection(), (std::vector<int>{0, 1, 2}));
    f.model.keyDown(ReportKey::Down, true, false);
    EXPECT_EQ(f.model.focusRow(), 3);
    EXPECT_EQ(f.model.anchorRow(), 3);
    EXPECT_EQ(f.model.selection(), (std::vector<int>{0, 1, 2}));
}

TEST(ReportKeyboard, PageDownMovesToLastFullRowThenScrollsAPage)
{
    ReportFixture f(10);  // four rows of 20 fully visible in 100 pixels
    f.model.keyDown(ReportKey::Down, false, false);
    f.model.keyDown(ReportKey::PageDown, false, false);
    EXPECT_EQ(f.model.focusRow(), 3);
    EXPECT_EQ(f.model.topRow(), 0);
    // The focus already stands on the last full row, so the page itself moves: four rows on, to
    // top 4, with the focus on 4 + 3 = 7. The next page would start at 8, but the top stops at 10
    // - 4 = 6.
    f.model.keyDown(ReportKey::PageDown, false, false);
    EXPECT_EQ(f.model.topRow(), 4);
    EXPECT_EQ(f.model.focusRow(), 7);
    f.model.keyDown(ReportKey::PageDown, false, false);
    EXPECT_EQ(f.model.topRow(), 6);  // the last page stays full
    EXPECT_EQ(f.model.focusRow(), 9);
}

// A row whose bottom touches the edge of the area counts as partly visible: 100 / 20 = 5 rows, of
// which 4 are full. `last` is the start row plus the count minus one.
TEST(ReportGeometry, VisibleRowsCountFullAndPartRows)
{
    ReportFixture f(50);
    int last = 0;
    EXPECT_EQ(f.model.getVisibleRows(true, -1, 0, false, nullptr, &last), 4);
    EXPECT_EQ(last, 3);
    EXPECT_EQ(f.model.getVisibleRows(false, -1, 0, false, nullptr, &last), 5);
    EXPECT_EQ(last, 4);
    f.parent.previews[1] = 30;
    // Row 1 was counted above without a preview; dropping the cached rows lets its new height of
    // 20 + 30 = 50 be asked for.
    f.model.invalidateCachedItem(NoRow);
    EXPECT_EQ(f.model.getVisibleRows(true, -1, 0, false, nullptr, &last), 3);  // 20 + 50 + 20
    // A start row beyond the 50 rows gives a count of 0, and `last` is then one less than the
    // start, 60 - 1 = 59.
    EXPECT_EQ(f.model.getVisibleRows(false, 60, 0, false, nullptr, &last), 0);
    EXPECT_EQ(last, 59);
}

TEST(ReportGeometry, ScrollRequests)
{
    struct Case { int top; ScrollRequest request; int thumb; int expected; };
    // Ten rows with four full ones allow tops from 0 to 6. PageDown from 4 would give 8 and a
    // thumb at 9 would give 9, and both end at 6; LineUp at 0 stays put.
    for (Case c : {Case{0, ScrollRequest::LineUp, 0, 0}, Case{3, ScrollRequest::LineDown, 0, 4},
                   Case{6, ScrollRequest::LineDown, 0, 6}, Case{0, ScrollRequest::PageDown, 0, 4},
                   Case{4, ScrollRequest::PageDown, 0, 6}, Case{6, ScrollRequest::PageUp, 0, 2},
                   Case{2, ScrollRequest::Thumb, 9, 6}, Case{2, ScrollRequest::Bottom, 0, 6},
                   Case{5, ScrollRequest::Top, 0, 0}}) {
        ReportFixture f(10);
        f.model.setTopRow(c.top);
        EXPECT_EQ(f.model.scrollTarget(c.request, c.thumb), c.expected)
            << "top " << c.top << " request " << int(c.request);
    }
}

// A list whose last row stood at the top of a small area fills a taller one: the rows
// move down until the last row stands at the bottom; an area with room to spare leaves
// the top row alone.
TEST(ReportGeometry, TallerAreaFillsItselfWithTheLastRows)
{
    struct Case { int top; int areaHeight; int expectedTop; };
    // An area of 1000 pixels holds 49 full rows, not 50, as the fiftieth would touch the edge: 100
    // - 49 = 51. At 100 pixels it is 100 - 4 = 96. From top 40 enough rows follow to fill the
    // area.
    for (Case c : {Case{99, 100, 96}, Case{99, 1000, 51}, Case{40, 100, 40}, Case{0, 1000, 0}}) {
        ReportFixture f(100);
        f.model.setRowsArea({0, 20, 300, 40});  // one row
        f.model.ensureVisible(c.top, true);
        f.model.setTopRow(c.top);
        f.model.setRowsArea({0, 20, 300, 20 + c.areaHeight});
        EXPECT_EQ(f.model.topRow(), c.expectedTop) << "top " << c.top << " area " << c.areaHeight;
    }
}

TEST(ReportGeometry, ItemRectsOfCellsAndParts)
{
    ReportFixture f(50);
    f.model.setTopRow(10);
    Rect r;
    ASSERT_TRUE(f.model.getItemRect(12, 1, r, 0));
    // Row 12 is the third below top row 10: 20 + 2 * 20 = 60. Part 4 keeps the left edge's row but
    // reaches to the end of the last column, 150.
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{50, 60, 100, 80}));
    ASSERT_TRUE(f.model.getItemRect(12, 1, r, 4));
    EXPECT_EQ(r.right, 150);
    EXPECT_FALSE(f.model.getItemRect(9, 0, r, 0));  // above the top
    EXPECT_FALSE(f.model.getItemRect(15, 0, r, 0));  // below the last partly visible row
    ASSERT_TRUE(f.model.getItemRectEx(12, 1, r, 3));
    // The text part is the cell 50..100 less a margin of 6 on both sides.
    EXPECT_EQ(r.left, 56);
    EXPECT_EQ(r.right, 94);
    EXPECT_FALSE(f.model.getItemRectEx(12, 1, r, 1));  // no image
    EXPECT_FALSE(f.model.getItemRectEx(12, 1, r, 5));
}

TEST(ReportGeometry, HitTestFlags)
{
    ReportFixture f(50);
    f.parent.previews[1] = 30;  // row 1 spans 40..90, its preview 60..90
    struct Case { int x, y; uint32_t flags; int item; int subitem; };
    for (Case c : {Case{55, 25, HitNowhere, 0, 1},           // leading margin
                   Case{70, 25, HitText, 0, 1},
                   Case{96, 25, HitNowhere, 0, 1},           // trailing margin
                   Case{70, 70, HitPreview, 1, -1},
                   Case{70, 45, HitText, 1, 1},
                   Case{200, 25, HitNowhere, 0, -1},         // right of the columns
                   Case{-5, 5, HitAbove | HitLeft, NoRow, -1},
                   Case{10, 130, HitBelow, NoRow, -1},
                   Case{310, 50, HitRight, NoRow, -1}}) {
        // hitTest returns the row and writes flags and subitem into the same struct that carried
        // the point. Outside the area the flags can combine, as for the point above and to the
        // left.
        ReportHitTest hit;
        hit.x = c.x;
        hit.y = c.y;
        EXPECT_EQ(f.model.hitTest(hit), c.item) << c.x << "," << c.y;
        EXPECT_EQ(hit.flags, c.flags) << c.x << "," << c.y;
        EXPECT_EQ(hit.subitem, c.subitem) << c.x << "," << c.y;
    }
}

// insertColumn takes the subitem first and the position second. Subitem 1 is already shown, so -1
// comes back, and count, widths and positions stay.
TEST(ReportColumns, InsertingAShownSubitemFailsAndChangesNothing)
{
    ReportFixture f;
    EXPECT_EQ(f.model.insertColumn(1, 0), -1);
    EXPECT_EQ(f.model.columnCount(), 3);
    EXPECT_EQ(f.model.totalColumnWidth(), 150);
    EXPECT_EQ(f.model.findColumn(1), 1);
}

// Defining at 0 moves the existing subitems up to 1..3, and the shown columns must follow their
// subitem: position 0 still reads C0. The new one stays hidden, found at -1, until it is inserted,
// which adds its 200 to the 150.
TEST(ReportColumns, DefiningAtZeroRenumbersShownColumns)
{
    ReportFixture f;
    ReportSubItem def;
    def.caption = u"New";
    f.model.defineSubItem(0, def);
    EXPECT_EQ(f.model.getColumnWidth(0), 200);  // width -1 takes the default
    for (int pos = 0; pos < 3; ++pos) EXPECT_EQ(f.model.subItem(f.model.getColumnSubItem(pos)).caption, u"C" + RecordingParent::num(pos));
    EXPECT_EQ(f.model.findColumn(0), -1);
    EXPECT_GE(f.model.insertColumn(0, 1), 0);
    EXPECT_EQ(f.model.getColumnSubItem(1), 0);
    EXPECT_EQ(f.model.totalColumnWidth(), 350);
}

TEST(ReportColumns, WidthsLimitsAndDeletion)
{
    ReportFixture f;
    ReportSubItem def;
    def.width = 10;
    def.minWidth = 30;
    def.maxWidth = 80;
    // The upper 16 bits of the format carry the header flags; the tip is then made from the
    // caption.
    def.format = HdfString | (HeaderHasTip << 16);
    def.caption = u"Limited";
    f.model.defineSubItem(3, def);
    f.model.insertColumn(3, 0);
    EXPECT_EQ(f.model.getColumnWidth(3), 30);  // raised to the minimum by the header
    EXPECT_EQ(f.model.totalColumnWidth(), 180);
    HeaderItemExtra extra;
    ASSERT_TRUE(f.model.header().getItemEx(3, extra));
    EXPECT_EQ(extra.tip, u"Sort by: Limited");
    // 500 is cut to the maximum of 80, and the total follows: 150 + 80 = 230.
    f.model.setColumnWidth(3, 500);
    EXPECT_EQ(f.model.getColumnWidth(3), 80);
    EXPECT_EQ(f.model.totalColumnWidth(), 230);
    EXPECT_TRUE(f.model.deleteColumn(3));
    EXPECT_FALSE(f.model.deleteColumn(3));
    EXPECT_EQ(f.model.totalColumnWidth(), 150);
}

TEST(ReportColumns, FocusColumnFollowsItsSubitemAfterADrag)
{
    ReportFixture f(50, ReportStyleVirtual | ReportStyleCellFocus);
    f.model.leftButtonDown(10, 25, false, false, 0);  // subitem 0
    ASSERT_EQ(f.model.focusColumn(), 0);
    // Dropping column 0 at place 3, behind the last, leaves it at position 2, as its own place
    // closes up. The order is changed on the header, so markColumnOrderDirty has to follow for the
    // model to take it over.
    f.model.header().setOrderArray(f.model.header().orderAfterDrop(0, 3));
    f.model.markColumnOrderDirty();
    EXPECT_EQ(f.model.findColumn(0), 2);
    EXPECT_EQ(f.model.focusColumn(), 2);
}

TEST(ReportColumns, RowTextJoinsShownCells)
{
    ReportFixture f;
    f.parent.texts[{4, 1}] = u"x;y";
    // The separator inside a cell becomes a space, so a reader can split the line into its cells
    // again.
    EXPECT_EQ(f.model.getRowText(4, u';'), u"r4c0;x y;r4c2\n");
}

// The row under a click is (y - 20) / 20, so y = 65 is row 2. Ctrl on row 0 removes it but still
// makes it the anchor. The shift range 0..3 leaves row 2 in its place and appends the rest, hence
// the order 2, 0, 1, 3. The vetoed click on row 4 changes neither selection nor focus.
TEST(ReportMouse, CtrlClickTogglesAndClickVetoKeepsSelection)
{
    ReportFixture f(50);
    f.model.leftButtonDown(70, 25, false, false, 0);   // row 0
    f.model.leftButtonDown(70, 65, true, false, 0);    // ctrl row 2
    EXPECT_EQ(f.model.selection(), (std::vector<int>{0, 2}));
    f.model.leftButtonDown(70, 25, true, false, 0);    // ctrl row 0 again
    EXPECT_EQ(f.model.selection(), (std::vector<int>{2}));
    EXPECT_EQ(f.model.anchorRow(), 0);
    f.model.leftButtonDown(70, 85, false, true, 0);    // shift row 3 from anchor 0
    EXPECT_EQ(f.model.selection(), (std::vector<int>{2, 0, 1, 3}));
    f.parent.vetoClick = true;
    f.model.leftButtonDown(70, 105, false, false, 0);
    EXPECT_EQ(f.model.selection().size(), 4u);
    EXPECT_EQ(f.model.focusRow(), 3);
}

}  // namespace
}  // namespace report::testing
