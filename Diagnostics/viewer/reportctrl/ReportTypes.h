// Plain records and constants of the report list: styles, item masks and states, the
// notification codes and records that pass between the list and its parent, and the
// hit-test record. Nothing here knows of any widget toolkit.
#pragma once

#include <cstdint>
#include <string>

namespace report {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Report styles (the low word of the window style).
enum ReportStyle : uint32_t {
    ReportStyleSingleSelect = 0x0001,
    ReportStyleShowSelAlways = 0x0002,
    ReportStyleKeepCellColors = 0x0004,
    ReportStyleAlternateRows = 0x0008,
    ReportStyleHorzGrid = 0x0010,
    ReportStyleVertGrid = 0x0020,
    ReportStyleNoHeader = 0x0040,
    ReportStyleNoSort = 0x0080,
    ReportStyleColumnRemoval = 0x0100,
    ReportStyleNewItemRow = 0x0200,
    ReportStyleGridToBottom = 0x0400,
    ReportStyleVirtual = 0x0800,
    ReportStyleCellFocus = 0x1000,
    ReportStyleCellTips = 0x2000,
    ReportStyleTree = 0xC000,  // either bit
};

enum ItemMask : uint32_t {
    ItemText = 0x0001,
    ItemTextColor = 0x0002,
    ItemImage = 0x0004,
    ItemCheck = 0x0008,
    ItemBackColor = 0x0010,
    ItemPreviewHeight = 0x0020,
    ItemState = 0x0040,
    ItemData = 0x0080,
    ItemTreeLevel = 0x0100,
    ItemOverlay = 0x0200,
};

enum ItemStateBits : uint32_t {
    ItemStateFocused = 0x0001,
    ItemStateSelected = 0x0002,
    ItemStateBold = 0x0004,
    ItemStateReadOnly = 0x0008,
    ItemStateCustomDraw = 0x0010,
    ItemStateHasChildren = 0x0020,
    ItemStateExpanded = 0x0040,
    ItemStateBlend25 = 0x0080,
    ItemStateBlend50 = 0x0100,
};

// Row numbers with a meaning of their own.
inline constexpr int NewItemRow = -1;
inline constexpr int NoRow = -2;

// How cells pass between the list, its parent and its callers.
struct ReportItem {
    uint32_t mask = 0;
    int item = 0;
    int subitem = 0;
    char16_t* text = nullptr;
    int textLength = 0;  // buffer size in characters, terminator included
    int textColor = -1;
    int image = -1;
    int check = -1;
    int backColor = -1;
    int previewHeight = 0;
    int treeLevel = -1;
    uint32_t state = 0;
    uint32_t data = 0;
    int overlay = -1;
};

enum ReportNotification : int {
    ItemDrawn = -2048,
    Click = -2049,
    DoubleClick = -2050,
    ItemStateChanging = -2051,
    ItemStateChanged = -2052,
    ColumnClick = -2053,
    ColumnChanged = -2054,
    ItemDeleted = -2055,
    ItemRequest = -2056,
    EditBegin = -2057,
    EditEnd = -2058,
    KeyDown = -2059,
    DividerDoubleClick = -2060,
    RightClick = -2061,
    EditLostFocus = -2062,
    CustomDraw = -2063,
    ItemExpanding = -2064,
    ItemExpanded = -2065,
    HeaderRightClick = -2066,
};

// The record of the mouse, key, state and column notifications; a sender fills only the
// fields its notification names.
struct ReportNotify {
    uint32_t keyFlags = 0;
    int x = 0, y = 0;
    uint32_t hitFlags = 0;
    void* treeNode = nullptr;
    int item = NoRow;
    int subitem = -1;
    uint32_t state = 0;
    uint32_t data = 0;
};

enum HitFlags : uint32_t {
    HitNowhere = 0x0001,
    HitImage = 0x0002,
    HitCheck = 0x0004,
    HitText = 0x0008,
    HitPreview = 0x0010,
    HitTreeButton = 0x0020,
    HitNewItemRow = 0x0040,
    HitAbove = 0x0100,
    HitBelow = 0x0200,
    HitRight = 0x0400,
    HitLeft = 0x0800,
};

struct ReportHitTest {
    int x = 0, y = 0;
    uint32_t flags = 0;
    void* treeNode = nullptr;
    int item = NoRow;
    int subitem = -1;
    int row = NoRow;
    int column = -1;
    Rect rect;
};

struct ReportEdit {
    int item = 0;
    int subitem = 0;
    bool button = false;
    void* editWindow = nullptr;
    Rect rect;
    int key = 0;
    char16_t* text = nullptr;
    uint32_t data = 0;
};

struct ReportItemDrawn {
    int item = 0;
    uint32_t state = 0;
    void* painter = nullptr;
    Rect preview;
    uint32_t data = 0;
};

struct ReportCustomDraw {
    ReportItem* item = nullptr;
    void* painter = nullptr;
    Rect rect;
};

// The parent's side of the notifications: every call is synchronous and its answer counts
// as the table of notifications says. The default answers 0.
class ReportParent {
public:
    virtual ~ReportParent() = default;
    // Click, DoubleClick, ItemStateChanging/Changed, ColumnChanged, ItemDeleted, KeyDown,
    // RightClick, ItemExpanding, ItemExpanded.
    virtual long onNotify(ReportNotification, ReportNotify&) { return 0; }
    virtual long onItemRequest(ReportItem&) { return 0; }
    // ColumnClick, DividerDoubleClick, HeaderRightClick: the subitem of the header item.
    virtual long onColumnNotify(ReportNotification, int /*subitem*/) { return 0; }
    virtual long onEdit(ReportNotification, ReportEdit&) { return 0; }
    virtual long onItemDrawn(ReportItemDrawn&) { return 0; }
    virtual long onCustomDraw(ReportCustomDraw&) { return 0; }
};

}  // namespace report
