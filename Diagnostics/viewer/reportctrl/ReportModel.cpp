#include "ReportModel.h"

#include <algorithm>

namespace report {

ReportModel::ReportModel(uint32_t styles) : styles_(styles)
{
    header_.changed = [this](int index, bool widthChanged) {
        const HeaderItem& it = header_.item(index);
        ReportSubItem& def = subitems_.at(it.subitem);
        if (widthChanged) {
            totalWidth_ += it.width - def.width;
            def.width = it.width;
        } else {
            def.format = (def.format & ~3u) | (it.format & 3u);
        }
        ReportNotify n;
        n.item = NoRow;
        n.subitem = it.subitem;
        notify(ColumnChanged, n);
    };
}

void ReportModel::setStyles(uint32_t styles)
{
    if ((styles ^ styles_) & ReportStyleHorzGrid) rowHeight += (styles & ReportStyleHorzGrid) ? 1 : -1;
    if (!(styles & ReportStyleCellFocus)) focusColumn_ = -1;
    styles_ = styles;
}

bool ReportModel::mayNotify(ReportNotification code) const
{
    return parent_ && (notifyMask & (1u << ((-code) % 32)));
}

long ReportModel::notify(ReportNotification code, ReportNotify& n)
{
    if (!mayNotify(code)) return 0;
    return parent_->onNotify(code, n);
}

long ReportModel::notifyColumn(ReportNotification code, int subitem)
{
    if (!mayNotify(code)) return 0;
    return parent_->onColumnNotify(code, subitem);
}

long ReportModel::notifyEdit(ReportNotification code, ReportEdit& edit)
{
    if (!mayNotify(code)) return 0;
    return parent_->onEdit(code, edit);
}

long ReportModel::parentAnswer(ReportItemDrawn& drawn)
{
    if (!mayNotify(ItemDrawn)) return 0;
    return parent_->onItemDrawn(drawn);
}

long ReportModel::parentAnswer(ReportCustomDraw& draw)
{
    if (!mayNotify(CustomDraw)) return 0;
    return parent_->onCustomDraw(draw);
}

uint32_t ReportModel::colorAt(int index, uint32_t fallback) const
{
    return index >= 0 && index < static_cast<int>(colors.size()) ? colors[index] : fallback;
}

// ---- cache and cells ----

ReportRow* ReportModel::cachedRecord(int row)
{
    if (row == NewItemRow) return newItemValid_ ? &newItem_ : nullptr;
    if (row < 0) return nullptr;
    Slot& s = cache_[row % CacheSlots];
    return s.row == row ? &s.record : nullptr;
}

const ReportRow* ReportModel::lookupCachedItem(int row) const
{
    return const_cast<ReportModel*>(this)->cachedRecord(row);
}

ReportRow& ReportModel::allocCachedItem(int row)
{
    ReportRow* r;
    if (row == NewItemRow) {
        newItemValid_ = true;
        r = &newItem_;
    } else {
        Slot& s = cache_[row % CacheSlots];
        s.row = row;
        r = &s.record;
    }
    *r = ReportRow();
    r->reset(subItemCount());
    return *r;
}

ReportRow& ReportModel::getCell(int item, int subitem, uint32_t mask)
{
    ReportRow* r = cachedRecord(item);
    if (r && (subitem < 0 || r->isCellSet(subitem))) return *r;
    if (!r) r = &allocCachedItem(item);
    requestItem(*r, item, subitem, mask);
    return *r;
}

void ReportModel::requestItem(ReportRow& row, int item, int subitem, uint32_t mask)
{
    if (!parent_) return;
    ReportItem req;
    req.mask = mask | (subitem >= 0 ? uint32_t(ItemText) : 0u);
    req.item = item;
    req.subitem = subitem;
    if (subitem >= 0) {
        requestBuffer_.assign(RequestTextLength + 1, u'\0');
        req.text = requestBuffer_.data();
        req.textLength = RequestTextLength;
    }
    req.overlay = 0;
    if (!mayNotify(ItemRequest)) req.mask = 0;
    else parent_->onItemRequest(req);

    auto pick = [&](uint32_t bit, int value, int fallback) { return (req.mask & bit) ? value : fallback; };
    if (subitem >= 0) {
        ReportCell c;
        c.image = pick(ItemImage, req.image, -1);
        c.overlay = pick(ItemOverlay, req.overlay, -1);
        c.check = pick(ItemCheck, req.check, -1);
        c.textColor = pick(ItemTextColor, req.textColor, -1);
        std::u16string_view text;
        if ((req.mask & ItemText) && req.text) {
            req.text[RequestTextLength] = u'\0';  // a parent may fill the whole buffer
            text = req.text;
        }
        c.text = ReportRow::storedText(text);
        c.textLength = static_cast<int>(c.text.size());
        row.setCell(subitem, c);
    }
    row.backColor = pick(ItemBackColor, req.backColor, -1);
    row.previewHeight = pick(ItemPreviewHeight, req.previewHeight, 0);
    row.state = pick(ItemState, static_cast<int>(req.state), 0);
    row.treeLevel = pick(ItemTreeLevel, req.treeLevel, -1);
}

bool ReportModel::getItem(ReportItem& out)
{
    if (out.item < -1 || out.item >= count_ || out.subitem >= subItemCount()) return false;
    ReportRow& r = getCell(out.item, out.subitem, out.mask);
    uint32_t asked = out.mask;
    out.mask = 0;
    if (r.backColor >= 0) { out.backColor = r.backColor; out.mask |= ItemBackColor; }
    if (r.previewHeight != 0) { out.previewHeight = r.previewHeight; out.mask |= ItemPreviewHeight; }
    if (r.treeLevel >= 0) { out.treeLevel = r.treeLevel; out.mask |= ItemTreeLevel; }
    if (out.subitem >= 0) {
        ReportCell c = r.cell(out.subitem);
        if ((asked & ItemText) && out.text && out.textLength > 0) {
            size_t n = std::min<size_t>(c.text.size(), out.textLength - 1);
            std::copy_n(c.text.begin(), n, out.text);
            out.text[n] = u'\0';
        }
        if (c.textLength >= 0) out.mask |= ItemText;
        if (c.image >= 0) { out.image = c.image; out.mask |= ItemImage; }
        if (c.overlay >= 0) { out.overlay = c.overlay; out.mask |= ItemOverlay; }
        if (c.check >= 0) { out.check = c.check; out.mask |= ItemCheck; }
        if (c.textColor >= 0) { out.textColor = c.textColor; out.mask |= ItemTextColor; }
    }
    out.state = r.state;
    out.data = r.data;
    out.mask |= ItemState | ItemData;
    return true;
}

uint32_t ReportModel::getItemStateFlags(int row)
{
    if (row < -1 || row >= count_) return 0;
    return getCell(row, -1, 0).state;
}

void ReportModel::setItemStateFlags(int row, uint32_t, uint32_t)
{
    // The parent's next answer decides the state of a virtual row.
    invalidateCachedItem(row);
}

void ReportModel::invalidateCachedItem(int row)
{
    if (row == NoRow) {
        for (Slot& s : cache_) s.row = NoRow;
    } else if (row == NewItemRow) {
        newItemValid_ = false;
    } else if (row >= 0 && cache_[row % CacheSlots].row == row) {
        cache_[row % CacheSlots].row = NoRow;
    }
}

void ReportModel::setItemCount(int count)
{
    count_ = std::max(count, 0);
    if (focus_ >= count_) focus_ = count_ - 1;
    std::erase_if(selection_, [&](int item) { return item >= count_; });
    for (Slot& s : cache_)
        if (s.row >= count_) s.row = NoRow;
    top_ = std::min(top_, count_);
    if (repaint_) {
        repaint_->repaintAll();
        repaint_->scrolled();
    }
}

std::u16string ReportModel::getRowText(int item, char16_t separator)
{
    std::u16string out;
    for (int pos = 0; pos < columnCount(); ++pos) {
        if (pos > 0) out += separator;
        char16_t buf[RequestTextLength + 1] = {};
        ReportItem it;
        it.item = item;
        it.subitem = getColumnSubItem(pos);
        it.mask = ItemText | ItemImage | ItemCheck;
        it.text = buf;
        it.textLength = RequestTextLength + 1;
        if (!getItem(it)) continue;
        std::u16string text = ReportRow::shownText(buf);
        if (!text.empty()) {
            std::replace(text.begin(), text.end(), separator, u' ');
            out += text;
        } else if (it.mask & ItemImage) {
            for (char c : std::to_string(it.image)) out += char16_t(c);
        } else if (it.mask & ItemCheck) {
            for (char c : std::to_string(it.check)) out += char16_t(c);
        }
    }
    return out + u'\n';
}

// ---- selection ----

bool ReportModel::isListed(int item) const
{
    return std::find(selection_.begin(), selection_.end(), item) != selection_.end();
}

void ReportModel::repaintRows(int first, int last)
{
    if (repaint_) repaint_->repaintRows(first, last);
}

void ReportModel::selectItems(int first, int last, bool select, bool keep, bool toggle, bool notifyParent)
{
    if (focus_ != NoRow && focus_ != first) repaintRows(focus_, focus_);
    focus_ = first;
    if (hasStyle(ReportStyleSingleSelect)) last = first;
    if (first > last) std::swap(first, last);
    if (select) {
        for (int row = first; row <= last; ++row) {
            // A row counts as selected when its state says so or it is listed.
            uint32_t old = getItemStateFlags(row);
            bool wasSelected = (old & ItemStateSelected) || isListed(row);
            bool isSelected = toggle ? !wasSelected : true;
            if (wasSelected == isSelected) continue;
            uint32_t now = isSelected ? old | ItemStateSelected : old & ~ItemStateSelected;
            ReportNotify n;
            n.item = row;
            n.subitem = -1;
            n.state = now;
            if (notifyParent && notify(ItemStateChanging, n) != 0) continue;
            if (isSelected && !isListed(row)) selection_.push_back(row);
            if (!isSelected) std::erase(selection_, row);
            setItemStateFlags(row, now, ItemStateSelected);
            if (notifyParent) notify(ItemStateChanged, n);
        }
        repaintRows(first, last);
    } else if (first >= 0) {
        repaintRows(first, first);
    }
    if (select && (hasStyle(ReportStyleSingleSelect) || !keep)) {
        std::vector<int> kept;
        for (int item : selection_) {
            if (item >= first && item <= last) { kept.push_back(item); continue; }
            ReportNotify n;
            n.item = item;
            n.subitem = -1;
            n.state = getItemStateFlags(item) & ~ItemStateSelected;
            if (notifyParent && notify(ItemStateChanging, n) != 0) { kept.push_back(item); continue; }
            setItemStateFlags(item, 0, ItemStateSelected);
            if (notifyParent) notify(ItemStateChanged, n);
            repaintRows(item, item);
        }
        selection_ = kept;
    }
}

void ReportModel::clearSelection()
{
    for (int item : selection_) {
        setItemStateFlags(item, 0, ItemStateSelected);
        repaintRows(item, item);
    }
    selection_.clear();
}

// ---- subitems and columns ----

int ReportModel::defineSubItem(int position, const ReportSubItem& def)
{
    position = std::clamp(position, 0, subItemCount());
    ReportSubItem d = def;
    if (d.width < 0) d.width = DefaultColumnWidth;
    if (!(d.format & HdfImage)) d.image = 0;
    subitems_.insert(subitems_.begin() + position, d);
    header_.renumberSubitems(position, 1);
    newItem_.insertSegment(position);
    return position;
}

bool ReportModel::deleteSubItem(int subitem)
{
    if (subitem < 0 || subitem >= subItemCount()) return false;
    deleteColumn(subitem);
    subitems_.erase(subitems_.begin() + subitem);
    header_.renumberSubitems(subitem + 1, -1);
    newItem_.removeSegment(subitem);
    return true;
}

void ReportModel::deleteAllSubItems()
{
    while (subItemCount() > 0) deleteSubItem(0);
}

int ReportModel::insertColumn(int subitem, int position)
{
    if (subitem < 0 || subitem >= subItemCount() || findColumn(subitem) >= 0) return -1;
    const ReportSubItem& def = subitems_[subitem];
    HeaderItem it;
    it.width = def.width;
    it.format = def.format & 0xFFFF;
    it.subitem = subitem;
    if (it.format & HdfImage) it.image = def.image;
    if (it.format & HdfString) it.text = def.caption;
    int index = header_.insertItem(it, position);
    totalWidth_ += it.width;
    HeaderItemExtra extra;
    extra.flags = (def.format >> 16) & 0xFF;
    extra.minWidth = def.minWidth;
    extra.maxWidth = def.maxWidth;
    if (extra.flags & HeaderHasTip) extra.tip = u"Sort by: " + def.caption;
    header_.setItemEx(index, extra);  // may change the width; the change callback corrects the total
    subitems_[subitem].width = header_.item(index).width;
    updateColumnOrder();
    if (repaint_) repaint_->scrolled();
    return index;
}

bool ReportModel::deleteColumn(int subitem)
{
    int position = findColumn(subitem);
    if (position < 0) return false;
    int index = order_[position];
    totalWidth_ -= header_.item(index).width;
    bool ok = header_.deleteItem(index);  // drops the sort mark with the item
    updateColumnOrder();
    if (repaint_) repaint_->scrolled();
    return ok;
}

bool ReportModel::hideAllColumns()
{
    while (header_.count() > 0)
        if (!deleteColumn(header_.item(0).subitem)) return false;
    return true;
}

bool ReportModel::setColumnWidth(int subitem, int width)
{
    ReportSubItem& def = subitems_.at(subitem);
    if (width < 0) width = DefaultColumnWidth;
    width = std::max(width, def.minWidth);
    if (def.maxWidth > 0) width = std::min(width, def.maxWidth);
    int position = findColumn(subitem);
    if (position >= 0) header_.setItemWidth(order_[position], width);  // the callback moves the total
    def.width = width;
    return true;
}

void ReportModel::updateColumnOrder()
{
    if (header_.count() == 0) {
        order_.clear();
        focusColumn_ = -1;
        orderDirty_ = false;
        return;
    }
    int focusSubitem = -1;
    if (focusColumn_ >= 0 && !order_.empty()) {
        int pos = std::min<int>(focusColumn_, order_.size() - 1);
        if (order_[pos] < header_.count()) focusSubitem = header_.item(order_[pos]).subitem;
    }
    order_ = header_.orderArray();
    orderDirty_ = false;
    focusColumn_ = -1;
    if (focusSubitem >= 0)
        for (int pos = 0; pos < static_cast<int>(order_.size()); ++pos)
            if (header_.item(order_[pos]).subitem == focusSubitem) focusColumn_ = pos;
}

int ReportModel::findColumn(int subitem)
{
    if (orderDirty_) updateColumnOrder();
    for (int pos = 0; pos < static_cast<int>(order_.size()); ++pos)
        if (header_.item(order_[pos]).subitem == subitem) return pos;
    return -1;
}

int ReportModel::getColumnSubItem(int position)
{
    if (orderDirty_) updateColumnOrder();
    if (position < 0 || position >= static_cast<int>(order_.size())) return -1;
    return header_.item(order_[position]).subitem;
}

int ReportModel::columnLeft(int position)
{
    if (orderDirty_) updateColumnOrder();
    int left = 0;
    for (int pos = 0; pos < position && pos < static_cast<int>(order_.size()); ++pos)
        left += header_.item(order_[pos]).width;
    return left;
}

// ---- geometry ----

void ReportModel::setTopRow(int top)
{
    top = std::clamp(top, 0, std::max(count_, 0));
    if (top != top_) {
        top_ = top;
        if (repaint_) repaint_->scrolled();
    }
}

void ReportModel::setHScroll(int x)
{
    x = std::clamp(x, 0, std::max(totalWidth_, 0));
    if (x != hScroll_) {
        hScroll_ = x;
        if (repaint_) repaint_->scrolled();
    }
}

int ReportModel::rowBandHeight(int row)
{
    return rowHeight + getCell(row, -1, 0).previewHeight;
}

int ReportModel::getVisibleRows(bool fully, int first, int last, bool backwards, int* outFirst, int* outLast)
{
    int height = rowsArea_.height();
    int n = 0;
    if (!backwards) {
        if (first < 0) first = topRow();
        int row = first;
        if (first >= count_) {
            if (outFirst) *outFirst = first;
            if (outLast) *outLast = first - 1;
            return 0;
        }
        for (; row < count_ && height > 0; ++row) {
            int h = rowBandHeight(row);
            if (fully && height - h <= 0) break;  // a fully visible row leaves a pixel below it
            height -= h;
            ++n;
        }
        if (outFirst) *outFirst = first;
        if (outLast) *outLast = first + n - 1;
        return n;
    }
    if (last >= count_) last = count_ - 1;
    int row = last;
    for (; row >= 0 && height > 0; --row) {
        int h = rowBandHeight(row);
        if (fully && height - h <= 0) break;
        height -= h;
        ++n;
    }
    if (n == 0 && last >= 0) n = 1;  // a row taller than the area still makes a page
    if (outFirst) *outFirst = last - n + 1;
    if (outLast) *outLast = last;
    return n;
}

int ReportModel::lastFullyVisible()
{
    int last = topRow();
    int n = getVisibleRows(true, topRow(), 0, false, nullptr, &last);
    return n == 0 ? topRow() : last;
}

bool ReportModel::getItemRect(int row, int position, Rect& rect, int part)
{
    if (row == NewItemRow) {
        rect = newItemBand_;
    } else {
        int first = topRow(), last = 0;
        getVisibleRows(false, first, 0, false, nullptr, &last);
        if (row < first || row > last) return false;
        int top = rowsArea_.top;
        for (int r = first; r < row; ++r) top += rowBandHeight(r);
        rect = {rowsArea_.left, top, rowsArea_.right, top + rowHeight};
    }
    if (position < 0) {
        rect.left -= hScroll_;
        rect.right -= hScroll_;
        return true;
    }
    if (position >= columnCount()) return false;
    int left = rowsArea_.left - hScroll_ + columnLeft(position);
    rect.left = left;
    rect.right = part == 4 ? rowsArea_.left - hScroll_ + totalWidth_
                           : left + header_.item(order_[position]).width;
    return true;
}

bool ReportModel::getItemRectEx(int item, int subitem, Rect& rect, int part)
{
    if (part < 0 || part > 4) return false;
    int position = part == 4 ? 0 : findColumn(subitem);
    if (position < 0 || !getItemRect(item, position, rect, part)) return false;
    if (part == 0 || part == 4) return true;
    ReportCell c = getCell(item, subitem, 0).cell(subitem);
    const ReportRow& r = getCell(item, -1, 0);
    int left = rect.left + CellMargin;
    if (position == 0 && r.treeLevel > 0) left += r.treeLevel * rowHeight;
    bool image = c.image >= 0, check = c.check >= 0;
    Rect out = rect;
    if (part == 1) {
        if (!image) return false;
        out.left = left;
        out.right = left + imageWidth;
    } else if (part == 2) {
        if (!check) return false;
        out.left = left + (image ? imageWidth + CellMargin : 0);
        out.right = out.left + checkWidth();
    } else {
        out.left = left + (image ? imageWidth + CellMargin : 0) + (check ? checkWidth() + CellMargin : 0);
        out.right = rect.right - CellMargin;
    }
    if (out.left < rect.left || out.right > rect.right - CellMargin || out.right < out.left) return false;
    rect = out;
    return true;
}

int ReportModel::hitTest(ReportHitTest& hit)
{
    hit.item = hit.row = NoRow;
    hit.subitem = hit.column = -1;
    hit.flags = 0;
    const int x = hit.x, y = hit.y;
    bool inBand = hasStyle(ReportStyleNewItemRow) && newItemBand_.contains(x, y);
    if (!inBand && !rowsArea_.contains(x, y)) {
        const Rect& a = rowsArea_;
        int top = hasStyle(ReportStyleNewItemRow) ? newItemBand_.top : a.top;
        if (y < top) hit.flags |= HitAbove;
        if (y >= a.bottom) hit.flags |= HitBelow;
        if (x < a.left) hit.flags |= HitLeft;
        if (x >= a.right) hit.flags |= HitRight;
        return hit.item;
    }
    int rowTop;
    if (inBand) {
        hit.item = hit.row = NewItemRow;
        hit.flags |= HitNewItemRow;
        rowTop = newItemBand_.top;
    } else {
        rowTop = rowsArea_.top;
        int row = topRow();
        for (; row < count_ && rowTop < rowsArea_.bottom; ++row) {
            int h = rowBandHeight(row);
            if (y < rowTop + h) break;
            rowTop += h;
        }
        if (row >= count_ || rowTop >= rowsArea_.bottom || x - rowsArea_.left + hScroll_ >= totalWidth_) {
            hit.flags = HitNowhere;
            if (row < count_ && rowTop < rowsArea_.bottom) hit.item = hit.row = row;
            return hit.item;
        }
        hit.item = hit.row = row;
        if (getCell(row, -1, 0).previewHeight > 0 && y >= rowTop + rowHeight) {
            hit.flags |= HitPreview;
            return hit.item;
        }
    }
    int index = header_.itemAt(x - rowsArea_.left + hScroll_);
    if (index < 0) {
        hit.flags |= HitNowhere;
        return hit.item;
    }
    hit.subitem = header_.item(index).subitem;
    hit.column = findColumn(hit.subitem);
    int left = rowsArea_.left - hScroll_ + columnLeft(hit.column);
    hit.rect = {left, rowTop, left + header_.item(index).width, rowTop + rowHeight};
    const ReportRow& row = getCell(hit.item, hit.subitem, 0);
    ReportCell c = row.cell(hit.subitem);
    int start = hit.rect.left;
    if (hit.column == 0 && row.treeLevel > 0) {
        start += row.treeLevel * rowHeight;
        if ((row.state & (ItemStateHasChildren | ItemStateExpanded)) && x >= start - rowHeight && x < start) {
            hit.flags |= HitTreeButton;
            hit.rect = {start - rowHeight, rowTop, start, rowTop + rowHeight};
            return hit.item;
        }
    }
    const int m = CellMargin;
    int edge = start + m;
    if (x < edge) {
        hit.flags |= HitNowhere;
        return hit.item;
    }
    if (c.image >= 0) {
        edge = start + 2 * m + imageWidth;
        if (x < edge) { hit.flags |= HitImage; return hit.item; }
    }
    if (c.check >= 0) {
        edge += m + checkWidth();
        if (x < edge) { hit.flags |= HitCheck; return hit.item; }
    }
    hit.flags |= x < hit.rect.right - m ? HitText : HitNowhere;
    return hit.item;
}

int ReportModel::scrollTarget(ScrollRequest request, int thumb)
{
    int top = topRow();
    int n = getVisibleRows(true, top, 0, false, nullptr, nullptr);
    int target = top;
    switch (request) {
    case ScrollRequest::LineUp: return std::max(top - 1, 0);
    case ScrollRequest::LineDown: return top + n < count_ ? top + 1 : top;
    case ScrollRequest::PageUp: {
        int first = top;
        getVisibleRows(true, 0, top, true, &first, nullptr);
        return std::max(first - 1, 0);
    }
    case ScrollRequest::PageDown: target = top + n; break;
    case ScrollRequest::Thumb: target = thumb; break;
    case ScrollRequest::Top: return 0;
    case ScrollRequest::Bottom: target = count_ - 1; break;
    }
    // The last page is always full.
    target = std::clamp(target, 0, std::max(count_ - 1, 0));
    int last = target;
    if (getVisibleRows(true, target, 0, false, nullptr, &last) == 0) last = target;
    int first = target;
    if (last < count_ - 1 || count_ == 0) return target;
    getVisibleRows(true, 0, last, true, &first, nullptr);
    return std::min(first, target);
}

void ReportModel::scroll(ScrollRequest request, int thumb)
{
    setTopRow(scrollTarget(request, thumb));
}

bool ReportModel::ensureVisible(int row, bool fully)
{
    if (row < 0 || row >= count_) return false;
    if (row < topRow()) {
        setTopRow(row);
        return true;
    }
    int last = topRow();
    getVisibleRows(fully, topRow(), 0, false, nullptr, &last);
    if (row > last) {
        int first = row;
        getVisibleRows(true, 0, row, true, &first, nullptr);
        setTopRow(first);
    }
    return true;
}

// ---- keyboard and mouse ----

void ReportModel::moveFocusTo(int target, bool ctrl, bool shift)
{
    if (ctrl) {
        selectItems(target, target, false, true, false, true);
        anchor_ = target;
    } else if (shift) {
        selectItems(target, anchor_, true, false, false, true);
    } else {
        selectItems(target, target, true, false, false, true);
        anchor_ = target;
    }
}

bool ReportModel::keyDown(ReportKey key, bool ctrl, bool shift, uint32_t virtualKey, uint32_t keyFlags)
{
    ReportNotify n;
    n.keyFlags = virtualKey;
    n.hitFlags = keyFlags;
    n.item = focus_;
    n.subitem = getColumnSubItem(focusColumn_);
    if (notify(KeyDown, n) != 0) return true;
    switch (key) {
    case ReportKey::Space:
        selectItems(focus_, focus_, true, true, ctrl, true);
        return false;
    case ReportKey::PageUp: {
        if (count_ == 0) return false;
        int target = topRow();
        if (focus_ == target) {
            scroll(ScrollRequest::PageUp);
            target = topRow();
        }
        moveFocusTo(std::min(target, lastFullyVisible()), ctrl, shift);
        return false;
    }
    case ReportKey::PageDown: {
        if (count_ == 0) return false;
        int target = lastFullyVisible();
        if (focus_ == target) {
            scroll(ScrollRequest::PageDown);
            target = lastFullyVisible();
        }
        moveFocusTo(target, ctrl, shift);
        return false;
    }
    case ReportKey::End:
        if (focus_ < count_) {
            scroll(ScrollRequest::Bottom);
            if (!shift) anchor_ = count_ - 1;
            selectItems(count_ - 1, anchor_, !ctrl, false, false, true);
        }
        return true;
    case ReportKey::Home:
        if (focus_ > 0) {
            scroll(ScrollRequest::Top);
            if (!shift) anchor_ = 0;
            selectItems(0, anchor_, !ctrl, false, false, true);
        }
        return true;
    case ReportKey::Left:
    case ReportKey::Right: {
        int step = key == ReportKey::Left ? -1 : 1;
        if (hasStyle(ReportStyleCellFocus)) {
            int pos = focusColumn_ + step;
            while (pos >= 0 && pos < columnCount() && (subItem(getColumnSubItem(pos)).format & NoCellFocus)) pos += step;
            if (pos < columnCount()) focusColumn_ = std::max(pos, -1);
            repaintRows(focus_, focus_);
            return false;
        }
        int width = rowsArea_.width();
        int target = hScroll_ + step * std::max(width / 8, 1);
        setHScroll(std::clamp(target, 0, std::max(totalWidth_ - width, 0)));
        return false;
    }
    case ReportKey::Up:
        if (focus_ > 0 || (focus_ == 0 && hasStyle(ReportStyleNewItemRow))) {
            moveFocusTo(focus_ - 1, ctrl, shift);
            ensureVisible(focus_, true);
        }
        return false;
    case ReportKey::Down:
        if (focus_ < count_ - 1) {
            if (focus_ == NoRow && !hasStyle(ReportStyleNewItemRow)) focus_ = NewItemRow;
            moveFocusTo(focus_ + 1, ctrl, shift);
            ensureVisible(focus_, true);
        }
        return false;
    case ReportKey::Escape:
    case ReportKey::Other:
        return true;
    }
    return true;
}

ReportNotify ReportModel::mouseNotify(int x, int y, uint32_t keyFlags, ReportHitTest& hit)
{
    hit.x = x;
    hit.y = y;
    hitTest(hit);
    ReportNotify n;
    n.keyFlags = keyFlags;
    n.x = x;
    n.y = y;
    n.hitFlags = hit.flags;
    n.item = hit.item;
    n.subitem = hit.subitem;
    return n;
}

bool ReportModel::leftButtonDown(int x, int y, bool ctrl, bool shift, uint32_t keyFlags)
{
    ReportHitTest hit;
    ReportNotify n = mouseNotify(x, y, keyFlags, hit);
    if (hit.item != NoRow) n.state = getItemStateFlags(hit.item);
    if (notify(Click, n) != 0) return true;
    int oldFocus = focus_, oldColumn = focusColumn_;
    bool mayFocus = hit.column >= 0 && !(subItem(hit.subitem).format & NoCellFocus);
    focusColumn_ = hasStyle(ReportStyleCellFocus) && mayFocus ? hit.column : -1;
    if (hit.row == NoRow) return false;
    int row = hit.row;
    if (shift && !ctrl) {
        selectItems(row, anchor_, true, false, false, true);
    } else if (ctrl && !shift) {
        selectItems(row, row, true, true, true, true);
        anchor_ = row;
    } else if (ctrl && shift) {
        selectItems(row, anchor_, true, true, false, true);
        anchor_ = row;
    } else {
        selectItems(row, row, true, false, false, true);
        anchor_ = row;
        bool editable = row == NewItemRow || hasStyle(ReportStyleCellFocus);
        if (editable && row == oldFocus && hit.column >= 0 && hit.column == oldColumn && beginEdit)
            beginEdit(row, hit.column, 1);
    }
    return false;
}

bool ReportModel::rightButtonDown(int x, int y, bool ctrl, bool shift, uint32_t keyFlags)
{
    ReportHitTest hit;
    ReportNotify n = mouseNotify(x, y, keyFlags, hit);
    if (notify(RightClick, n) != 0) return true;
    if (hit.row != NoRow && !shift && !ctrl) {
        selectItems(hit.row, hit.row, true, false, false, true);
        anchor_ = hit.row;
    }
    return false;
}

bool ReportModel::doubleClick(int x, int y, uint32_t keyFlags)
{
    ReportHitTest hit;
    ReportNotify n = mouseNotify(x, y, keyFlags, hit);
    return notify(DoubleClick, n) != 0;
}

}  // namespace report
