/*
 * Keeps the hidden and displayed columns and the selection in each as plain data, so a caller
 * changes the lists here and then redraws from them. Moves between the two lists share one helper,
 * which also repairs the source's selection. An editing call that finds no usable selection
 * changes nothing.
 */
#include "Diagnostics/viewer/pages/ColumnLists.h"

#include <utility>

namespace kv::diagnostics::viewer {

namespace {

// The source index is clamped after the erase: with 3 lines and index 2 selected it becomes 1, and
// taking the only line leaves -1. The target's selection is not touched.
bool move(std::vector<ColumnLine>& from, int& fromSelected, std::vector<ColumnLine>& to)
{
    if (fromSelected < 0 || fromSelected >= int(from.size()))
        return false;
    to.push_back(std::move(from[std::size_t(fromSelected)]));
    from.erase(from.begin() + fromSelected);
    if (fromSelected >= int(from.size()))
        fromSelected = int(from.size()) - 1;
    return true;
}

}  // namespace

ColumnControls ColumnLists::controls() const
{
    ColumnControls c;
    const int d = displayedSelected;
    const int n = int(displayed.size());
    // With a single displayed line, d and n - 1 are both 0, so neither up nor down is allowed.
    c.up = d != -1 && d != 0;
    c.down = d != -1 && d != n - 1;
    c.remove = c.widthEdit = d != -1;
    if (d != -1) {
        const std::uint16_t width = displayed[std::size_t(d)].width();
        c.widthShown = width == kFixedWidth ? kFixedWidthShown : width;
        if (width == kFixedWidth)
            c.widthEdit = false;
    }
    c.add = hiddenSelected != -1;
    return c;
}

bool ColumnLists::moveToDisplayed()
{
    return move(hidden, hiddenSelected, displayed);
}

bool ColumnLists::moveToHidden()
{
    return move(displayed, displayedSelected, hidden);
}

bool ColumnLists::moveUp()
{
    if (displayedSelected < 1 || displayedSelected >= int(displayed.size()))
        return false;
    std::swap(displayed[std::size_t(displayedSelected)], displayed[std::size_t(displayedSelected - 1)]);
    --displayedSelected;
    return true;
}

bool ColumnLists::moveDown()
{
    if (displayedSelected < 0 || displayedSelected + 1 >= int(displayed.size()))
        return false;
    std::swap(displayed[std::size_t(displayedSelected)], displayed[std::size_t(displayedSelected + 1)]);
    ++displayedSelected;
    return true;
}

void ColumnLists::setSelectedWidth(long value)
{
    if (displayedSelected < 0 || displayedSelected >= int(displayed.size()))
        return;
    ColumnLine& line = displayed[std::size_t(displayedSelected)];
    if (line.width() == kFixedWidth)
        return;
    // Only the low 16 bits change, so the base-field flag survives: 0x10064 with 250 typed becomes
    // 0x100FA.
    line.data = (line.data & ~std::uint32_t(0xFFFF)) | (std::uint32_t(value) & 0xFFFF);
}

}  // namespace kv::diagnostics::viewer
