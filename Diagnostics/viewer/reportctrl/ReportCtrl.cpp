/*
 * Puts a ReportModel on screen as a scrolling list with a header, and feeds mouse, key and wheel
 * input back into it. The model holds rows, focus and scroll positions; the widget draws them and
 * owns the tip and the in-place editor. Changes of style, size, font or images run through
 * layoutList, which places the header, the band and the rows area before the scroll bars are
 * derived. syncing_ keeps those bar updates from coming back as user scrolling. An edit runs from
 * beginEdit through the editor's callbacks to endEdit, and scrolling or a new layout ends it
 * first.
 */
#include "ReportCtrl.h"

#include "ReportEditCtrl.h"
#include "ReportTipCtrl.h"
#include "platform/registry/Registry.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cstdlib>

namespace report {
namespace {

// Windows virtual-key codes of the keys the parent sees in KeyDown.
uint32_t virtualKey(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Delete: return 0x2E;
    // Qt's letter codes equal the Windows ones, so they pass unchanged; keys not listed, digits
    // included, give 0.
    default: return key >= Qt::Key_A && key <= Qt::Key_Z ? uint32_t(key) : 0;
    }
}

// Enter, Tab, Delete and characters fall into Other, the value keyPressEvent requires before a
// typed character may open the editor. Space has a value of its own and so does not open it that
// way.
ReportKey reportKey(int key)
{
    switch (key) {
    case Qt::Key_Escape: return ReportKey::Escape;
    case Qt::Key_Space: return ReportKey::Space;
    case Qt::Key_PageUp: return ReportKey::PageUp;
    case Qt::Key_PageDown: return ReportKey::PageDown;
    case Qt::Key_End: return ReportKey::End;
    case Qt::Key_Home: return ReportKey::Home;
    case Qt::Key_Left: return ReportKey::Left;
    case Qt::Key_Right: return ReportKey::Right;
    case Qt::Key_Up: return ReportKey::Up;
    case Qt::Key_Down: return ReportKey::Down;
    default: return ReportKey::Other;
    }
}

// Builds the bits of the Windows MK_ mouse flags: the left button with Ctrl gives 0x0001 | 0x0008
// = 0x0009.
uint32_t keyFlags(Qt::MouseButtons b, Qt::KeyboardModifiers m)
{
    uint32_t f = 0;
    if (b & Qt::LeftButton) f |= 0x0001;
    if (b & Qt::RightButton) f |= 0x0002;
    if (m & Qt::ShiftModifier) f |= 0x0004;
    if (m & Qt::ControlModifier) f |= 0x0008;
    if (b & Qt::MiddleButton) f |= 0x0010;
    return f;
}

}  // namespace

// The header works on the model's own HeaderModel, so columns and header items are the same data.
// applyFont and layoutList come last because they use header_ and tip_.
CReportCtrl::CReportCtrl(uint32_t styles, ReportParent* parent, QWidget* parentWidget)
    : QAbstractScrollArea(parentWidget), model_(styles)
{
    model_.setParent(parent);
    model_.setRepaint(this);
    header_ = new CReportHeaderCtrl(model_.header(), this);
    tip_ = std::make_unique<CReportTipCtrl>(this);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setMouseTracking(true);
    wheelLines_ = wheelScrollLines();

    model_.beginEdit = [this](int row, int position, int key) { beginEdit(row, position, key); };
    // The cell editor has a fixed place in the viewport, so it is closed before columns can move;
    // the answer 0 lets the drag start.
    header_->beginDrag = [this](int) {
        endEdit(true);
        return 0L;
    };
    header_->itemClicked = [this](int index) {
        endEdit(true);
        model_.headerItemClicked(index);
        header_->update();
    };
    header_->dividerDoubleClicked = [this](int index) {
        endEdit(true);
        model_.headerDividerDoubleClicked(index);
        return 0L;
    };
    // Runs before the header applies a drop. Letting go off the header deletes the column where
    // the style allows it, and the answer 1 then tells the header to leave the order alone. A
    // column that must stay arrives as DropOffKept and takes the other path.
    header_->endDrag = [this](int index) -> long {
        if (header_->dropState() == CFlatHeaderCtrl::DropOff && model_.hasStyle(ReportStyleColumnRemoval)) {
            model_.deleteColumn(model_.header().item(index).subitem);
            return 1;
        }
        model_.markColumnOrderDirty();
        viewport()->update();
        return 0;
    };
    header_->orderChanged = [this](int index) {
        model_.markColumnOrderDirty();
        ReportNotify n;
        n.item = NoRow;
        n.subitem = model_.header().item(index).subitem;
        model_.notify(ColumnChanged, n);
        viewport()->update();
    };
    header_->rightClicked = [this](int subitem) { return model_.notifyColumn(HeaderRightClick, subitem); };
    // The handler already set on the header model is kept and called first, so the bars are
    // computed after it has dealt with the change. It must be set by now, since calling an empty
    // std::function throws.
    model_.header().changed = [this, inner = model_.header().changed](int index, bool width) {
        inner(index, width);
        updateScrollBars();
        viewport()->update();
    };
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int a) { verticalAction(a); });
    applyFont();
    layoutList();
}

CReportCtrl::~CReportCtrl()
{
    model_.deleteAllItems();  // the parent learns of every item it handed over
}

// Finds out how far one wheel notch scrolls. A missing key, a missing value or text that does not
// start with a number gives 3. Numbers are held to -1 .. 1000, so 5000 gives 1000, and wheelEvent
// takes -1 as whole pages.
int CReportCtrl::wheelScrollLines()
{
    using namespace kv::registry;
    Key key;
    std::string text;
    if (Key::open(Hive::CurrentUser, "Control Panel\\Desktop", key) != 0 ||
        key.getString("WheelScrollLines", text) != 0)
        return 3;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str()) return 3;
    return static_cast<int>(std::clamp(v, -1L, 1000L));
}

void CReportCtrl::setReportStyles(uint32_t styles)
{
    model_.setStyles(styles);
    layoutList();
}

// The row height is the font's height and leading plus 2, one more for the grid line, and at least
// one more than the height of either image list. A font height of 16 without leading gives 19 with
// the grid; 24 pixel images raise that to 25.
void CReportCtrl::applyFont()
{
    QFontMetrics fm(font());
    int height = fm.height() + fm.leading() + 2 + (model_.hasStyle(ReportStyleHorzGrid) ? 1 : 0);
    for (const auto& list : {images_, checks_})
        if (list) height = std::max(height, list->imageSize().height() + 1);
    model_.rowHeight = height;
    // The font is read at each call, and bold text is measured with a bold copy because it can be
    // wider.
    model_.textWidth = [this](const std::u16string& s, bool bold) {
        QFont f = font();
        f.setBold(bold);
        return QFontMetrics(f).horizontalAdvance(QString::fromStdU16String(s));
    };
    header_->setFont(font());
}

void CReportCtrl::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::FontChange) {
        applyFont();
        layoutList();
    }
    QAbstractScrollArea::changeEvent(e);
}

// Has to run after a change to the row height, the header or the viewport size. The editor and the
// tip go first, as their places are about to be wrong.
void CReportCtrl::layoutList()
{
    endEdit(true);
    tip_->hideTip();
    bool noHeader = model_.hasStyle(ReportStyleNoHeader);
    int headerHeight = noHeader ? 0 : header_->sizeHint().height();
    int bandHeight = model_.hasStyle(ReportStyleNewItemRow) ? model_.rowHeight + 2 * ReportModel::DialogFrame : 0;
    // The margins come before the viewport's geometry is read, because they move and shrink it.
    // The header then fills the strip freed above.
    setViewportMargins(0, headerHeight, 0, 0);
    header_->setVisible(!noHeader);
    QRect vp = viewport()->geometry();
    header_->setGeometry(vp.left(), vp.top() - headerHeight, vp.width(), headerHeight);
    // Both areas are in viewport coordinates: the band at the top, the rows from its lower edge
    // down to the viewport's bottom. Without the new-item style the band is 0 high.
    model_.setNewItemBand({0, 0, vp.width(), bandHeight});
    model_.setRowsArea({0, bandHeight, vp.width(), vp.height()});
    updateScrollBars();
}

void CReportCtrl::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    layoutList();
}

void CReportCtrl::updateScrollBars()
{
    const Rect& area = model_.rowsArea();
    if (area.empty()) return;
    // Setting a range or value can call scrollContentsBy at once; the flag keeps a half-updated
    // bar from writing its value into the model.
    syncing_ = true;
    int total = model_.totalColumnWidth();
    horizontalScrollBar()->setPageStep(area.width());
    // With columns 500 wide in an area of 300 the bar runs from 0 to 200.
    horizontalScrollBar()->setRange(0, std::max(total - area.width(), 0));
    horizontalScrollBar()->setValue(model_.hScroll());
    int page = model_.getVisibleRows(true, model_.topRow(), 0, false, nullptr, nullptr);
    int count = model_.itemCount();
    verticalScrollBar()->setPageStep(std::max(page, 1));
    // The largest value is the top row that still fills the page: 100 rows with a page of 20 give
    // 0 .. 80.
    verticalScrollBar()->setRange(0, page < count ? count - page : 0);
    verticalScrollBar()->setValue(model_.topRow());
    syncing_ = false;
    header_->setScrollOffset(model_.hScroll());
    viewport()->update();
}

// Qt emits actionTriggered before it takes the slider position as the value, so setting the
// position here puts the model's target in place of Qt's own step. The change then arrives through
// scrollContentsBy.
void CReportCtrl::verticalAction(int action)
{
    ScrollRequest request;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: request = ScrollRequest::LineDown; break;
    case QAbstractSlider::SliderSingleStepSub: request = ScrollRequest::LineUp; break;
    case QAbstractSlider::SliderPageStepAdd: request = ScrollRequest::PageDown; break;
    case QAbstractSlider::SliderPageStepSub: request = ScrollRequest::PageUp; break;
    case QAbstractSlider::SliderToMinimum: request = ScrollRequest::Top; break;
    case QAbstractSlider::SliderToMaximum: request = ScrollRequest::Bottom; break;
    default: return;  // moves and drags take the thumb position
    }
    verticalScrollBar()->setSliderPosition(model_.scrollTarget(request));
}

// Takes the values of both bars and hands them to the model. The editor is a viewport child with a
// fixed rectangle and would stay behind, so it is closed with its text kept.
void CReportCtrl::scrollContentsBy(int, int)
{
    if (syncing_) return;
    endEdit(true);
    tip_->hideTip();
    model_.setHScroll(horizontalScrollBar()->value());
    model_.setTopRow(verticalScrollBar()->value());
}

void CReportCtrl::scrolled()
{
    if (!syncing_) updateScrollBars();
}

void CReportCtrl::repaintRows(int first, int last)
{
    Rect a;
    // A single row needs only its own band, preview included; several rows, or one without a
    // rectangle, repaint the whole viewport.
    if (first == last && model_.getItemRect(first, -1, a, 0)) {
        viewport()->update(QRect(0, a.top, viewport()->width(), model_.rowBandHeight(first)));
        return;
    }
    viewport()->update();
}

void CReportCtrl::wheelEvent(QWheelEvent* e)
{
    int delta = e->angleDelta().y();
    // One wheel notch is 120 units. With 3 lines a delta of 240 gives 6 line steps, and a fine
    // step of 40 gives 1. In page mode part of a notch counts as none.
    int notches = delta / 120;
    int lines = wheelLines_;
    ScrollRequest request;
    int times;
    if (lines == -1) {
        request = notches > 0 ? ScrollRequest::PageUp : ScrollRequest::PageDown;
        times = std::abs(notches);
    } else {
        request = delta > 0 ? ScrollRequest::LineUp : ScrollRequest::LineDown;
        times = std::abs(lines * delta / 120);
    }
    // Posted to the list itself, so they run after the wheel event.
    for (int i = 0; i < times; ++i)
        QMetaObject::invokeMethod(this, [this, request] { model_.scroll(request); }, Qt::QueuedConnection);
    e->accept();
}

// The model sees the key first, so the focus cell read below is the one after any move. The editor
// is tried next, and the base class gets the key only when no editor opened and the model let it
// through.
void CReportCtrl::keyPressEvent(QKeyEvent* e)
{
    tip_->hideTip();  // a key never lands on the tip: it goes on to the list
    bool ctrl = e->modifiers() & Qt::ControlModifier;
    bool shift = e->modifiers() & Qt::ShiftModifier;
    ReportKey key = reportKey(e->key());
    bool fallThrough = model_.keyDown(key, ctrl, shift, virtualKey(e->key()), e->nativeScanCode());
    // A typed character starts editing the focus cell.
    bool typed = key == ReportKey::Other && !ctrl && !e->text().isEmpty() && e->text()[0].isPrint();
    // Typing into an ordinary row needs the cell focus style; the new-item row does not.
    bool editable = model_.focusRow() == NewItemRow || model_.hasStyle(ReportStyleCellFocus);
    if (typed && model_.focusColumn() >= 0 && editable && beginEdit(model_.focusRow(), model_.focusColumn(), e->key(), e->text()))
        e->accept();
    else if (fallThrough) QAbstractScrollArea::keyPressEvent(e);
    else e->accept();
}

void CReportCtrl::mousePressEvent(QMouseEvent* e)
{
    setFocus(Qt::MouseFocusReason);
    QPoint p = e->position().toPoint();
    bool ctrl = e->modifiers() & Qt::ControlModifier;
    bool shift = e->modifiers() & Qt::ShiftModifier;
    uint32_t flags = keyFlags(e->buttons(), e->modifiers());
    if (e->button() == Qt::LeftButton) model_.leftButtonDown(p.x(), p.y(), ctrl, shift, flags);
    else if (e->button() == Qt::RightButton) model_.rightButtonDown(p.x(), p.y(), ctrl, shift, flags);
    viewport()->update();
}

void CReportCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton) model_.doubleClick(p.x(), p.y(), keyFlags(e->buttons(), e->modifiers()));
}

// Shows a tip over a cell's text while the list has the focus, no editor is open and no button or
// modifier is held. `shown` starts false, so a move that meets none of this hides the old tip at
// the end.
void CReportCtrl::mouseMoveEvent(QMouseEvent* e)
{
    bool shown = false;
    if (hasFocus_ && !edit_ && e->buttons() == Qt::NoButton && e->modifiers() == Qt::NoModifier &&
        model_.hasStyle(ReportStyleCellTips)) {
        QPoint p = e->position().toPoint();
        ReportHitTest hit;
        hit.x = p.x();
        hit.y = p.y();
        model_.hitTest(hit);
        if ((hit.flags & HitText) && hit.item != NoRow) {
            const ReportRow& row = model_.getCell(hit.item, hit.subitem, 0);
            std::u16string text = ReportRow::shownText(row.cell(hit.subitem).text);
            Rect r;
            auto* node = static_cast<ReportTreeNode*>(hit.treeNode);
            bool fullRow = node && node->fullRowSubitem >= 0;
            if (fullRow) r = hit.rect;  // the cell spans the row
            if (!text.empty() && (fullRow || model_.getItemRectEx(hit.item, hit.subitem, r, 3))) {
                QFont f = font();
                f.setBold(row.state & ItemStateBold);
                QRect global(viewport()->mapToGlobal(QPoint(r.left, r.top)), QSize(r.width(), r.height()));
                shown = tip_->showTip(global, QString::fromStdU16String(text), f);
            }
        }
    }
    if (!shown) tip_->hideTip();
}

void CReportCtrl::focusInEvent(QFocusEvent* e)
{
    hasFocus_ = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(e);
}

void CReportCtrl::focusOutEvent(QFocusEvent* e)
{
    hasFocus_ = false;
    tip_->hideTip();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(e);
}

// Opens the editor on a cell given by display row and column position: it checks the cell, asks
// the parent with EditBegin and only then creates the editor. False means no editor was made,
// which lets keyPressEvent use the key otherwise.
bool CReportCtrl::beginEdit(int row, int position, int key, const QString& typed)
{
    if (row == NoRow || position < 0 || (row == NewItemRow && !model_.hasStyle(ReportStyleNewItemRow))) return false;
    int subitem = model_.getColumnSubItem(position);
    int item = model_.rowToItem(row);
    if (subitem < 0 || item == NoRow) return false;
    const ReportRow& record = model_.getCell(item, subitem, ItemState | ItemData);
    ReportCell cell = record.cell(subitem);
    Rect r;
    if ((record.state & ItemStateReadOnly) || !model_.getItemRect(row, position, r, 0)) return false;
    editItem_ = item;
    editSubitem_ = subitem;
    std::u16string text = ReportRow::shownText(cell.text);
    // The zeroed buffer is one longer than the limit, so the text stays terminated even when it is
    // cut.
    char16_t buffer[ReportModel::RequestTextLength + 1] = {};
    std::copy_n(text.begin(), std::min<size_t>(text.size(), ReportModel::RequestTextLength), buffer);
    ReportEdit begin;
    begin.item = item;
    begin.subitem = subitem;
    begin.rect = r;
    begin.key = key;
    begin.text = buffer;
    begin.data = record.data;
    if (model_.notifyEdit(EditBegin, begin) != 0) return false;  // the parent edits, or nobody does
    Rect part;
    if (cell.textLength < 0 || !model_.getItemRectEx(item, subitem, part, 3)) return false;
    QFont f = font();
    f.setBold(record.state & ItemStateBold);
    QRect rect(part.left, part.top + 2, part.width(), part.height() - 2);
    edit_ = new CReportEditCtrl(viewport(), rect, begin.button, QString::fromStdU16String(text), f);
    edit_->applyStartKey(key, typed);
    // The text is cut to 255 characters and shown to the parent with EditEnd. It is committed only
    // if the parent answers 0 and the key was not Escape; otherwise the edit closes without
    // storing.
    edit_->ended = [this](int endKey, const QString& endText) {
        std::u16string t = endText.toStdU16String();
        t.resize(std::min<size_t>(t.size(), 255));
        std::vector<char16_t> out(t.begin(), t.end());
        out.push_back(u'\0');
        ReportEdit end;
        end.item = editItem_;
        end.subitem = editSubitem_;
        end.button = edit_ && edit_->hasButton();
        end.editWindow = edit_;
        end.key = endKey;
        end.text = out.data();
        bool cancel = model_.notifyEdit(EditEnd, end) != 0;
        // Queued, because this callback is called by the editor that endEdit takes down. The text
        // travels as a copy in the lambda, so the pointer given to endEdit stays valid.
        QMetaObject::invokeMethod(
            this, [this, commit = !cancel && endKey != Qt::Key_Escape, t] { endEdit(commit, &t); },
            Qt::QueuedConnection);
    };
    edit_->lostToButton = [this](QString& t) {
        char16_t buf[ReportModel::RequestTextLength + 1] = {};
        ReportEdit lost;
        lost.item = editItem_;
        lost.subitem = editSubitem_;
        lost.editWindow = edit_;
        lost.text = buf;
        // The answer 1 means the text in `buf` is to be used, and the editor gets it through `t`;
        // other answers leave `t` untouched.
        if (model_.notifyEdit(EditLostFocus, lost) != 1) return false;
        t = QString::fromStdU16String(buf);
        return true;
    };
    edit_->setFocus();
    return true;
}

// Does nothing without an open editor, so callers need not check first. When no `text` is given
// the editor's current content counts, cut to 255 characters as in the ended callback.
void CReportCtrl::endEdit(bool commit, const std::u16string* text)
{
    if (!edit_) return;
    // Virtual rows keep nothing of the edit: the parent has the text from EditEnd.
    if (commit && !model_.isVirtual())
        model_.setCellText(editItem_, editSubitem_, text ? *text : edit_->text().left(255).toStdU16String());
    CReportEditCtrl* edit = edit_;
    // Clearing edit_ before the teardown makes a nested call return at once, and the emptied
    // callback keeps the closing editor from reporting another end.
    edit_ = nullptr;
    edit->ended = nullptr;
    delete edit->button();
    // The editor may still be on the call stack, so Qt deletes it later from the event loop.
    edit->deleteLater();
    if (!hasFocus()) hasFocus_ = false;
    repaintRows(model_.focusRow(), model_.focusRow());
}

// Later rules override earlier ones: the widget's background, table colour 0 for odd rows with the
// alternate style, the row's own colour, then the selection. `highlight` tells drawCell which text
// colour goes with the result.
QColor CReportCtrl::rowBackground(int item, const ReportRow& record, bool odd, Highlight* highlight) const
{
    const QPalette& pal = palette();
    QColor c = isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button);
    // Colour indices outside the table paint with the defaults.
    auto fromTable = [&](int index, QColor fallback) {
        return QColor::fromRgb(model_.colorAt(index, fallback.rgb()));
    };
    if (odd && model_.hasStyle(ReportStyleAlternateRows)) c = fromTable(0, c);
    if (record.backColor >= 0) c = fromTable(record.backColor, c);
    bool listed = model_.isListed(item);
    *highlight = Highlight::None;
    if ((record.state & ItemStateSelected) || listed) {
        // A listed row looks focused whether or not the list has the focus. A row that is only
        // selected needs the focus, or the show-always style for the button colour; otherwise it
        // keeps its background.
        if (hasFocus_ || listed) {
            c = pal.color(QPalette::Highlight);
            *highlight = Highlight::Focused;
        } else if (model_.hasStyle(ReportStyleShowSelAlways)) {
            c = pal.color(QPalette::Button);
            *highlight = Highlight::Unfocused;
        }
    }
    return c;
}

// Image sizes feed the row height and the widths the model works with, so font and layout are
// redone. The result is false if a given list holds no image; a null list is accepted and takes
// its images away.
bool CReportCtrl::setImageList(std::shared_ptr<const ReportImageList> images, std::shared_ptr<const ReportImageList> checks)
{
    images_ = std::move(images);
    checks_ = std::move(checks);
    header_->setImageList(images_);
    model_.imageWidth = images_ ? images_->imageSize().width() : 0;
    model_.checkImageWidth = checks_ ? checks_->imageSize().width() : 0;
    applyFont();
    layoutList();
    viewport()->update();
    return (!images_ || images_->count() > 0) && (!checks_ || checks_->count() > 0);
}

// Returns the width to skip before the next part. A cell without an image gives 0, or the full
// width where the column reserves it, so that texts line up. For a cell that has an image, 0 means
// no room, and drawCell stops there.
int CReportCtrl::drawImage(QPainter& p, const QRect& r, const ReportCell& c, uint32_t format, uint32_t state)
{
    const int width = model_.imageWidth;
    if (c.image < 0 || !images_) return (format & ReserveImage) ? width : 0;
    if (r.width() <= 0) return 0;
    int blend = (state & ItemStateBlend50) ? 50 : (state & ItemStateBlend25) ? 25 : 0;
    QPoint at(r.left(), r.top() + (r.height() - images_->imageSize().height()) / 2 + 1);
    images_->draw(p, c.image, at, r.width(), blend);
    // Drawn second at the same place, so the overlay lies on top of the image.
    if (c.overlay >= 0) images_->draw(p, c.overlay, at, r.width(), blend);
    return width;
}

// Without an image list the value picks the shape: odd ones are filled, 4 and up are round, and 2,
// 3, 6 and up carry a red cross. So 1 is a filled box, 5 a filled circle and 7 a filled circle
// with a cross. With a list the value is the image's index.
int CReportCtrl::drawCheck(QPainter& p, const QRect& r, const ReportCell& c, uint32_t format)
{
    const int s = model_.checkWidth();
    if (c.check < 0) return (format & ReserveCheck) ? s : 0;
    if (r.width() <= s) return 0;
    if (checks_) {
        checks_->draw(p, c.check, {r.left(), r.top() + (r.height() - checks_->imageSize().height()) / 2}, r.width());
        return s;
    }
    QRect box(r.left(), r.top() + (r.height() - s) / 2, s, s);
    p.setPen(palette().color(QPalette::Text));
    bool radio = c.check >= 4;
    if (radio) p.drawEllipse(box.adjusted(0, 0, -1, -1));
    else p.drawRect(box.adjusted(0, 0, -1, -1));
    if (c.check % 2 == 1) p.fillRect(box.adjusted(3, 3, -3, -3), palette().color(QPalette::Text));
    if (c.check == 2 || c.check == 3 || c.check >= 6) {
        QRect cross = box.adjusted(radio ? 2 : 1, 1, -1, -1);
        p.setPen(QPen(Qt::red, 2));
        p.drawLine(cross.topLeft(), cross.bottomRight());
        p.drawLine(cross.topRight(), cross.bottomLeft());
    }
    return s;
}

// Centres a 9 x 9 box in a square as wide as the row is high; at a height of 19 it covers pixels 5
// to 13. The horizontal stroke alone is a minus, and a collapsed node gets the vertical one to
// make a plus.
void CReportCtrl::drawTreeButton(QPainter& p, const QRect& r, bool expanded)
{
    if (r.isEmpty()) return;
    QRect square(r.left(), r.top(), r.height(), r.height());
    QRect box(square.center().x() - 4, square.center().y() - 4, 9, 9);
    p.fillRect(box, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    p.setPen(palette().color(QPalette::Text));
    QPoint c = box.center();
    p.drawLine(c.x() - 2, c.y(), c.x() + 2, c.y());
    if (!expanded) p.drawLine(c.x(), c.y() - 2, c.x(), c.y() + 2);
}

void CReportCtrl::drawCell(QPainter& p, const QRect& cell, int item, int subitem, uint32_t state, Highlight highlight)
{
    ReportCell c = model_.getCell(item, subitem, 0).cell(subitem);
    const ReportSubItem& def = model_.subItem(subitem);
    // The parent gets the painter before the cell's content is drawn, and a true answer means
    // nothing more is drawn here. The rectangle passed has exclusive right and bottom edges, hence
    // the + 1.
    if (state & ItemStateCustomDraw) {
        ReportItem it;
        it.item = item;
        it.subitem = subitem;
        ReportCustomDraw cd{&it, &p, {cell.left(), cell.top(), cell.right() + 1, cell.bottom() + 1}};
        if (model_.parentAnswer(cd)) return;
    }
    const int m = ReportModel::CellMargin;
    QRect r = cell.adjusted(m, 0, -m, 0);
    int used = drawImage(p, r, c, def.format, state);
    // An image without room ends the cell, so no text appears in its place; the check below
    // follows the same rule.
    if (c.image >= 0 && images_ && used == 0) return;
    if (used > 0) r.setLeft(r.left() + used + m);
    used = drawCheck(p, r, c, def.format);
    if (c.check >= 0 && used == 0) return;
    if (used > 0) r.setLeft(r.left() + used + m);
    const QPalette& pal = palette();
    QColor text = c.textColor >= 0 ? QColor::fromRgb(model_.colorAt(c.textColor, pal.color(QPalette::Text).rgb()))
                                   : pal.color(QPalette::Text);
    // With the keep style a cell's own colour survives selection; otherwise the highlight decides.
    bool keep = model_.hasStyle(ReportStyleKeepCellColors) && c.textColor >= 0;
    if (!keep && highlight == Highlight::Focused) text = pal.color(QPalette::HighlightedText);
    if (!keep && highlight == Highlight::Unfocused) text = pal.color(QPalette::Text);
    drawCellText(p, r, c, def.format, text);
}

void CReportCtrl::drawCellText(QPainter& p, const QRect& r, const ReportCell& c, uint32_t format, const QColor& color)
{
    int align = format & 3;
    if (r.width() <= 0 || c.text.empty() || align == 3) return;
    p.setPen(color);
    QString s = p.fontMetrics().elidedText(QString::fromStdU16String(ReportRow::shownText(c.text)), Qt::ElideRight, r.width());
    int qalign = align == 1 ? Qt::AlignRight : align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    p.drawText(r, qalign | Qt::AlignVCenter | Qt::TextSingleLine, s);
}

// Paints the background and cells of one row, given by display position. `rowRect` may be taller
// because of a preview, but the fill and the cells take only its first rowHeight pixels.
void CReportCtrl::drawRow(QPainter& p, const QRect& rowRect, int row, bool odd)
{
    const int item = model_.rowToItem(row);
    // The fields of the row itself, read once: a cell's request may refresh them.
    const ReportRow& rowRecord = model_.getCell(item, -1, ItemState);
    struct {
        uint32_t state;
        int treeLevel;
    } const record{rowRecord.state, rowRecord.treeLevel};
    const int h = model_.rowHeight;
    Highlight highlight;
    QColor back = rowBackground(item, rowRecord, odd, &highlight);
    p.fillRect(QRect(rowRect.left(), rowRect.top(), rowRect.width(), h), back);
    QFont f = font();
    f.setBold(record.state & ItemStateBold);
    p.setFont(f);
    const bool focusRow = row == model_.focusRow();
    const bool showFocus = hasFocus_ && !edit_;
    // Each level moves the content by one row height: level 2 at a height of 19 gives 38, and the
    // button takes the 19 pixels just before the content.
    const int indent = record.treeLevel > 0 ? record.treeLevel * h : 0;
    const bool children = record.state & (ItemStateHasChildren | ItemStateExpanded);
    auto treeColumn = [&](QRect& cell) {
        // Position 0 of a tree row: the content moves right, the button stands just left of it.
        if (!indent) return;
        cell.setLeft(cell.left() + indent);
        if (children) drawTreeButton(p, QRect(cell.left() - h, cell.top(), h, h), record.state & ItemStateExpanded);
    };
    ReportTreeNode* node = model_.treeRows() ? model_.treeNode(item) : nullptr;
    // A full-row node is one cell across all columns, so the column loop and its focus cell are
    // skipped.
    if (node && node->fullRowSubitem >= 0) {
        QRect cell(rowRect.left() - model_.hScroll(), rowRect.top(), model_.totalColumnWidth(), h);
        treeColumn(cell);
        drawCell(p, cell, item, node->fullRowSubitem, record.state, highlight);
        p.setFont(font());
        return;
    }
    QRect clip = p.clipBoundingRect().toAlignedRect();
    for (int pos = 0; pos < model_.columnCount(); ++pos) {
        int left = rowRect.left() + model_.columnLeft(pos) - model_.hScroll();
        // Positions run from left to right, so the first one past the clip ends the loop, while
        // those before the clip are only skipped.
        if (!clip.isNull() && left > clip.right()) break;
        int subitem = model_.getColumnSubItem(pos);
        int width = model_.getColumnWidth(subitem);
        if (!clip.isNull() && left + width < clip.left()) continue;
        QRect cell(left, rowRect.top(), width, h);
        // The focus cell gets the plain background and no highlight, which sets it off from a
        // selected row. Its dotted frame goes round the full cell, not the part left after the
        // tree indent.
        bool focusCell = focusRow && pos == model_.focusColumn() &&
                         (model_.hasStyle(ReportStyleCellFocus) || row == NewItemRow);
        if (focusCell) p.fillRect(cell, isEnabled() ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
        if (pos == 0) treeColumn(cell);
        drawCell(p, cell, item, subitem, record.state, focusCell ? Highlight::None : highlight);
        if (focusCell && showFocus) {
            p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DotLine));
            p.drawRect(QRect(left, rowRect.top(), width, h).adjusted(0, 0, -1, -1));
        }
    }
    p.setFont(font());
}

void CReportCtrl::paintEvent(QPaintEvent* e)
{
    // The backing store of the window is the off-screen bitmap: a paint reaches the screen
    // in one block.
    QPainter p(viewport());
    const QPalette& pal = palette();
    // drawRow reads this clip back to leave out columns.
    p.setClipRect(e->rect());
    p.fillRect(e->rect(), isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
    const Rect& area = model_.rowsArea();
    int total = model_.totalColumnWidth();
    int count = model_.itemCount();
    QColor grid = pal.color(QPalette::Button);
    const bool showFocus = hasFocus_ && !edit_;
    auto focusRect = [&](const QRect& r) {
        p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    };
    if (model_.hasStyle(ReportStyleNewItemRow)) {
        Rect b;
        model_.getItemRect(NewItemRow, -1, b, 0);
        const Rect& band = model_.newItemBand();
        QRect bandRect(band.left, band.top, band.width(), band.height());
        p.fillRect(bandRect, pal.color(QPalette::Button));
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(bandRect.topLeft(), bandRect.topRight());
        p.drawLine(bandRect.topLeft(), bandRect.bottomLeft());
        p.setPen(pal.color(QPalette::Shadow));
        p.drawLine(bandRect.bottomLeft(), bandRect.bottomRight());
        p.drawLine(bandRect.topRight(), bandRect.bottomRight());
        drawRow(p, QRect(area.left, b.top, area.width(), model_.rowHeight), NewItemRow, false);
        if (showFocus && model_.focusRow() == NewItemRow && model_.focusColumn() < 0)
            focusRect(QRect(area.left, b.top, std::min(total - model_.hScroll(), area.width()), model_.rowHeight));
    }
    int top = area.top;
    if (count > 0) {
        // Starts at the top row and stops below the area to repaint. Rows above that area are not
        // drawn but still measured, since heights can differ from row to row.
        for (int row = model_.topRow(); row < count && top <= e->rect().bottom(); ++row) {
            int height = model_.rowBandHeight(row);
            if (top + height < e->rect().top()) {
                top += height;
                continue;
            }
            QRect rowRect(area.left, top, area.width(), height);
            drawRow(p, rowRect, row, row % 2 == 1);
            const int item = model_.rowToItem(row);
            // Fetched after drawRow, whose cell requests may refresh the record.
            const ReportRow& record = model_.getCell(item, -1, 0);
            if (record.previewHeight > 0) {
                ReportItemDrawn drawn;
                drawn.item = item;
                drawn.state = record.state;
                drawn.painter = &p;
                // The preview lies below the cells and scrolls sideways with them. With a row
                // height of 19 and a band of 59 the parent gets 40 pixels to draw in.
                drawn.preview = {area.left - model_.hScroll(), top + model_.rowHeight, area.left - model_.hScroll() + total, top + height};
                drawn.data = record.data;
                model_.parentAnswer(drawn);
            }
            if (model_.hasStyle(ReportStyleHorzGrid)) {
                p.setPen(grid);
                p.drawLine(area.left, top + height - 1, area.left + total - model_.hScroll(), top + height - 1);
            }
            // Without a focus column the frame goes round the whole row, but no further than the
            // columns reach.
            if (showFocus && row == model_.focusRow() && model_.focusColumn() < 0)
                focusRect(QRect(area.left, top, std::min(total - model_.hScroll(), area.width()), model_.rowHeight));
            top += height;
        }
        if (model_.hasStyle(ReportStyleVertGrid)) {
            p.setPen(grid);
            // `top` now stands below the last painted row, where the lines end unless the style
            // takes them to the bottom.
            int bottom = model_.hasStyle(ReportStyleGridToBottom) ? area.bottom : top;
            for (int pos = 0; pos < model_.columnCount(); ++pos) {
                // The next column's left edge less 1 is the last pixel of this column.
                int right = area.left + model_.columnLeft(pos + 1) - model_.hScroll() - 1;
                p.drawLine(right, area.top, right, bottom);
            }
        }
    } else {
        // The text for an empty list is centred over the columns when they are narrower than the
        // widget, else over the visible width.
        QRect band(area.left, area.top + 2, total > 0 && total < width() ? total : area.width(), model_.rowHeight);
        p.setPen(pal.color(QPalette::WindowText));
        QString text = p.fontMetrics().elidedText(QString::fromStdU16String(emptyText_), Qt::ElideRight, band.width());
        p.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
}

}  // namespace report
