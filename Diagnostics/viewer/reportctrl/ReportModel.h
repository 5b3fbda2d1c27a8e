// The report list without its window: the 128-row cache of virtual mode, the row count,
// focus, anchor and selection, the subitem definitions and shown columns (the items of a
// HeaderModel), rectangles, hit testing, visible rows, the vertical scroll requests and the
// keyboard and mouse rules. The widget paints it and forwards input; the parent answers
// through ReportParent.
#pragma once

#include "HeaderModel.h"
#include "ReportRow.h"
#include "ReportTypes.h"

#include <array>
#include <functional>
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

    // Rows and cells (virtual mode).
    void setItemCount(int count);
    int itemCount() const { return count_; }
    ReportRow& getCell(int item, int subitem, uint32_t mask);
    void requestItem(ReportRow& row, int item, int subitem, uint32_t mask);
    bool getItem(ReportItem& item);
    uint32_t getItemStateFlags(int row);
    void setItemStateFlags(int row, uint32_t value, uint32_t mask);
    void invalidateCachedItem(int row);  // -2 all, -1 the new-item row
    const ReportRow* lookupCachedItem(int row) const;
    std::u16string getRowText(int item, char16_t separator);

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

    // Geometry. Rows area in client coordinates; positions: horizontal pixels, top row.
    void setRowsArea(const Rect& r) { rowsArea_ = r; }
    const Rect& rowsArea() const { return rowsArea_; }
    void setNewItemBand(const Rect& r) { newItemBand_ = r; }
    int rowHeight = 10;
    int imageWidth = 0;
    int checkWidth() const { return rowHeight - 2; }
    int topRow() const { return std::min(top_, count_); }
    void setTopRow(int top);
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
    void repaintRows(int first, int last);
    void moveFocusTo(int target, bool ctrl, bool shift);
    int lastFullyVisible();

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
};

}  // namespace report
