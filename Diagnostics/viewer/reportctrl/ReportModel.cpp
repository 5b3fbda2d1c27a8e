/*
 * Keeps the rows, columns, selection, focus and scroll position of a report list and turns mouse,
 * key and header input into changes of them. Rows come either from an item array with tree nodes
 * beside it or, in virtual mode, from the parent's answers, held in a cache. Input is reported to
 * the parent first and then reaches selectItems, expand or sortByColumn, while repaint_ is told
 * what to redraw. Array mode numbers rows and items differently and joins them by rowOrder_, so a
 * change of the tree or the order must be followed by rowsChanged before row numbers are used
 * again.
 */
#include "ReportModel.h"

#include <algorithm>

namespace report {

ReportModel::ReportModel(uint32_t styles) : styles_(styles)
{
    root_.expanded = true;
    // The header reports a changed item here, which keeps the subitem definition and the total
    // width in step with it. The total moves by the difference to the old def.width: from 100 to
    // 130 it grows by 30. Code that sets a width through the header must therefore leave def.width
    // alone until the header has been told.
    header_.changed = [this](int index, bool widthChanged) {
        const HeaderItem& it = header_.item(index);
        ReportSubItem& def = subitems_.at(it.subitem);
        if (widthChanged) {
            totalWidth_ += it.width - def.width;
            def.width = it.width;
        } else {
            // Only the low two bits of the format come back from the header; the definition keeps
            // its other flags.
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
    // The XOR finds a real change of the grid style, so setting the same styles twice does not
    // make the rows taller twice. The grid line costs one pixel of row height.
    if ((styles ^ styles_) & ReportStyleHorzGrid) rowHeight += (styles & ReportStyleHorzGrid) ? 1 : -1;
    if (!(styles & ReportStyleCellFocus)) focusColumn_ = -1;
    styles_ = styles;
}

bool ReportModel::mayNotify(ReportNotification code) const
{
    // The negated code modulo 32 picks the mask bit: code -5 is switched by bit 5, and so is code
    // -37.
    return parent_ && (notifyMask & (1u << ((-code) % 32)));
}

// Returns 0 when there is no parent or the code is masked out. Callers treat a nonzero answer as a
// refusal, so without a parent every change goes ahead.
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
    // A row has just one possible slot, so two rows CacheSlots apart push each other out. The
    // stored row number tells whose record the slot holds.
    Slot& s = cache_[row % CacheSlots];
    return s.row == row ? &s.record : nullptr;
}

const ReportRow* ReportModel::lookupCachedItem(int row) const
{
    return const_cast<ReportModel*>(this)->cachedRecord(row);
}

// Takes over the slot whatever row it held before, so a reference to that row's record now shows
// the new row. The record is cleared and sized for the current subitems before anyone fills it.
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

ReportRow& ReportModel::itemRecord(int item)
{
    if (item == NewItemRow) return newItem_;
    return items_.at(item);
}

// Gives the record of an item with the wanted cell filled in. Array mode reads it directly;
// virtual mode asks the parent only for what the cache lacks. A negative subitem asks for the
// row's own values, and any cached record of the row satisfies that. The returned reference holds
// only until another row takes the slot.
ReportRow& ReportModel::getCell(int item, int subitem, uint32_t mask)
{
    if (!isVirtual()) return itemRecord(item);
    ReportRow* r = cachedRecord(item);
    if (r && (subitem < 0 || r->isCellSet(subitem))) return *r;
    if (!r) r = &allocCachedItem(item);
    requestItem(*r, item, subitem, mask);
    return *r;
}

// Asks the parent for one cell, or for the row alone when subitem is negative, and stores the
// answer in the record. The mask as the parent leaves it decides which fields count; the others
// get their "not set" values.
void ReportModel::requestItem(ReportRow& row, int item, int subitem, uint32_t mask)
{
    if (!parent_) return;
    ReportItem req;
    req.mask = mask | (subitem >= 0 ? uint32_t(ItemText) : 0u);
    req.item = item;
    req.subitem = subitem;
    if (subitem >= 0) {
        // The buffer has one character more than the length told to the parent, which leaves room
        // for a terminator behind a completely filled text.
        requestBuffer_.assign(RequestTextLength + 1, u'\0');
        req.text = requestBuffer_.data();
        req.textLength = RequestTextLength;
    }
    req.overlay = 0;
    // With ItemRequest masked out the mask is emptied, so the cell is stored blank and counts as
    // set, and getCell does not come back for it each time.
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
    // These values belong to the whole row but are taken from each answer, also from one about a
    // single cell. The latest answer wins, so the parent has to give them alike for all cells of a
    // row.
    row.backColor = pick(ItemBackColor, req.backColor, -1);
    row.previewHeight = pick(ItemPreviewHeight, req.previewHeight, 0);
    row.state = pick(ItemState, static_cast<int>(req.state), 0);
    row.treeLevel = pick(ItemTreeLevel, req.treeLevel, -1);
}

// Fills a caller's record. On entry mask matters here for the text; on return it names the fields
// that have a value, and fields without a bit keep what the caller had in them. State and data are
// set on every success. Item -1, the new-item row, is accepted, and a negative subitem reads the
// row values alone.
bool ReportModel::getItem(ReportItem& out)
{
    if (out.item < -1 || out.item >= itemLimit() || out.subitem >= subItemCount()) return false;
    ReportRow& r = getCell(out.item, out.subitem, out.mask);
    uint32_t asked = out.mask;
    out.mask = 0;
    if (r.backColor >= 0) { out.backColor = r.backColor; out.mask |= ItemBackColor; }
    if (r.previewHeight != 0) { out.previewHeight = r.previewHeight; out.mask |= ItemPreviewHeight; }
    if (r.treeLevel >= 0) { out.treeLevel = r.treeLevel; out.mask |= ItemTreeLevel; }
    if (out.subitem >= 0) {
        ReportCell c = r.cell(out.subitem);
        if ((asked & ItemText) && out.text && out.textLength > 0) {
            // textLength counts the terminator: a buffer of 10 takes at most 9 characters, and a
            // longer text is cut without an error.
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

// Takes a row, not an item, and answers 0 for a row outside the list, so selectItems can ask
// without checking first.
uint32_t ReportModel::getItemStateFlags(int row)
{
    if (row < -1 || row >= count_) return 0;
    return rowRecord(row, -1, 0).state;
}

void ReportModel::setItemStateFlags(int row, uint32_t value, uint32_t mask)
{
    if (row < -1 || row >= count_) return;
    setItemState(rowToItem(row), value, mask);
}

// Takes an item number, which also reaches items hidden in a collapsed branch; those have no row
// for setItemStateFlags to use. Only the bits in mask change.
void ReportModel::setItemState(int item, uint32_t value, uint32_t mask)
{
    // The parent's next answer decides the state of a virtual row.
    if (isVirtual()) {
        // Dropping the cached record makes the next read ask the parent again.
        invalidateCachedItem(item);
        return;
    }
    if (item < -1 || item >= arraySize()) return;
    ReportRow& r = itemRecord(item);
    r.state = (r.state & ~mask) | (value & mask);
}

// NoRow empties all slots but leaves the record of the new-item row, which has to be dropped by
// its own number. For an ordinary row the slot is cleared only if it still holds that row, since
// another one may have taken it.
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

// Sets the number of rows in virtual mode; in array mode the count follows from rowOrder_ and the
// call does nothing. Focus, selection, cache and top row are cut to the new count: with the focus
// on row 9, a count of 4 moves it to row 3. Rows that remain keep their cached records, so changed
// contents also need invalidateCachedItem.
void ReportModel::setItemCount(int count)
{
    if (!isVirtual()) return;
    count_ = std::max(count, 0);
    if (focus_ >= count_) focus_ = count_ - 1;
    std::erase_if(selection_, [&](int item) { return item >= count_; });
    for (Slot& s : cache_)
        if (s.row >= count_) s.row = NoRow;
    top_ = std::clamp(top_, 0, std::max(count_ - 1, 0));  // the top row stays a row of the list
    if (repaint_) {
        repaint_->repaintAll();
        repaint_->scrolled();
    }
}

// Builds one line of text for an item, columns in display order. The separator is written before
// each column after the first even if the cell cannot be read, so the columns of different rows
// stay aligned.
std::u16string ReportModel::getRowText(int item, char16_t separator)
{
    std::u16string out;
    if (treeRows() && item >= 0 && item < arraySize() && items_[item].treeLevel >= 0 && columnCount() > 0) {
        const ReportRow& r = items_[item];
        // Two spaces for each level below the first, then one mark: an expanded node at level 3
        // starts with four spaces and "-". Reading Expanded before HasChildren is enough, because
        // rebuildRows sets at most one of the two.
        out.append(std::max(r.treeLevel - 1, 0) * 2, u' ');
        out += (r.state & ItemStateExpanded) ? u'-' : (r.state & ItemStateHasChildren) ? u'+' : u' ';
    }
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
        // The text itself decides, not the ItemText bit, so a cell with an empty text still falls
        // back to its image number or check value.
        if (!text.empty()) {
            // A separator inside the text would look like one more column.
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

// Moves the focus to first and, if select is set, selects the rows between first and last, which
// may come in either order. toggle flips each row instead of selecting it; keep leaves the
// selection outside the range alone. The parent can refuse the change of a single row but not the
// move of the focus, which is done before it is asked.
void ReportModel::selectItems(int first, int last, bool select, bool keep, bool toggle, bool notifyParent)
{
    if (focus_ != NoRow && focus_ != first) {
        repaintRows(focus_, focus_);
        if (!isVirtual() && focus_ < count_) setItemStateFlags(focus_, 0, ItemStateFocused);
    }
    focus_ = first;
    if (!isVirtual()) setItemStateFlags(first, ItemStateFocused, ItemStateFocused);
    // In single selection the range shrinks to the focused row, before the swap below could make
    // the anchor the first row.
    if (hasStyle(ReportStyleSingleSelect)) last = first;
    if (first > last) std::swap(first, last);
    if (select) {
        for (int row = first; row <= last; ++row) {
            // A row counts as selected when its state says so or it is listed.
            int item = rowToItem(row);
            uint32_t old = getItemStateFlags(row);
            bool wasSelected = (old & ItemStateSelected) || isListed(item);
            bool isSelected = toggle ? !wasSelected : true;
            // Rows that already have the wanted state cause no notifications.
            if (wasSelected == isSelected) continue;
            uint32_t now = isSelected ? old | ItemStateSelected : old & ~ItemStateSelected;
            ReportNotify n;
            n.item = item;
            n.subitem = -1;
            n.state = now;
            // A nonzero answer skips this row only; neither the list nor the state bit has been
            // touched yet.
            if (notifyParent && notify(ItemStateChanging, n) != 0) continue;
            if (isSelected && !isListed(item)) selection_.push_back(item);
            if (!isSelected) std::erase(selection_, item);
            // Virtual rows ignore the new value and merely lose their cached record, so there
            // selection_ is what remembers the selection.
            setItemStateFlags(row, now, ItemStateSelected);
            if (notifyParent) notify(ItemStateChanged, n);
        }
        repaintRows(first, last);
    } else if (first >= 0) {
        repaintRows(first, first);
    }
    // Deselects what lies outside the range. With items 2, 5 and 9 selected in an unsorted flat
    // list, a plain click on row 5 keeps 5 and releases 2 and 9. An item without a row, hidden in
    // a collapsed branch, counts as outside. An item whose change the parent refuses stays listed.
    if (select && (hasStyle(ReportStyleSingleSelect) || !keep)) {
        std::vector<int> kept;
        for (int item : selection_) {
            int row = itemToRow(item);
            if (row != NoRow && row >= first && row <= last) { kept.push_back(item); continue; }
            ReportNotify n;
            n.item = item;
            n.subitem = -1;
            // The state is read by item here, because a hidden item has no row to read it through.
            n.state = (isVirtual() ? getItemStateFlags(item) : itemRecord(item).state) & ~ItemStateSelected;
            if (notifyParent && notify(ItemStateChanging, n) != 0) { kept.push_back(item); continue; }
            setItemState(item, 0, ItemStateSelected);
            if (notifyParent) notify(ItemStateChanged, n);
            if (row != NoRow) repaintRows(row, row);
        }
        selection_ = kept;
    }
}

// Drops the whole selection without asking or telling the parent, unlike selectItems. The focus
// stays where it is.
void ReportModel::clearSelection()
{
    for (int item : selection_) {
        setItemState(item, 0, ItemStateSelected);
        int row = itemToRow(item);
        if (row != NoRow) repaintRows(row, row);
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
    for (ReportRow& r : items_) r.insertSegment(position);
    return position;
}

bool ReportModel::deleteSubItem(int subitem)
{
    if (subitem < 0 || subitem >= subItemCount()) return false;
    // The column goes first, while header items still carry the old numbers. Afterwards higher
    // subitems move down by one: deleting 2 turns 3 into 2.
    deleteColumn(subitem);
    subitems_.erase(subitems_.begin() + subitem);
    header_.renumberSubitems(subitem + 1, -1);
    newItem_.removeSegment(subitem);
    for (ReportRow& r : items_) r.removeSegment(subitem);
    return true;
}

void ReportModel::deleteAllSubItems()
{
    while (subItemCount() > 0) deleteSubItem(0);
}

// Shows a defined subitem as a column and returns its header index, which may differ from its
// display position. Returns -1 for an unknown subitem or one already shown, so a subitem has at
// most one column.
int ReportModel::insertColumn(int subitem, int position)
{
    if (subitem < 0 || subitem >= subItemCount() || findColumn(subitem) >= 0) return -1;
    const ReportSubItem& def = subitems_[subitem];
    HeaderItem it;
    it.width = def.width;
    // The definition packs two sets of flags: the low 16 bits go to the header item, the next 8 to
    // its extra flags. A format of 0x00020003 gives 3 and 2.
    it.format = def.format & 0xFFFF;
    it.subitem = subitem;
    if (it.format & HdfImage) it.image = def.image;
    if (it.format & HdfString) it.text = def.caption;
    int index = header_.insertItem(it, position);
    // The width must be counted before setItemEx, as the change callback adds only the difference.
    // A width of 100 with a minimum of 120 adds 100 here and 20 there.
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

// Hides the column but keeps the subitem and its data, so that insertColumn can show it again.
// Returns false if the subitem has no column.
bool ReportModel::deleteColumn(int subitem)
{
    int position = findColumn(subitem);
    if (position < 0) return false;
    int index = order_[position];
    // The width has to be read while the header item still exists.
    totalWidth_ -= header_.item(index).width;
    bool ok = header_.deleteItem(index);  // drops the sort mark with the item
    updateColumnOrder();
    if (repaint_) repaint_->scrolled();
    return ok;
}

bool ReportModel::hideAllColumns()
{
    // Takes header item 0 each time, since the remaining items move down after a deletion. A
    // failed deletion ends the loop, which would otherwise not finish.
    while (header_.count() > 0)
        if (!deleteColumn(header_.item(0).subitem)) return false;
    return true;
}

// Limits the width to the subitem's range; a maxWidth of 0 means no upper limit. A hidden subitem
// just stores the width for its next insertColumn. An unknown subitem makes at() throw.
bool ReportModel::setColumnWidth(int subitem, int width)
{
    ReportSubItem& def = subitems_.at(subitem);
    if (width < 0) width = DefaultColumnWidth;
    width = std::max(width, def.minWidth);
    if (def.maxWidth > 0) width = std::min(width, def.maxWidth);
    int position = findColumn(subitem);
    if (position >= 0) header_.setItemWidth(order_[position], width);  // the callback moves the total
    // Set only after the header call: the callback needs the old width to work out by how much the
    // total changes.
    def.width = width;
    return true;
}

// Reads the display order anew; order_ maps a display position to a header index. focusColumn_ is
// a position too, so it is turned into a subitem by the old order and back into a position by the
// new one, which lets the focus follow a column that was moved. It becomes -1 if that subitem has
// no column.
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
        // The old order may name an index that the header no longer has.
        if (order_[pos] < header_.count()) focusSubitem = header_.item(order_[pos]).subitem;
    }
    order_ = header_.orderArray();
    orderDirty_ = false;
    focusColumn_ = -1;
    if (focusSubitem >= 0)
        for (int pos = 0; pos < static_cast<int>(order_.size()); ++pos)
            if (header_.item(order_[pos]).subitem == focusSubitem) focusColumn_ = pos;
}

// Returns the display position of a subitem's column, or -1 if it is hidden. A stale order is
// refreshed first, so callers may use order_ right after this call.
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

// Sums the widths before the position, without the horizontal scroll. A position past the last
// column gives the full width.
int ReportModel::columnLeft(int position)
{
    if (orderDirty_) updateColumnOrder();
    int left = 0;
    for (int pos = 0; pos < position && pos < static_cast<int>(order_.size()); ++pos)
        left += header_.item(order_[pos]).width;
    return left;
}

// ---- geometry ----

void ReportModel::setRowsArea(const Rect& r)
{
    rowsArea_ = r;
    // A taller area may hold more rows than are left below the top row, so the top row moves back
    // until the last page is full. An empty area leaves it alone.
    if (!r.empty() && top_ > 0) setTopRow(std::min(top_, lastPageTop()));
}

int ReportModel::lastPageTop()
{
    if (count_ <= 0) return 0;
    // Measures back from the last row, as rows with previews differ in height and a division would
    // not do.
    int first = count_ - 1;
    getVisibleRows(true, 0, count_ - 1, true, &first, nullptr);
    return std::max(first, 0);
}

// Clamps only to existing rows, not to the last full page; that limit comes from scrollTarget.
// Nothing is reported when the top row stays the same.
void ReportModel::setTopRow(int top)
{
    top = std::clamp(top, 0, std::max(count_ - 1, 0));
    if (top != top_) {
        top_ = top;
        if (repaint_) repaint_->scrolled();
    }
}

void ReportModel::setHScroll(int x)
{
    // The limit is the full width, not the width minus the area, so that ensureColumnVisible can
    // bring even the last column to the left edge.
    x = std::clamp(x, 0, std::max(totalWidth_, 0));
    if (x != hScroll_) {
        hScroll_ = x;
        if (repaint_) repaint_->scrolled();
    }
}

int ReportModel::rowBandHeight(int row)
{
    // In virtual mode this may ask the parent, so measuring a page can request each row on it.
    return rowHeight + rowRecord(row, -1, 0).previewHeight;
}

// Counts the rows that fit the area. Forwards it starts at first and ignores last, and a negative
// first means the top row; backwards it starts at last and ignores first. Without fully, a row
// that is partly cut off counts too. When nothing fits forwards, outLast is outFirst - 1.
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
            // With rows of 20 pixels, an area of 100 holds four fully visible rows and one of 101
            // holds five.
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

// Falls back to the top row when even that one does not fit, so the page keys still have a row to
// go to.
int ReportModel::lastFullyVisible()
{
    int last = topRow();
    int n = getVisibleRows(true, topRow(), 0, false, nullptr, &last);
    return n == 0 ? topRow() : last;
}

// Gives the rectangle of a cell, or of the row when position is negative, without the preview
// below it. Rows outside the visible range return false and leave rect untouched. Part 4 stretches
// the cell from its column to the end of the last column.
bool ReportModel::getItemRect(int row, int position, Rect& rect, int part)
{
    if (row == NewItemRow) {
        int top = newItemBand_.top + DialogFrame;
        rect = {newItemBand_.left, top, newItemBand_.right, top + rowHeight};
    } else {
        int first = topRow(), last = 0;
        getVisibleRows(false, first, 0, false, nullptr, &last);
        if (row < first || row > last) return false;
        int top = rowsArea_.top;
        // Row heights differ, so the top is found by adding up the rows above.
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

// Narrows a cell to one part: 0 the cell, 1 the image, 2 the check box, 3 the text, 4 the whole
// row. Here item is an item number, which itemToRow translates; an item without a row fails.
bool ReportModel::getItemRectEx(int item, int subitem, Rect& rect, int part)
{
    if (part < 0 || part > 4) return false;
    int position = part == 4 ? 0 : findColumn(subitem);
    int row = itemToRow(item);
    if (position < 0 || row == NoRow || !getItemRect(row, position, rect, part)) return false;
    if (part == 0 || part == 4) return true;
    ReportCell c = getCell(item, subitem, 0).cell(subitem);
    const ReportRow& r = getCell(item, -1, 0);
    int left = rect.left + CellMargin;
    // Each tree level indents the first column by one row height: level 2 with 20-pixel rows moves
    // the contents 40 pixels to the right. hitTest uses the same offset and has to stay in step.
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
        // Image and check box take room only if the cell has them, each followed by one margin.
        out.left = left + (image ? imageWidth + CellMargin : 0) + (check ? checkWidth() + CellMargin : 0);
        out.right = rect.right - CellMargin;
    }
    // A part that does not fit completely inside a narrow column is reported as absent instead of
    // being cut.
    if (out.left < rect.left || out.right > rect.right - CellMargin || out.right < out.left) return false;
    rect = out;
    return true;
}

// Finds what lies under a point, from coarse to fine: outside the area, row, preview, column, tree
// button, then the parts of the cell. Each stage fills in its fields and may end the search, so an
// early return leaves the later ones at -1 or null.
int ReportModel::hitTest(ReportHitTest& hit)
{
    hit.item = hit.row = NoRow;
    hit.subitem = hit.column = -1;
    hit.flags = 0;
    hit.treeNode = nullptr;
    const int x = hit.x, y = hit.y;
    Rect band = newItemBand_;
    band.bottom -= 2 * DialogFrame;
    bool inBand = hasStyle(ReportStyleNewItemRow) && band.contains(x, y);
    if (!inBand && !rowsArea_.contains(x, y)) {
        const Rect& a = rowsArea_;
        int top = hasStyle(ReportStyleNewItemRow) ? newItemBand_.top : a.top;
        // Outside, the flags can combine: a point past a corner is, for example, both above and
        // left.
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
        rowTop = newItemBand_.top + DialogFrame;
    } else {
        rowTop = rowsArea_.top;
        int row = topRow();
        for (; row < count_ && rowTop < rowsArea_.bottom; ++row) {
            int h = rowBandHeight(row);
            if (y < rowTop + h) break;
            rowTop += h;
        }
        bool onRow = row < count_ && rowTop < rowsArea_.bottom;
        // To the right of the last column the row is still reported, but no column, so a click
        // there can select the row.
        if (!onRow || x - rowsArea_.left + hScroll_ >= totalWidth_) {
            hit.flags = HitNowhere;
            if (onRow) {
                hit.row = row;
                hit.item = rowToItem(row);
            }
            return hit.item;
        }
        hit.row = row;
        hit.item = rowToItem(row);
        if (treeRows()) hit.treeNode = treeNode(hit.item);
        if (rowRecord(row, -1, 0).previewHeight > 0 && y >= rowTop + rowHeight) {
            hit.flags |= HitPreview;
            return hit.item;
        }
    }
    auto* node = static_cast<ReportTreeNode*>(hit.treeNode);
    // A node with a full-row subitem covers all columns: any x belongs to that subitem and counts
    // as column 0.
    if (node && node->fullRowSubitem >= 0) {
        hit.subitem = node->fullRowSubitem;
        hit.column = 0;
        int left = rowsArea_.left - hScroll_;
        hit.rect = {left, rowTop, left + totalWidth_, rowTop + rowHeight};
    } else {
        // The header works in unscrolled coordinates: at 10 pixels from the left edge with a
        // scroll of 50 it is asked for 60.
        int index = header_.itemAt(x - rowsArea_.left + hScroll_);
        if (index < 0) {
            hit.flags |= HitNowhere;
            return hit.item;
        }
        hit.subitem = header_.item(index).subitem;
        hit.column = findColumn(hit.subitem);
        int left = rowsArea_.left - hScroll_ + columnLeft(hit.column);
        hit.rect = {left, rowTop, left + header_.item(index).width, rowTop + rowHeight};
    }
    const ReportRow& row = getCell(hit.item, hit.subitem, 0);
    ReportCell c = row.cell(hit.subitem);
    int start = hit.rect.left;
    if (hit.column == 0 && row.treeLevel > 0) {
        start += row.treeLevel * rowHeight;
        // The button is the square directly left of the contents. At level 2 with 20-pixel rows it
        // covers offsets 20 to 39 of the cell.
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
        // The zones leave no gaps; the margin behind the image still counts as image. If the
        // margin were 3 and the image 16 wide, offsets 3 to 21 would hit the image, and a 16-pixel
        // check box would follow from 22 to 40.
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

// Works out the new top row for a scroll request without scrolling. Take 100 rows of 20 pixels in
// an area of 101, five to a page: from top row 10, PageDown gives 15 and PageUp gives 5.
int ReportModel::scrollTarget(ScrollRequest request, int thumb)
{
    int top = topRow();
    int n = getVisibleRows(true, top, 0, false, nullptr, nullptr);
    int target = top;
    switch (request) {
    case ScrollRequest::LineUp: return std::max(top - 1, 0);
    // Moves only if some row is still cut off or hidden below the page.
    case ScrollRequest::LineDown: return top + n < count_ ? top + 1 : top;
    case ScrollRequest::PageUp: {
        int first = top;
        // Measures the page that would end at the current top row, then goes one row further up,
        // so that the top row moves just off the page.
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
    // If the page from target does not reach the last row, target stands. Otherwise the page is
    // measured back from the end: in the example a target of 97 becomes 95, showing rows 95 to 99.
    if (last < count_ - 1 || count_ == 0) return target;
    getVisibleRows(true, 0, last, true, &first, nullptr);
    return std::min(first, target);
}

void ReportModel::scroll(ScrollRequest request, int thumb)
{
    setTopRow(scrollTarget(request, thumb));
}

void ReportModel::ensureColumnVisible(int position)
{
    if (position < 0 || position >= columnCount()) return;
    int left = columnLeft(position);
    int right = left + header_.item(order_[position]).width;
    // A column that is not completely in view is aligned with the left edge, whichever side it was
    // cut on.
    if (right - hScroll_ > rowsArea_.width() || left < hScroll_) setHScroll(left);
}

// Scrolls as little as needed: a row above becomes the top row, a row below becomes the last fully
// visible one. With five rows to a page and top row 0, row 7 gives top row 3. If fully is false, a
// partly visible row is left where it is. The new-item row returns false.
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
    // For this notification keyFlags carries the virtual key, and hitFlags carries the key flags.
    n.keyFlags = virtualKey;
    n.hitFlags = keyFlags;
    n.item = rowToItem(focus_);
    n.subitem = getColumnSubItem(focusColumn_);
    if (!isVirtual() && n.item != NoRow && n.item < arraySize()) n.data = itemRecord(n.item).data;
    if (notify(KeyDown, n) != 0) return true;
    switch (key) {
    case ReportKey::Space:
        // Space adds the focused row to the selection; with Ctrl it flips the row. Other rows stay
        // selected in both cases, unless the list allows just one.
        selectItems(focus_, focus_, true, true, ctrl, true);
        return false;
    case ReportKey::PageUp: {
        if (count_ == 0) return false;
        int target = topRow();
        // The first press goes to the top row of the page; only when the focus is already there
        // does the list scroll. PageDown does the same with the last fully visible row.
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
            // Without Shift the anchor moves first, so the call below covers a single row; with
            // Shift it reaches from the old anchor to the end.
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
        // In a tree the keys open and close branches until a cell has the focus; after that they
        // move between cells.
        if (treeRows() && focusColumn_ < 0) return treeKey(key);
        int step = key == ReportKey::Left ? -1 : 1;
        if (hasStyle(ReportStyleCellFocus)) {
            int pos = focusColumn_ + step;
            while (pos >= 0 && pos < columnCount() && (subItem(getColumnSubItem(pos)).format & NoCellFocus)) pos += step;
            // Going left past the first column gives -1, the focus on the row without a cell.
            // Going right past the last column changes nothing.
            if (pos < columnCount()) focusColumn_ = std::max(pos, -1);
            if (focusColumn_ >= 0) ensureColumnVisible(focusColumn_);
            repaintRows(focus_, focus_);
            return false;
        }
        int width = rowsArea_.width();
        // One step is an eighth of the area, 50 pixels for a width of 400, and at least one pixel.
        // Unlike setHScroll, this stops when the last column reaches the right edge.
        int target = hScroll_ + step * std::max(width / 8, 1);
        setHScroll(std::clamp(target, 0, std::max(totalWidth_ - width, 0)));
        return false;
    }
    case ReportKey::Up:
        // The new-item row is -1, so one step up from row 0 lands on it when the style shows it.
        if (focus_ > 0 || (focus_ == 0 && hasStyle(ReportStyleNewItemRow))) {
            moveFocusTo(focus_ - 1, ctrl, shift);
            ensureVisible(focus_, true);
        }
        return false;
    case ReportKey::Down:
        if (focus_ < count_ - 1) {
            // Starting from just before row 0 makes the step below land on row 0.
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

void ReportModel::focusRowAlone(int row)
{
    selectItems(row, row, true, false, false, true);
    anchor_ = row;
    ensureVisible(row, true);
}

// Left collapses an open node, otherwise goes to its parent, and from a top-level node to the
// new-item row if there is one. Right opens a closed node, and on an open one goes to its first
// child. A node without children ignores Right.
bool ReportModel::treeKey(ReportKey key)
{
    if (focus_ < 0 || focus_ >= count_) return true;
    ReportTreeNode* node = treeNode(rowToItem(focus_));
    if (!node) return true;
    bool children = node->firstChild != nullptr;
    if (key == ReportKey::Left) {
        if (children && node->expanded) {
            expand(node->item, ExpandAction::Collapse);
        } else if (node->parent && node->parent != &root_) {
            focusRowAlone(itemToRow(node->parent->item));
        } else if (hasStyle(ReportStyleNewItemRow)) {
            focusRowAlone(NewItemRow);
        }
    } else if (children && !node->expanded) {
        expand(node->item, ExpandAction::Expand);
    } else if (children) {
        focusRowAlone(itemToRow(node->firstChild->item));
    }
    return true;
}

// Runs the hit test and packs its result for the mouse notifications. The caller's hit is filled
// as well, for use after the parent has answered. Item data is added in array mode only.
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
    n.treeNode = hit.treeNode;
    n.item = hit.item;
    n.subitem = hit.subitem;
    if (!isVirtual() && hit.item != NoRow) n.data = itemRecord(hit.item).data;
    return n;
}

// Handles a click in a fixed order: tree button, parent, focus column, selection, edit. A press on
// a tree button ends there, with neither a Click notification nor a change of the selection,
// unless the parent refuses ItemExpanding; then it goes on as an ordinary click.
bool ReportModel::leftButtonDown(int x, int y, bool ctrl, bool shift, uint32_t keyFlags)
{
    ReportHitTest hit;
    ReportNotify n = mouseNotify(x, y, keyFlags, hit);
    if (hit.row != NoRow) n.state = getItemStateFlags(hit.row);
    if (treeRows() && (hit.flags & HitTreeButton)) {
        ReportNotify e = n;
        if (notify(ItemExpanding, e) == 0) {
            expand(hit.item, ExpandAction::Toggle);
            notify(ItemExpanded, e);
            return false;
        }
    }
    if (notify(Click, n) != 0) return true;
    // Kept from before the click, since selectItems moves the focus and the edit test below has to
    // know where it was.
    int oldFocus = focus_, oldColumn = focusColumn_;
    bool mayFocus = hit.column >= 0 && !(subItem(hit.subitem).format & NoCellFocus);
    focusColumn_ = hasStyle(ReportStyleCellFocus) && mayFocus ? hit.column : -1;
    // A click beside the rows drops the cell focus but keeps the selection.
    if (hit.row == NoRow) return false;
    int row = hit.row;
    if (shift && !ctrl) {
        selectItems(row, anchor_, true, false, false, true);
    } else if (ctrl && !shift) {
        selectItems(row, row, true, true, true, true);
        anchor_ = row;
    } else if (ctrl && shift) {
        // Ctrl with Shift adds the range to the selection and, unlike Shift alone, moves the
        // anchor to the clicked row.
        selectItems(row, anchor_, true, true, false, true);
        anchor_ = row;
    } else {
        selectItems(row, row, true, false, false, true);
        anchor_ = row;
        bool editable = row == NewItemRow || hasStyle(ReportStyleCellFocus);
        // The first click on a cell gives it the focus, and only a second plain click on the same
        // cell starts the edit. The 1 passed on equals CReportEditCtrl::MouseKey.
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
    // A plain right click selects the row alone, even if it was part of a larger selection. With a
    // modifier held the selection stays as it is.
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
    if (notify(DoubleClick, n) != 0) return true;
    ReportTreeNode* node = treeRows() && hit.item >= 0 ? treeNode(hit.item) : nullptr;
    if (node && node->firstChild) {
        // Toggled without asking ItemExpanding first; the parent has already had the chance to
        // refuse through DoubleClick.
        expand(hit.item, ExpandAction::Toggle);
        notify(ItemExpanded, n);
    }
    return false;
}

// ---- header clicks ----

void ReportModel::headerItemClicked(int index)
{
    if (index < 0 || index >= header_.count()) return;
    int subitem = header_.item(index).subitem;
    if (notifyColumn(ColumnClick, subitem) != 0 || hasStyle(ReportStyleVirtual | ReportStyleNoSort)) return;
    bool ascending = false;
    int marked = header_.sortColumn(&ascending);
    // A click on the column that carries the sort mark reverses its direction; any other column
    // starts ascending. Both numbers compared are header indexes.
    sortByColumn(subitem, marked == index ? !ascending : true);
}

// Fits a column to its contents unless the parent handles the event itself. Virtual lists are left
// out, since there is no item array to measure. A width of 0, from a list without items, leaves
// the column as it is.
void ReportModel::headerDividerDoubleClicked(int index)
{
    if (index < 0 || index >= header_.count()) return;
    int subitem = header_.item(index).subitem;
    if (notifyColumn(DividerDoubleClick, subitem) != 0 || isVirtual()) return;
    if ((subItem(subitem).format >> 16) & HeaderFixedWidth) return;
    if (int width = widestCell(subitem); width > 0) setColumnWidth(subitem, width);
}

// Goes through the items rather than the rows, so those in collapsed branches count too. With a
// margin of 3, a 16-pixel image and 50 pixels of text, a cell needs 3 + 19 + 53 = 75.
int ReportModel::widestCell(int subitem)
{
    int widest = 0;
    for (const ReportRow& r : items_) {
        ReportCell c = r.cell(subitem);
        int w = CellMargin;
        if (c.image >= 0) w += imageWidth + CellMargin;
        if (c.check >= 0) w += checkWidth() + CellMargin;
        if (c.textLength >= 0) w += textWidth(ReportRow::shownText(c.text), r.state & ItemStateBold) + CellMargin;
        widest = std::max(widest, w);
    }
    return widest;
}

// ---- item-array mode ----

int ReportModel::rowToItem(int row)
{
    if (isVirtual() || row < 0) return row;
    return row < static_cast<int>(rowOrder_.size()) ? rowOrder_[row] : NoRow;
}

int ReportModel::itemToRow(int item)
{
    if (isVirtual() || item == NewItemRow) return item;
    // The reverse map is rebuilt on the first question after a change, which spares a series of
    // deletions from building it each time. Whoever changes rowOrder_ has to set itemRowsDirty_.
    if (itemRowsDirty_) {
        itemRows_.clear();
        for (int row = 0; row < static_cast<int>(rowOrder_.size()); ++row) itemRows_[rowOrder_[row]] = row;
        itemRowsDirty_ = false;
    }
    auto found = itemRows_.find(item);
    // An item in a collapsed branch has no entry and so gives NoRow, although it exists.
    return found == itemRows_.end() ? NoRow : found->second;
}

// nodes_ runs parallel to items_, also in a flat list, and the item number indexes both.
ReportTreeNode* ReportModel::treeNode(int item)
{
    return item >= 0 && item < static_cast<int>(nodes_.size()) ? nodes_[item].get() : nullptr;
}

// Must follow each change of the tree or of rowOrder_. The rows are rebuilt first, as the count
// and the limits depend on them. Focus and anchor are only cut to the list as row numbers; expand
// and sortByColumn remember the focused item themselves and look up its new row afterwards.
void ReportModel::rowsChanged()
{
    if (treeRows()) rebuildRows();
    count_ = static_cast<int>(rowOrder_.size());
    itemRowsDirty_ = true;
    if (focus_ >= count_) focus_ = count_ - 1;
    if (anchor_ >= count_) anchor_ = count_ - 1;
    top_ = std::clamp(top_, 0, std::max(count_ - 1, 0));  // the top row stays a row of the list
    if (repaint_) {
        repaint_->repaintAll();
        repaint_->scrolled();
    }
}

// Derives rowOrder_ and the tree bits of all items from the nodes. Hidden nodes are visited as
// well, so their level and bits are right when their branch opens.
void ReportModel::rebuildRows()
{
    rowOrder_.clear();
    // Pre-order walk; only expanded nodes show their children.
    std::vector<std::pair<ReportTreeNode*, bool>> stack;  // node, shown
    for (ReportTreeNode* c = root_.firstChild; c; c = c->nextSibling) stack.emplace_back(c, true);
    // The stack hands out its last entry first, so each group of siblings is reversed to come out
    // in order. With A open over B and C, followed by D, the rows become A, B, C, D.
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        auto [node, shown] = stack.back();
        stack.pop_back();
        ReportRow& r = items_[node->item];
        r.treeLevel = node->level;
        r.state &= ~(ItemStateHasChildren | ItemStateExpanded);
        // The bits exclude each other: Expanded means open with children, HasChildren means closed
        // with children.
        if (node->firstChild) r.state |= node->expanded ? ItemStateExpanded : ItemStateHasChildren;
        if (shown) rowOrder_.push_back(node->item);
        size_t at = stack.size();
        for (ReportTreeNode* c = node->firstChild; c; c = c->nextSibling) stack.emplace_back(c, shown && node->expanded);
        std::reverse(stack.begin() + at, stack.end());
    }
    itemRowsDirty_ = true;
}

// Appends an item to the array and returns its number. In a tree it becomes the last child of
// parentItem, or a top-level node if there is no such parent; in a flat list it becomes the last
// row even if the rows are sorted. If setItem refuses the record, the item remains, but empty.
int ReportModel::insertItem(const ReportItem& record, int parentItem)
{
    if (isVirtual()) return -1;
    ReportTreeNode* parent = treeRows() ? treeNode(parentItem) : nullptr;
    if (!parent) parent = &root_;
    int item = arraySize();
    items_.emplace_back().reset(subItemCount());
    auto node = std::make_unique<ReportTreeNode>();
    node->parent = parent;
    node->item = item;
    node->level = parent->level + 1;
    // Walks the links themselves rather than the nodes, so an empty list of children needs no case
    // of its own.
    ReportTreeNode** link = &parent->firstChild;
    while (*link) link = &(*link)->nextSibling;
    *link = node.get();
    nodes_.push_back(std::move(node));
    if (!treeRows()) rowOrder_.push_back(item);
    ReportItem r = record;
    r.item = item;
    setItem(r);
    rowsChanged();
    return item;
}

// Stores the fields named in mask and leaves the others as they are. Item -1 writes the new-item
// row, and subitem -1 writes the row values alone. Virtual lists refuse, as their contents come
// from the parent.
bool ReportModel::setItem(const ReportItem& record)
{
    if (isVirtual() || record.item < -1 || record.item >= arraySize() || record.subitem < -1 ||
        record.subitem >= subItemCount())
        return false;
    ReportRow& r = itemRecord(record.item);
    const uint32_t m = record.mask;
    if (record.subitem >= 0) {
        ReportCell c = r.cell(record.subitem);
        if (m & ItemText) {
            c.text.clear();
            // A null text leaves the length at -1, which means no text at all: getItem then omits
            // ItemText, and compareItems can fall back to check boxes and images.
            c.textLength = -1;
            if (record.text) {
                int n = 0;
                while (n < 255 && (record.textLength <= 0 || n < record.textLength) && record.text[n]) ++n;
                c.text = ReportRow::storedText(std::u16string_view(record.text, n));
                c.textLength = static_cast<int>(c.text.size());
            }
        }
        if (m & ItemImage) c.image = record.image;
        if (m & ItemOverlay) c.overlay = record.overlay;
        if (m & ItemCheck) c.check = record.check;
        if (m & ItemTextColor) c.textColor = record.textColor;
        r.setCell(record.subitem, c);
    }
    if (m & ItemBackColor) r.backColor = record.backColor;
    if (m & ItemPreviewHeight) r.previewHeight = record.previewHeight;
    if (m & ItemTreeLevel) r.treeLevel = record.treeLevel;
    if (m & ItemData) r.data = record.data;
    if (m & ItemState) {
        // Focus, selection and the tree bits stay the list's own.
        const uint32_t own = ItemStateFocused | ItemStateSelected | ItemStateHasChildren | ItemStateExpanded;
        // A caller thus cannot select a row by its state alone, which would leave selection_ out
        // of step; selectItems changes both together.
        r.state = (r.state & own) | (record.state & ~own);
    }
    if (repaint_) {
        repaint_->scrolled();
        int row = itemToRow(record.item);
        if (row != NoRow) repaint_->repaintRows(row, row);
    }
    return true;
}

bool ReportModel::setCellText(int item, int subitem, std::u16string_view text)
{
    // The copy supplies the terminator, which a view need not have, and the writable buffer that
    // ReportItem asks for. Text beyond 255 characters is dropped.
    std::u16string t(text.substr(0, 255));
    ReportItem r;
    r.mask = ItemText;
    r.item = item;
    r.subitem = subitem;
    r.text = t.data();
    r.textLength = static_cast<int>(t.size()) + 1;
    return setItem(r);
}

// Removes one item whose children are already gone. The parent is told first, while number and
// data are still valid. The node is unlinked before the erase destroys it. After that all higher
// item numbers drop by one in the nodes, the row order and the selection: removing 3 turns 4 into
// 3. The caller has to call rowsChanged.
void ReportModel::removeItem(int item)
{
    ReportTreeNode* node = nodes_[item].get();
    ReportNotify n;
    n.item = item;
    n.subitem = 0;
    n.data = items_[item].data;
    notify(ItemDeleted, n);
    ReportTreeNode** link = &node->parent->firstChild;
    while (*link != node) link = &(*link)->nextSibling;
    *link = node->nextSibling;
    items_.erase(items_.begin() + item);
    nodes_.erase(nodes_.begin() + item);
    for (auto& other : nodes_)
        if (other->item > item) --other->item;
    std::erase(rowOrder_, item);
    for (int& i : rowOrder_)
        if (i > item) --i;
    std::erase(selection_, item);
    for (int& i : selection_)
        if (i > item) --i;
}

void ReportModel::deleteSubtree(ReportTreeNode* node)
{
    // Children first, so that every item's ItemDeleted finds it still in the array.
    while (node->firstChild) deleteSubtree(node->firstChild);
    // node->item is read only now, because removing the children may have lowered it.
    removeItem(node->item);
}

bool ReportModel::deleteItem(int item)
{
    if (isVirtual() || item < 0 || item >= arraySize()) return false;
    deleteSubtree(nodes_[item].get());
    // Called once after the whole branch is gone, so the rows are not rebuilt for each item.
    rowsChanged();
    return true;
}

void ReportModel::deleteAllItems()
{
    if (isVirtual()) return;
    // From the last top-level row backwards: a flat list loses its highest item each time,
    // so no other item is renumbered on the way.
    while (root_.firstChild) {
        ReportTreeNode* last = root_.firstChild;
        while (last->nextSibling) last = last->nextSibling;
        deleteSubtree(last);
    }
    rowOrder_.clear();
    selection_.clear();
    // Focus and anchor are reset before rowsChanged, which would otherwise only cut them to -1,
    // the new-item row.
    focus_ = NoRow;
    anchor_ = NoRow;
    top_ = 0;
    rowsChanged();
}

// Lets one subitem fill the whole row of a tree node, which hitTest honours too; -1 restores the
// separate columns. Flat lists refuse.
bool ReportModel::setFullRowSubItem(int item, int subitem)
{
    ReportTreeNode* node = treeRows() ? treeNode(item) : nullptr;
    if (!node || subitem < -1 || subitem >= subItemCount()) return false;
    node->fullRowSubitem = subitem;
    int row = itemToRow(item);
    if (row != NoRow) repaintRows(row, row);
    return true;
}

// Opens or closes a node and keeps the focus on a visible row. It sends no expand notifications
// itself; the mouse handlers do that around the call. Returns false without a node for the item,
// so also in flat lists.
bool ReportModel::expand(int item, ExpandAction action)
{
    ReportTreeNode* node = treeRows() ? treeNode(item) : nullptr;
    if (!node) return false;
    // Taken as an item before the rows move; item numbers do not change here.
    int focusItem = focus_ >= 0 ? rowToItem(focus_) : focus_;
    node->expanded = action == ExpandAction::Toggle ? !node->expanded : action == ExpandAction::Expand;
    rowsChanged();
    if (focusItem >= 0) {
        // The row that now shows the former focus item: itself, or its collapsed ancestor
        // nearest the root.
        ReportTreeNode* shown = nodes_[focusItem].get();
        // Going up to the root, the last closed ancestor found wins. If the focus is on C below B
        // below A and A is closed, A's row takes the focus.
        for (ReportTreeNode* p = shown->parent; p && p != &root_; p = p->parent)
            if (!p->expanded) shown = p;
        std::vector<int> descendants;
        // Follows the first child and its siblings only, so the walk never leaves the branch below
        // the shown row. The null ends of the links are pushed too and skipped when popped.
        std::vector<ReportTreeNode*> stack{shown->firstChild};
        while (!stack.empty()) {
            ReportTreeNode* c = stack.back();
            stack.pop_back();
            if (!c) continue;
            descendants.push_back(c->item);
            stack.push_back(c->nextSibling);
            stack.push_back(c->firstChild);
        }
        for (int d : descendants) {
            if (!isListed(d)) continue;
            // Works by item, as a descendant may have no row. The parent is not told of these
            // deselections.
            setItemState(d, 0, ItemStateSelected);
            std::erase(selection_, d);
        }
        if (focusItem != shown->item) setItemState(focusItem, 0, ItemStateFocused);
        focus_ = itemToRow(shown->item);
        setItemState(shown->item, ItemStateFocused, ItemStateFocused);
        ensureVisible(focus_, false);
    }
    if (repaint_) repaint_->repaintAll();
    return true;
}

// Compares two cells for the sort. If either has text, the texts decide by character code, so "B"
// comes before "a", and a missing text counts as empty and comes first. Only when neither has text
// do check values and then image numbers count.
int ReportModel::compareItems(int item1, int subitem1, int item2, int subitem2)
{
    char16_t text1[RequestTextLength + 1] = {}, text2[RequestTextLength + 1] = {};
    ReportItem a, b;
    a.mask = b.mask = ItemText | ItemImage | ItemCheck;
    a.item = item1;
    a.subitem = subitem1;
    a.text = text1;
    b.item = item2;
    b.subitem = subitem2;
    b.text = text2;
    a.textLength = b.textLength = RequestTextLength + 1;
    getItem(a);
    getItem(b);
    if (!(a.mask & ItemText) && !(b.mask & ItemText)) {
        if ((a.mask & ItemCheck) || (b.mask & ItemCheck)) return a.check - b.check;
        return a.image - b.image;
    }
    int c = std::u16string_view(text1).compare(text2);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares two records that the caller has filled, without touching the list. Unlike compareItems,
// it treats an empty text like a missing one. A missing check or image counts as -1: a check value
// of 1 against none gives 1 - (-1) = 2, so the cell without one comes first.
int ReportModel::compareSubItems(const ReportItem& a, const ReportItem& b)
{
    bool textA = (a.mask & ItemText) && a.text && a.text[0];
    bool textB = (b.mask & ItemText) && b.text && b.text[0];
    if (!textA && !textB) {
        int checkA = (a.mask & ItemCheck) ? a.check : -1, checkB = (b.mask & ItemCheck) ? b.check : -1;
        if (checkA >= 0 || checkB >= 0) return checkA - checkB;
        return ((a.mask & ItemImage) ? a.image : -1) - ((b.mask & ItemImage) ? b.image : -1);
    }
    int c = std::u16string_view(textA ? a.text : u"").compare(textB ? b.text : u"");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Sorts the part of rowOrder_ from low to high, both included; an empty list arrives as 0 to -1
// and is left alone. Rows that compare equal may change places.
void ReportModel::sortRange(int low, int high, int subitem, bool ascending)
{
    auto cmp = [&](int a, int b) {
        int c = compareItems(a, subitem, b, subitem);
        return ascending ? c : -c;
    };
    // Quicksort around the middle element; the loop takes the larger part so that the
    // recursion stays shallow.
    while (low < high) {
        // The pivot is kept as an item number, since the swaps may move it to another place.
        int pivot = rowOrder_[low + (high - low) / 2];
        int i = low, j = high;
        while (i <= j) {
            while (cmp(rowOrder_[i], pivot) < 0) ++i;
            while (cmp(rowOrder_[j], pivot) > 0) --j;
            // Keys 3, 1, 2 have the pivot 1: 3 and 1 are swapped, giving 1, 3, 2. Then i is 1 and
            // j is 0, so what remains to sort is 3, 2.
            if (i <= j) std::swap(rowOrder_[i++], rowOrder_[j--]);
        }
        if (j - low < high - i) {
            sortRange(low, j, subitem, ascending);
            low = i;
        } else {
            sortRange(i, high, subitem, ascending);
            high = j;
        }
    }
}

// Sorts the children of one node and then those below each child, so no item leaves its parent.
// Closed branches are sorted too. The order lives in the sibling links; the rows follow only when
// rowsChanged rebuilds them.
void ReportModel::sortChildren(ReportTreeNode* node, int subitem, bool ascending)
{
    std::vector<ReportTreeNode*> placed;
    for (ReportTreeNode* c = node->firstChild; c; c = c->nextSibling) {
        // Each child goes before the first placed one that does not sort before it, so of two
        // equal siblings the later one ends up in front.
        auto before = std::find_if(placed.begin(), placed.end(), [&](ReportTreeNode* p) {
            int cmp = compareItems(p->item, subitem, c->item, subitem);
            return (ascending ? cmp : -cmp) >= 0;  // p does not sort before c
        });
        placed.insert(before, c);
    }
    node->firstChild = placed.empty() ? nullptr : placed.front();
    for (size_t i = 0; i < placed.size(); ++i) placed[i]->nextSibling = i + 1 < placed.size() ? placed[i + 1] : nullptr;
    for (ReportTreeNode* c : placed) sortChildren(c, subitem, ascending);
}

// Sorts the rows, or within a tree each group of siblings, and puts the sort mark on the column. A
// hidden subitem can be sorted by as well; the mark is then cleared with -1. Virtual lists are not
// sorted here, as their order belongs to the parent.
void ReportModel::sortByColumn(int subitem, bool ascending)
{
    if (isVirtual() || subitem < 0 || subitem >= subItemCount()) return;
    int position = findColumn(subitem);
    header_.setSortColumn(position >= 0 ? order_[position] : -1, ascending);
    int focusItem = focus_ >= 0 ? rowToItem(focus_) : focus_;
    if (treeRows()) sortChildren(&root_, subitem, ascending);
    else sortRange(0, static_cast<int>(rowOrder_.size()) - 1, subitem, ascending);
    rowsChanged();
    // The former focus item keeps the focus.
    focus_ = itemToRow(focusItem);
    if (focus_ >= 0) ensureVisible(focus_, false);
}

}  // namespace report
