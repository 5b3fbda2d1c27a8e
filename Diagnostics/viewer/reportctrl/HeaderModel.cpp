/*
 * Keeps the header's items in two parallel vectors, items_ and extras_, and a permutation, order_,
 * that maps display positions to item indices. Reordering leaves the indices alone, but deleting
 * an item shifts those above it down, in order_ and the sort mark too. Edges and hits are summed
 * from the widths in display order. A drop takes two steps: dropPosition turns an x into a
 * position, and orderAfterDrop turns that into an order for setOrderArray.
 */
#include "HeaderModel.h"

#include <algorithm>

namespace report {

int HeaderModel::insertItem(const HeaderItem& item, int order)
{
    int index = count();
    items_.push_back(item);
    extras_.emplace_back();
    order = std::clamp(order, 0, index);
    order_.insert(order_.begin() + order, index);
    if (sortItem_ >= index) ++sortItem_;
    return index;
}

bool HeaderModel::deleteItem(int index)
{
    if (index < 0 || index >= count()) return false;
    items_.erase(items_.begin() + index);
    extras_.erase(extras_.begin() + index);
    order_.erase(std::find(order_.begin(), order_.end(), index));
    // The order {2, 0, 1} without item 0 becomes {1, 0}.
    for (int& i : order_)
        if (i > index) --i;
    if (sortItem_ == index) sortItem_ = -1;
    else if (sortItem_ > index) --sortItem_;
    return true;
}

bool HeaderModel::setItemWidth(int index, int width)
{
    if (index < 0 || index >= count()) return false;
    if (items_[index].width != width) {
        items_[index].width = width;
        if (changed) changed(index, true);
    }
    return true;
}

bool HeaderModel::setItemFormat(int index, uint32_t format)
{
    if (index < 0 || index >= count()) return false;
    items_[index].format = format;
    if (changed) changed(index, false);
    return true;
}

void HeaderModel::renumberSubitems(int from, int delta)
{
    for (HeaderItem& it : items_)
        if (it.subitem >= from) it.subitem += delta;
}

bool HeaderModel::setOrderArray(const std::vector<int>& order)
{
    // Sorting a copy and comparing it with 0, 1, 2 and so on finds duplicates and gaps at once; a
    // refused order leaves the old one in place.
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < count(); ++i)
        if (static_cast<int>(sorted.size()) != count() || sorted[i] != i) return false;
    order_ = order;
    return true;
}

int HeaderModel::orderOf(int index) const
{
    auto it = std::find(order_.begin(), order_.end(), index);
    return it == order_.end() ? -1 : static_cast<int>(it - order_.begin());
}

int HeaderModel::itemLeft(int index) const
{
    int left = 0;
    for (int i : order_) {
        if (i == index) return left;
        left += items_[i].width;
    }
    // An unknown index gives the total width.
    return left;
}

int HeaderModel::totalWidth() const
{
    int w = 0;
    for (const HeaderItem& i : items_) w += i.width;
    return w;
}

int HeaderModel::itemAt(int x) const
{
    int left = 0;
    for (int i : order_) {
        if (x >= left && x < left + items_[i].width) return i;
        left += items_[i].width;
    }
    return -1;
}

bool HeaderModel::setItemEx(int index, const HeaderItemExtra& extra)
{
    if (index < 0 || index >= count()) return false;
    extras_[index] = extra;
    int width = items_[index].width;
    // A fitted width is measured first and then held to the limits, which a fixed item skips.
    if (extra.flags & HeaderFitWidth) width = measureItem(index, extra.flags & HeaderArrowRoom);
    if (!(extra.flags & HeaderFixedWidth)) {
        width = std::max(width, extra.minWidth);
        if (extra.maxWidth > 0) width = std::min(width, extra.maxWidth);
    }
    setItemWidth(index, width);
    return true;
}

bool HeaderModel::getItemEx(int index, HeaderItemExtra& extra) const
{
    if (index < 0 || index >= count()) return false;
    extra = extras_[index];
    if (extra.flags & HeaderFixedWidth) extra.minWidth = extra.maxWidth = items_[index].width;
    return true;
}

int HeaderModel::clampTrackedWidth(int index, int width) const
{
    const HeaderItemExtra& e = extras_.at(index);
    if (e.flags & HeaderFixedWidth) return items_[index].width;
    int maxWidth = e.maxWidth > 0 ? e.maxWidth : WidthLimit;
    return std::clamp(width, std::max(e.minWidth, 0), maxWidth);
}

int HeaderModel::measureItem(int index, bool reserveArrow) const
{
    const HeaderItem& it = items_.at(index);
    // A 16 pixel image, arrow room and a text 28 wide give 6 + 22 + 14 + 34 = 76.
    int w = Margin;
    if (it.format & HdfImage) w += Margin + imageWidth;
    if (reserveArrow) w += Margin + ArrowSize;
    if ((it.format & HdfString) && !it.text.empty()) w += textWidth(it.text) + Margin;
    return w;
}

// The right half of an item means the place behind it. With three items of 100 in order and item 0
// dragged, x = 160 gives 2, while x = 120 gives 1, where item 0 already ends, so the result is -1.
int HeaderModel::dropPosition(int dragged, int x) const
{
    int index = itemAt(x);
    if (index < 0) return -1;
    int pos = orderOf(index);
    if (x >= itemLeft(index) + items_[index].width / 2) ++pos;
    int own = orderOf(dragged);
    return pos == own || pos == own + 1 ? -1 : pos;
}

std::vector<int> HeaderModel::orderAfterDrop(int dragged, int dropPosition) const
{
    std::vector<int> order = order_;
    if (dropPosition < 0 || dropPosition > count()) return order;
    // The neighbour is looked up before the erase, which shifts positions. Moving item 0 to
    // position 2 of {0, 1, 2} gives {1, 0, 2}.
    int before = dropPosition < count() ? order_[dropPosition] : -1;
    order.erase(std::find(order.begin(), order.end(), dragged));
    auto at = before < 0 ? order.end() : std::find(order.begin(), order.end(), before);
    order.insert(at, dragged);
    return order;
}

}  // namespace report
