// The items of the flat header without any drawing: widths, formats, the subitem each
// item carries, the order array, the extra record per item (limits, fixed width, tooltip)
// and the sort mark. The header widget paints and drags over it; the report list's
// columns are its items.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace report {

enum HeaderFormat : uint32_t { HdfLeft = 0x0, HdfRight = 0x1, HdfCenter = 0x2, HdfImage = 0x0800, HdfString = 0x4000 };

enum HeaderExtraFlags : uint32_t {
    HeaderFitWidth = 0x01,
    HeaderArrowRoom = 0x02,
    HeaderFixedWidth = 0x04,
    HeaderHasTip = 0x08,
    HeaderNotRemovable = 0x10,
};

struct HeaderItem {
    int width = 0;
    uint32_t format = 0;
    int subitem = -1;  // the item's lParam
    int image = 0;
    std::u16string text;
};

struct HeaderItemExtra {
    uint32_t flags = 0;
    int minWidth = 0;
    int maxWidth = 0;  // 0 = no maximum
    std::u16string tip;
};

class HeaderModel {
public:
    static constexpr int Margin = 6;
    static constexpr int ArrowSize = 8;
    static constexpr int WidthLimit = 16384;  // stands for "no maximum"

    int count() const { return static_cast<int>(items_.size()); }
    const HeaderItem& item(int index) const { return items_.at(index); }
    // Appends an item shown at order position `order` (clamped); returns its index.
    int insertItem(const HeaderItem& item, int order);
    bool deleteItem(int index);
    // Sets the width and reports the change through the changed callback.
    bool setItemWidth(int index, int width);
    bool setItemFormat(int index, uint32_t format);
    // Moves the subitem numbers at or above `from` by `delta` (subitems defined or deleted).
    void renumberSubitems(int from, int delta);

    const std::vector<int>& orderArray() const { return order_; }
    bool setOrderArray(const std::vector<int>& order);
    int orderOf(int index) const;  // order position of an item, -1 when none
    int itemLeft(int index) const;  // in header coordinates (unscrolled)
    int totalWidth() const;
    int itemAt(int x) const;  // item index under a header x, -1 when none

    bool setItemEx(int index, const HeaderItemExtra& extra);
    bool getItemEx(int index, HeaderItemExtra& extra) const;
    // The width a divider drag can give: minimum .. maximum, where 0 counts as 16384; a
    // fixed item keeps its width.
    int clampTrackedWidth(int index, int width) const;
    int measureItem(int index, bool reserveArrow) const;

    void setSortColumn(int index, bool ascending) { sortItem_ = index; sortAscending_ = ascending; }
    int sortColumn(bool* ascending = nullptr) const
    {
        if (ascending) *ascending = sortAscending_;
        return sortItem_;
    }

    // Dropping: the order position before which the dragged item lands, from a header x;
    // -1 (off the items or no move) and the order after a drop.
    int dropPosition(int dragged, int x) const;
    std::vector<int> orderAfterDrop(int dragged, int dropPosition) const;

    std::function<int(const std::u16string&)> textWidth = [](const std::u16string& s) { return int(s.size()) * 7; };
    int imageWidth = 0;
    // Told of every width or format change (index, width changed).
    std::function<void(int, bool)> changed;

private:
    std::vector<HeaderItem> items_;
    std::vector<HeaderItemExtra> extras_;
    std::vector<int> order_;  // position -> item index
    int sortItem_ = -1;
    bool sortAscending_ = false;
};

}  // namespace report
