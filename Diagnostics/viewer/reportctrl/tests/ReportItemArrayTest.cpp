// The list holding its own rows: item records, deletion, tree rows and sorting.
#include "ReportFixture.h"

#include <gtest/gtest.h>

namespace report::testing {
namespace {

using Items = std::vector<int>;

// Drives a model that stores its own rows and checks item numbers, row order, selection and focus
// after each operation. Items keep their numbers when rows are sorted or hidden, and only a
// deletion renumbers them, so most tests compare rowItems() with a list of item numbers. Steps
// within a test build on each other, so their order matters. The last two tests leave the item
// array and use virtual lists for keyboard movement.
TEST(ReportItemArray, SetItemStoresCellAndRowFieldsButKeepsTheListsOwnStateBits)
{
    // No rows and style 0 select item-array mode; the fixture's default style is virtual.
    ReportFixture f(0, 0);
    int item = addItem(f.model, {u"a", u"b"}, -1, 7);
    // Gives the row its selected and focused bits, which the setItem below must not clear although
    // its state holds only the bold bit.
    f.model.selectRow(0, false);
    ReportItem r;
    r.item = item;
    r.subitem = 1;
    r.mask = ItemState | ItemImage | ItemCheck | ItemBackColor;
    r.state = ItemStateBold;  // without the selected and focused bits
    r.image = 3;
    r.check = 1;
    r.backColor = 2;
    ASSERT_TRUE(f.model.setItem(r));

    ReportItem got;
    got.item = item;
    got.subitem = 1;
    ASSERT_TRUE(f.model.getItem(got));
    EXPECT_EQ(got.state, uint32_t(ItemStateBold | ItemStateSelected | ItemStateFocused));
    // `got` supplies no text buffer, yet ItemText is set: the mask tells that the cell has a text,
    // even if none was copied.
    EXPECT_EQ(got.mask & (ItemImage | ItemCheck | ItemBackColor | ItemText), uint32_t(ItemImage | ItemCheck | ItemBackColor | ItemText));
    EXPECT_EQ(got.image, 3);
    // The row's data is returned for a cell request too, and it kept its 7 because ItemData was
    // not in the mask given to setItem.
    EXPECT_EQ(got.data, 7u);
    EXPECT_EQ(cellText(f.model, item, 1), u"b");

    // 300 characters come back as 255. The cut is the model's, since the buffer in cellText has
    // room for more.
    EXPECT_TRUE(f.model.setCellText(item, 0, std::u16string(300, u'x')));
    EXPECT_EQ(cellText(f.model, item, 0).size(), 255u);
    ReportItem none;
    none.item = item;
    none.subitem = 0;
    none.mask = ItemText;  // a null text: the cell has none
    ASSERT_TRUE(f.model.setItem(none));
    got.subitem = 0;
    f.model.getItem(got);
    EXPECT_FALSE(got.mask & ItemText);

    // Three ways to be refused: item 1 when only item 0 exists, subitem 3 when 0 to 2 are defined,
    // and a virtual list.
    EXPECT_FALSE(f.model.setCellText(1, 0, u"no such item"));
    EXPECT_FALSE(f.model.setCellText(item, 3, u"no such subitem"));
    ReportFixture virtualList(10);
    EXPECT_FALSE(virtualList.model.setCellText(0, 0, u"virtual rows are the parent's"));
}

TEST(ReportItemArray, DeletingRenumbersItemsAndSelectionAndTellsTheParent)
{
    ReportFixture f(0, 0);
    for (int i = 0; i < 5; ++i) addItem(f.model, {u"t" + RecordingParent::num(i)}, -1, 100 + i);
    // The third argument selects and the fourth keeps what was selected before, so rows 1, 3 and 4
    // end up selected with the focus on 4.
    for (int row : {1, 3, 4}) f.model.selectItems(row, row, true, true, false, false);
    ASSERT_TRUE(f.model.deleteItem(2));
    EXPECT_EQ(f.parent.deletedData, (std::vector<uint32_t>{102}));
    EXPECT_EQ(f.model.itemCount(), 4);
    // Item 1 lies before the deleted item 2 and keeps its number; 3 and 4 move down to 2 and 3,
    // and the focus follows from 4 to 3.
    EXPECT_EQ(f.model.selection(), (Items{1, 2, 3}));
    EXPECT_EQ(cellText(f.model, 2, 0), u"t3");
    EXPECT_EQ(f.model.focusRow(), 3);
    // Four items remain, numbered 0 to 3, so 4 is now out of range.
    EXPECT_FALSE(f.model.deleteItem(4));

    f.model.deleteAllItems();
    // The 102 is left from the single deletion. The rest are reported from the last item to the
    // first.
    EXPECT_EQ(f.parent.deletedData, (std::vector<uint32_t>{102, 104, 103, 101, 100}));
    EXPECT_EQ(f.model.itemCount(), 0);
    EXPECT_EQ(f.model.focusRow(), NoRow);
    EXPECT_TRUE(f.model.selection().empty());
}

// A tree: A (0) with children A1 (1) and A2 (3), A1 with child A1x (2); B (4).
struct TreeFixture : ReportFixture {
    // Parents are named by item number, so each must be added before its children. The items are
    // added in display order, so with every node expanded row numbers equal item numbers.
    TreeFixture() : ReportFixture(0, ReportStyleTree)
    {
        addItem(model, {u"A"}, -1, 10);
        addItem(model, {u"A1"}, 0, 11);
        addItem(model, {u"A1x"}, 1, 12);
        addItem(model, {u"A2"}, 0, 13);
        addItem(model, {u"B"}, -1, 14);
    }
};

TEST(ReportTree, RowsShowOnlyTheChildrenOfExpandedNodes)
{
    TreeFixture f;
    // Nodes start collapsed, so only the two top items have rows.
    EXPECT_EQ(rowItems(f.model), (Items{0, 4}));
    f.model.expand(0, ExpandAction::Expand);
    EXPECT_EQ(rowItems(f.model), (Items{0, 1, 3, 4}));
    f.model.expand(1, ExpandAction::Toggle);
    EXPECT_EQ(rowItems(f.model), (Items{0, 1, 2, 3, 4}));
    // The text starts with two spaces for each level below the first, then "-" for expanded, "+"
    // for collapsed or a blank for a node without children. A1x on level 3 therefore gets 2 * 2 +
    // 1 = 5 spaces. The three columns are joined by two separators.
    EXPECT_EQ(f.model.getRowText(0, u';'), u"-A;;\n");
    EXPECT_EQ(f.model.getRowText(2, u';'), u"     A1x;;\n");  // level 3, no children
    f.model.expand(1, ExpandAction::Collapse);
    EXPECT_EQ(f.model.getRowText(1, u';'), u"  +A1;;\n");
    // The argument is an item, not a row: with A1 collapsed, A2 is item 3 but stands in row 2.
    EXPECT_EQ(f.model.getRowText(3, u';'), u"   A2;;\n");
}

TEST(ReportTree, CollapsingMovesFocusToTheShownAncestorAndDeselectsItsDescendants)
{
    TreeFixture f;
    f.model.expand(0, ExpandAction::Expand);
    f.model.expand(1, ExpandAction::Expand);
    f.model.selectItems(2, 3, true, false, false, false);  // A1x and A2, focus A1x
    f.model.selectItems(4, 4, true, true, false, false);   // B too
    // Selecting B took the focus along. It has to be inside the collapsed branch again for the
    // collapse to move it.
    f.model.selectItems(2, 2, false, true, false, false);  // focus back on A1x
    f.model.expand(0, ExpandAction::Collapse);
    EXPECT_EQ(rowItems(f.model), (Items{0, 4}));
    EXPECT_EQ(f.model.focusRow(), 0);
    // A takes over the focus but not the selection, and B, outside the branch, stays selected.
    EXPECT_EQ(f.model.selection(), (Items{4}));
    EXPECT_EQ(f.model.getItemStateFlags(0) & (ItemStateHasChildren | ItemStateExpanded | ItemStateFocused),
              uint32_t(ItemStateHasChildren | ItemStateFocused));
    f.model.expand(0, ExpandAction::Expand);  // the focus item stays shown
    EXPECT_EQ(f.model.focusRow(), 0);
}

TEST(ReportTree, LeftAndRightExpandCollapseAndWalkTheTree)
{
    TreeFixture f;
    // With no focus yet, Down lands on the first row, A, where the steps start.
    f.model.keyDown(ReportKey::Down, false, false);
    struct Step { ReportKey key; Items rows; int focusItem; };
    // Each step starts from the state the last one left. Right expands a collapsed node and
    // otherwise enters it; Left collapses an expanded node and otherwise goes to its parent. The
    // final Left changes nothing but still counts as handled.
    for (Step s : {Step{ReportKey::Right, {0, 1, 3, 4}, 0},          // expands A
                   Step{ReportKey::Right, {0, 1, 3, 4}, 1},          // to its first child
                   Step{ReportKey::Right, {0, 1, 2, 3, 4}, 1},       // expands A1
                   Step{ReportKey::Left, {0, 1, 3, 4}, 1},           // collapses A1
                   Step{ReportKey::Left, {0, 1, 3, 4}, 0},           // to the parent
                   Step{ReportKey::Left, {0, 4}, 0},                 // collapses A
                   Step{ReportKey::Left, {0, 4}, 0}}) {              // a top row stays
        EXPECT_TRUE(f.model.keyDown(s.key, false, false));
        EXPECT_EQ(rowItems(f.model), s.rows);
        EXPECT_EQ(f.model.rowToItem(f.model.focusRow()), s.focusItem);
    }
    // The selection moved along with the focus, so only A is selected after the walk.
    EXPECT_EQ(f.model.selection(), (Items{0}));
}

TEST(ReportTree, TreeButtonTogglesUnlessVetoedAndDoubleClickToggles)
{
    TreeFixture f;
    ReportHitTest hit;
    hit.x = 10;  // level 1: the button is the 20-pixel square left of the content at 20
    hit.y = 25;
    f.model.hitTest(hit);
    EXPECT_EQ(hit.flags, uint32_t(HitTreeButton));
    EXPECT_EQ(static_cast<ReportTreeNode*>(hit.treeNode), f.model.treeNode(0));

    // A press on the button is used up by the toggle: the parent gets no Click and nothing is
    // selected.
    f.model.leftButtonDown(10, 25, false, false, 0);
    EXPECT_EQ(rowItems(f.model), (Items{0, 1, 3, 4}));
    EXPECT_EQ(f.parent.count(ItemExpanded), 1);
    EXPECT_EQ(f.parent.count(Click), 0);
    EXPECT_TRUE(f.model.selection().empty());

    f.parent.vetoExpanding = true;  // then it is an ordinary click
    f.model.leftButtonDown(10, 25, false, false, 0);
    EXPECT_EQ(rowItems(f.model), (Items{0, 1, 3, 4}));
    EXPECT_EQ(f.parent.count(Click), 1);
    EXPECT_EQ(f.model.selection(), (Items{0}));

    // x = 70 is to the right of the button. `vetoExpanding` is still set, so that answer does not
    // stop a double click from collapsing A.
    f.model.doubleClick(70, 25, 0);
    EXPECT_EQ(rowItems(f.model), (Items{0, 4}));
    EXPECT_EQ(f.parent.count(ItemExpanded), 2);
    // With A collapsed, B is in row 1, which covers y from 40 to 60.
    f.model.doubleClick(70, 45, 0);  // B has no children
    EXPECT_EQ(f.parent.count(ItemExpanded), 2);
}

TEST(ReportSort, HeaderClicksSortAscendingThenTheOtherWayAndKeepTheFocusItem)
{
    ReportFixture f(0, 0);
    // Column 0 is empty and column 1 holds the sort texts, so the order can only come from the
    // clicked column.
    for (const char16_t* t : {u"b", u"a", u"d", u"c"}) addItem(f.model, {u"", t});
    f.model.selectRow(0, false);  // item 0, "b"
    f.model.headerItemClicked(1);
    EXPECT_EQ(rowItems(f.model), (Items{1, 0, 3, 2}));
    bool ascending = false;
    EXPECT_EQ(f.model.header().sortColumn(&ascending), 1);
    EXPECT_TRUE(ascending);
    // Item 0, "b", goes from row 0 to row 1 behind "a", and the focus row changes with it.
    // Descending order then puts it in row 2, after "d" and "c".
    EXPECT_EQ(f.model.focusRow(), 1);
    EXPECT_EQ(f.model.itemToRow(0), 1);
    f.model.headerItemClicked(1);
    EXPECT_EQ(rowItems(f.model), (Items{2, 3, 0, 1}));
    EXPECT_EQ(f.model.focusRow(), 2);
    EXPECT_EQ(f.parent.columnNotes.size(), 2u);

    struct Case { const char* name; uint32_t styles; bool veto; };
    // In both cases the click is reported to the parent once and the rows keep their insertion
    // order.
    for (Case c : {Case{"vetoed", 0, true}, Case{"no sort", ReportStyleNoSort, false}}) {
        ReportFixture g(0, c.styles);
        for (const char16_t* t : {u"b", u"a"}) addItem(g.model, {t});
        g.parent.vetoColumn = c.veto;
        g.model.headerItemClicked(0);
        EXPECT_EQ(rowItems(g.model), (Items{0, 1})) << c.name;
        EXPECT_EQ(g.parent.columnNotes.size(), 1u) << c.name;
    }
}

TEST(ReportSort, CellsWithoutTextCompareByCheckThenImage)
{
    ReportFixture f(0, 0);
    struct Cell { int check, image; };
    // The checks 2, -1, 0, 1 give the order 1, 2, 3, 0. Images alone would give 0, 3, 1, 2, so the
    // result shows that the check is compared first.
    for (Cell c : {Cell{2, 0}, Cell{-1, 5}, Cell{0, 9}, Cell{1, 1}}) {
        ReportItem r;
        r.subitem = 0;
        r.mask = ItemCheck | ItemImage;
        r.check = c.check;
        r.image = c.image;
        f.model.insertItem(r);
    }
    f.model.sortByColumn(0, true);
    EXPECT_EQ(rowItems(f.model), (Items{1, 2, 3, 0}));
    EXPECT_LT(f.model.compareItems(1, 0, 2, 0), 0);

    char16_t a[] = u"abc", b[] = u"abd";
    ReportItem ra, rb;
    ra.mask = rb.mask = ItemText | ItemImage;
    ra.text = a;
    rb.text = b;
    ra.image = 9;
    // "abc" sorts before "abd" although `ra` has the higher image: a difference in text settles
    // the comparison.
    EXPECT_LT(ReportModel::compareSubItems(ra, rb), 0);
    // The records point at these arrays, so shortening the arrays empties both texts without
    // setting the records again.
    a[0] = u'\0';
    b[0] = u'\0';
    EXPECT_GT(ReportModel::compareSubItems(ra, rb), 0);  // empty texts: the images decide
}

TEST(ReportSort, TreeSortsEverySiblingList)
{
    TreeFixture f;
    f.model.setCellText(1, 0, u"Z");  // A1 after A2
    f.model.setCellText(4, 0, u"0");  // B before A
    f.model.expand(0, ExpandAction::Expand);
    f.model.sortByColumn(0, true);
    // "0" sorts before "A" on the top level, and "A2" before "Z" among A's children. Siblings are
    // ordered within their own list, so children stay below their parent.
    EXPECT_EQ(rowItems(f.model), (Items{4, 0, 3, 1}));
    // A1 is still item 1 although it now stands in row 3. Its child, hidden during the sort,
    // appears right below it.
    f.model.expand(1, ExpandAction::Expand);
    EXPECT_EQ(rowItems(f.model), (Items{4, 0, 3, 1, 2}));
}

TEST(ReportColumns, DividerDoubleClickFitsTheWidestCellOfTheItemArray)
{
    struct Case { const char* name; uint32_t styles; uint32_t extra; bool veto; int width; };
    // The fitted width is that of "abcdef": six characters of 7 pixels between margins of 6, 54 in
    // all. The other cases must keep the defined 50.
    for (Case c : {Case{"fits", 0, 0, false, 6 + 42 + 6}, Case{"fixed", 0, HeaderFixedWidth, false, 50},
                   Case{"vetoed", 0, 0, true, 50}, Case{"virtual", ReportStyleVirtual, 0, false, 50}}) {
        ReportFixture f(0, c.styles);
        ReportSubItem def;
        def.width = 50;
        // The header flags travel in the upper 16 bits of the format.
        def.format = HdfString | (c.extra << 16);
        f.model.defineSubItem(3, def);
        f.model.insertColumn(3, 3);
        f.model.imageWidth = 16;
        if (!f.model.isVirtual()) {
            addItem(f.model, {u"", u"", u"", u"ab"});
            // The widest cell is neither in the first nor in the last row, so measuring only one
            // end would give a smaller width.
            addItem(f.model, {u"", u"", u"", u"abcdef"});
            int item = addItem(f.model, {u"", u"", u"", u"a"});
            ReportItem r;
            r.item = item;
            r.subitem = 3;
            r.mask = ItemImage;
            r.image = 0;
            f.model.setItem(r);  // 6 + 16 + 6 + 7 + 6 = 41
        }
        f.parent.vetoColumn = c.veto;
        f.model.headerDividerDoubleClicked(3);
        EXPECT_EQ(f.model.getColumnWidth(3), c.width) << c.name;
    }
}

TEST(ReportKeyboard, HomeAndEndMoveToTheEndsWithShiftAndCtrl)
{
    ReportFixture f(10);
    for (int i = 0; i < 3; ++i) f.model.keyDown(ReportKey::Down, false, false);
    EXPECT_TRUE(f.model.keyDown(ReportKey::End, false, false));
    EXPECT_EQ(f.model.focusRow(), 9);
    // Scrolling stops with rows 6 to 9 from the top, the focus row being the last.
    EXPECT_EQ(f.model.topRow(), 6);
    EXPECT_EQ(f.model.selection(), (Items{9}));
    f.model.keyDown(ReportKey::Home, false, true);  // shift: from the anchor at 9
    EXPECT_EQ(f.model.focusRow(), 0);
    EXPECT_EQ(f.model.topRow(), 0);
    Items all = f.model.selection();
    // Sorted because the check is about which rows are selected, not about the order in which
    // selection() lists them.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (Items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    f.model.keyDown(ReportKey::End, true, false);  // ctrl: the focus alone moves
    EXPECT_EQ(f.model.focusRow(), 9);
    EXPECT_EQ(f.model.anchorRow(), 9);
    // Moving the focus with ctrl leaves both the anchor and the ten selected rows as they were.
    EXPECT_EQ(f.model.selection().size(), 10u);
    f.model.keyDown(ReportKey::Home, false, false);
    EXPECT_EQ(f.model.selection(), (Items{0}));
}

TEST(ReportKeyboard, CellFocusSkipsColumnsThatRefuseItAndScrollsThemIntoView)
{
    // Four columns of 120 need 480 pixels and the area has 300, so reaching the last one requires
    // scrolling. No parent is set here.
    ReportModel model(ReportStyleVirtual | ReportStyleCellFocus);
    model.setRowsArea({0, 20, 300, 120});
    for (int i = 0; i < 4; ++i) {
        ReportSubItem def;
        def.width = 120;
        if (i == 2) def.format |= NoCellFocus;
        model.defineSubItem(i, def);
        model.insertColumn(i, i);
    }
    model.setItemCount(5);
    struct Step { ReportKey key; int column; int scroll; };
    // Focus starts on no column (-1) and can return there by Left from column 0. Column 2 is
    // skipped both ways. Column 1 spans 120 to 240 and needs no scroll at first; column 3 does not
    // fit, so its left edge, 3 * 120 = 360, becomes the scroll position. Going back, column 1 is
    // then off to the left and gives 120.
    for (Step s : {Step{ReportKey::Right, 0, 0}, Step{ReportKey::Right, 1, 0}, Step{ReportKey::Right, 3, 360},
                   Step{ReportKey::Right, 3, 360}, Step{ReportKey::Left, 1, 120}, Step{ReportKey::Left, 0, 0},
                   Step{ReportKey::Left, -1, 0}}) {
        // keyDown returns false for these moves even when the focus column changes, unlike Left
        // and Right in the tree.
        EXPECT_FALSE(model.keyDown(s.key, false, false));
        EXPECT_EQ(model.focusColumn(), s.column);
        EXPECT_EQ(model.hScroll(), s.scroll) << "column " << s.column;
    }
}

}  // namespace
}  // namespace report::testing
