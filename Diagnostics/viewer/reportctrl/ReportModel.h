// The report list without its window: the 128-row cache of virtual mode, the row count,
// focus, anchor and selection, the subitem definitions and shown columns (the items of a
// HeaderModel), rectangles, hit testing, visible rows, the vertical scroll requests and the
// keyboard and mouse rules. The widget paints it and forwards input; the parent answers
// through ReportParent.
#pragma once

#include "Diagnostics/viewer/reportctrl/HeaderModel.h"
#include "Diagnostics/viewer/reportctrl/ReportRow.h"
#include "Diagnostics/viewer/reportctrl/ReportTypes.h"

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace report {

struct ReportSubItem {
    uint32_t format = HdfLeft | HdfString;  // bits 16-23: header extra flags; 24 image room; 25 check room; 26 no cell focus
    int width = -1;
    int minWidth = 0;
    int maxWidth = 0;
    int image = 0;
    std::u16string caption;
};

enum SubItemFormat : uint32_t { ReserveImage = 1u << 24, ReserveCheck = 1u << 25, NoCellFocus = 1u << 26 };

enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, Thumb, Top, Bottom };

enum class ReportKey { Escape, Space, PageUp, PageDown, End, Home, Left, Right, Up, Down, Other };

// A row's place in the tree of item-array mode (tree styles).
struct ReportTreeNode {
    ReportTreeNode* parent = nullptr;
    ReportTreeNode* firstChild = nullptr;
    ReportTreeNode* nextSibling = nullptr;
    int item = -1;
    int fullRowSubitem = -1;  // -1 = none; else that cell is drawn across the whole row
    bool expanded = false;
    int level = 0;  // the root is 0, its children 1
};

enum class ExpandAction { Collapse = 0, Expand = 1, Toggle = 2 };

// What the window must do after the model changed something.
class ReportRepaint {
public:
    virtual ~ReportRepaint() = default;
    virtual void repaintRows(int /*first*/, int /*last*/) {}
    virtual void repaintAll() {}
    virtual void scrolled() {}  // a scroll position changed
};

class ReportModel {
public:
    static constexpr int CacheSlots = 128;
    static constexpr int CellMargin = 6;
    static constexpr int DefaultColumnWidth = 200;
    static constexpr int RequestTextLength = 256;

    explicit ReportModel(uint32_t styles = ReportStyleVirtual);

    void setParent(ReportParent* parent) { parent_ = parent; }
    void setRepaint(ReportRepaint* repaint) { repaint_ = repaint; }
    uint32_t styles() const { return styles_; }
    void setStyles(uint32_t styles);
    bool hasStyle(uint32_t s) const { return (styles_ & s) != 0; }
    bool isVirtual() const { return hasStyle(ReportStyleVirtual); }
    uint32_t notifyMask = 0xFFFFFFFFu;

    // Notifications; nothing is sent and the answer is 0 without a parent or mask bit.
    bool mayNotify(ReportNotification code) const;
    long notify(ReportNotification code, ReportNotify& n);
    long notifyColumn(ReportNotification code, int subitem);
    long notifyEdit(ReportNotification code, ReportEdit& edit);
    long parentAnswer(ReportItemDrawn& drawn);
    long parentAnswer(ReportCustomDraw& draw);

    // Rows and cells. The row count is the parent's in virtual mode, else the number of
    // rows in the row order.
    void setItemCount(int count);  // virtual mode only
    int itemCount() const { return count_; }
    ReportRow& getCell(int item, int subitem, uint32_t mask);
    ReportRow& rowRecord(int row, int subitem, uint32_t mask) { return getCell(rowToItem(row), subitem, mask); }
    void requestItem(ReportRow& row, int item, int subitem, uint32_t mask);
    bool getItem(ReportItem& item);
    uint32_t getItemStateFlags(int row);
    void setItemStateFlags(int row, uint32_t value, uint32_t mask);
    void invalidateCachedItem(int row);  // -2 all, -1 the new-item row
    const ReportRow* lookupCachedItem(int row) const;
    std::u16string getRowText(int item, char16_t separator);
    int rowToItem(int row);
    int itemToRow(int item);

    // Item-array mode: the list holds its rows. Nothing of the viewer fills it; insertItem
    // appends an item (with the tree styles as the last child of `parentItem`, -1 = root).
    int insertItem(const ReportItem& record, int parentItem = -1);
    bool setItem(const ReportItem& record);
    bool setCellText(int item, int subitem, std::u16string_view text);
    bool deleteItem(int item);
    void deleteAllItems();  // the window's destruction: every item, then the empty list
    int arraySize() const { return static_cast<int>(items_.size()); }
    bool treeRows() const { return hasStyle(ReportStyleTree) && !isVirtual(); }
    ReportTreeNode* treeNode(int item);
    bool setFullRowSubItem(int item, int subitem);
    bool expand(int item, ExpandAction action);
    int compareItems(int item1, int subitem1, int item2, int subitem2);
    static int compareSubItems(const ReportItem& a, const ReportItem& b);
    void sortByColumn(int subitem, bool ascending);

    // Selection.
    void selectItems(int first, int last, bool select, bool keep, bool toggle, bool notify);
    void selectRow(int row, bool keep) { selectItems(row, row, true, keep, false, false); }
    void clearSelection();
    const std::vector<int>& selection() const { return selection_; }
    bool isListed(int item) const;
    int focusRow() const { return focus_; }
    int anchorRow() const { return anchor_; }
    int focusColumn() const { return focusColumn_; }

    // Subitems and columns.
    int defineSubItem(int position, const ReportSubItem& def);
    bool deleteSubItem(int subitem);
    void deleteAllSubItems();
    int subItemCount() const { return static_cast<int>(subitems_.size()); }
    const ReportSubItem& subItem(int subitem) const { return subitems_.at(subitem); }
    int insertColumn(int subitem, int position);
    bool deleteColumn(int subitem);
    bool hideAllColumns();
    bool setColumnWidth(int subitem, int width);
    int getColumnWidth(int subitem) const { return subitems_.at(subitem).width; }
    int findColumn(int subitem);
    int getColumnSubItem(int position);
    bool isColumnShown(int subitem) { return findColumn(subitem) >= 0; }
    int columnCount() const { return header_.count(); }
    void updateColumnOrder();
    void markColumnOrderDirty() { orderDirty_ = true; }
    int totalColumnWidth() const { return totalWidth_; }
    int columnLeft(int position);  // unscrolled, from the rows area's left
    HeaderModel& header() { return header_; }

    // The list's handling of its header's clicks (ColumnClick, then sorting) and divider
    // double clicks (DividerDoubleClick, then the widest cell's width); `index` is the
    // header item.
    void headerItemClicked(int index);
    void headerDividerDoubleClicked(int index);
    int widestCell(int subitem);
    // Measures a shown cell text (bold rows in the bold font); the window sets it.
    std::function<int(const std::u16string&, bool bold)> textWidth = [](const std::u16string& s, bool) {
        return int(s.size()) * 7;
    };

    // Geometry. Rows area in client coordinates; positions: horizontal pixels, top row.
    // A new area keeps the rows filling it: the top row moves up when the last page has room.
    void setRowsArea(const Rect& r);
    const Rect& rowsArea() const { return rowsArea_; }
    void setNewItemBand(const Rect& r) { newItemBand_ = r; }
    const Rect& newItemBand() const { return newItemBand_; }
    static constexpr int DialogFrame = 3;  // the new-item band's frame, above and below its row
    int rowHeight = 10;
    int imageWidth = 0;
    int checkImageWidth = 0;  // 0 without a check-box image list
    int checkWidth() const { return checkImageWidth > 0 ? checkImageWidth : rowHeight - 2; }
    int topRow() const { return std::min(top_, count_); }
    void setTopRow(int top);
    // The top row that shows the last row at the bottom of a full page.
    int lastPageTop();
    int hScroll() const { return hScroll_; }
    void setHScroll(int x);
    int rowBandHeight(int row);  // row height + preview height
    int getVisibleRows(bool fully, int first, int last, bool backwards, int* outFirst, int* outLast);
    bool getItemRect(int row, int position, Rect& rect, int part);
    bool getItemRectEx(int item, int subitem, Rect& rect, int part);
    int hitTest(ReportHitTest& hit);
    int scrollTarget(ScrollRequest request, int thumb = 0);
    void scroll(ScrollRequest request, int thumb = 0);
    bool ensureVisible(int row, bool fully);
    void ensureColumnVisible(int position);

    // Input. Both return whether the framework's default handling should follow.
    bool keyDown(ReportKey key, bool ctrl, bool shift, uint32_t virtualKey = 0, uint32_t keyFlags = 0);
    bool leftButtonDown(int x, int y, bool ctrl, bool shift, uint32_t keyFlags);
    bool rightButtonDown(int x, int y, bool ctrl, bool shift, uint32_t keyFlags);
    bool doubleClick(int x, int y, uint32_t keyFlags);
    // Set by a click on the cell that already had the focus (editing starts there).
    std::function<void(int row, int position, int key)> beginEdit;

    // Colour table; an index outside it gives the fallback (painting never fails on it).
    std::vector<uint32_t> colors;
    uint32_t colorAt(int index, uint32_t fallback) const;

private:
    // The hit test at a mouse point and the notification that reports it.
    ReportNotify mouseNotify(int x, int y, uint32_t keyFlags, ReportHitTest& hit);
    struct Slot {
        int row = NoRow;
        ReportRow record;
    };
    ReportRow* cachedRecord(int row);
    ReportRow& allocCachedItem(int row);
    ReportRow& itemRecord(int item);  // item-array mode; -1 the new-item record
    void setItemState(int item, uint32_t value, uint32_t mask);
    void repaintRows(int first, int last);
    void moveFocusTo(int target, bool ctrl, bool shift);
    void focusRowAlone(int row);
    int lastFullyVisible();
    int itemLimit() const { return isVirtual() ? count_ : arraySize(); }
    void rebuildRows();
    void rowsChanged();
    void removeItem(int item);
    void deleteSubtree(ReportTreeNode* node);
    void sortRange(int low, int high, int subitem, bool ascending);
    void sortChildren(ReportTreeNode* node, int subitem, bool ascending);
    bool treeKey(ReportKey key);

    uint32_t styles_;
    ReportParent* parent_ = nullptr;
    ReportRepaint* repaint_ = nullptr;
    int count_ = 0;
    std::array<Slot, CacheSlots> cache_;
    ReportRow newItem_;
    bool newItemValid_ = false;
    std::u16string requestBuffer_;
    int focus_ = NewItemRow;
    int anchor_ = NewItemRow;
    int focusColumn_ = -1;
    std::vector<int> selection_;
    std::vector<ReportSubItem> subitems_;
    HeaderModel header_;
    std::vector<int> order_;  // copy of the header's order array
    bool orderDirty_ = false;
    int totalWidth_ = 0;
    Rect rowsArea_;
    Rect newItemBand_;
    int top_ = 0;
    int hScroll_ = 0;
    // Item-array mode.
    std::vector<ReportRow> items_;
    std::vector<std::unique_ptr<ReportTreeNode>> nodes_;  // by item
    ReportTreeNode root_;
    std::vector<int> rowOrder_;  // row -> item
    std::unordered_map<int, int> itemRows_;  // item -> row, rebuilt on first use after a change
    bool itemRowsDirty_ = true;
};

}  // namespace report
