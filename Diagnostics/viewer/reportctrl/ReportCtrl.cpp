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
    default: return key >= Qt::Key_A && key <= Qt::Key_Z ? uint32_t(key) : 0;
    }
}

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
    header_->beginDrag = [this](int) {
        endEdit(true);
        return 0L;
    };
    header_->itemClicked = [this](int index) {
        endEdit(true);
        model_.notifyColumn(ColumnClick, model_.header().item(index).subitem);
    };
    header_->dividerDoubleClicked = [this](int index) {
        endEdit(true);
        return model_.notifyColumn(DividerDoubleClick, model_.header().item(index).subitem);
    };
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
    model_.header().changed = [this, inner = model_.header().changed](int index, bool width) {
        inner(index, width);
        updateScrollBars();
        viewport()->update();
    };
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int a) { verticalAction(a); });
    applyFont();
    layoutList();
}

CReportCtrl::~CReportCtrl() = default;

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

void CReportCtrl::applyFont()
{
    QFontMetrics fm(font());
    model_.rowHeight = fm.height() + fm.leading() + 2 + (model_.hasStyle(ReportStyleHorzGrid) ? 1 : 0);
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

void CReportCtrl::layoutList()
{
    endEdit(true);
    tip_->hideTip();
    bool noHeader = model_.hasStyle(ReportStyleNoHeader);
    int headerHeight = noHeader ? 0 : header_->sizeHint().height();
    int bandHeight = model_.hasStyle(ReportStyleNewItemRow) ? model_.rowHeight + 2 * 2 : 0;
    setViewportMargins(0, headerHeight + bandHeight, 0, 0);
    header_->setVisible(!noHeader);
    QRect vp = viewport()->geometry();
    header_->setGeometry(vp.left(), vp.top() - headerHeight - bandHeight, vp.width(), headerHeight);
    model_.setRowsArea({0, 0, vp.width(), vp.height()});
    model_.setNewItemBand({0, -bandHeight, vp.width(), 0});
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
    syncing_ = true;
    int total = model_.totalColumnWidth();
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setRange(0, std::max(total - area.width(), 0));
    horizontalScrollBar()->setValue(model_.hScroll());
    int page = model_.getVisibleRows(true, model_.topRow(), 0, false, nullptr, nullptr);
    int count = model_.itemCount();
    verticalScrollBar()->setPageStep(std::max(page, 1));
    verticalScrollBar()->setRange(0, page < count ? count - page : 0);
    verticalScrollBar()->setValue(model_.topRow());
    syncing_ = false;
    header_->setScrollOffset(model_.hScroll());
    viewport()->update();
}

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
    if (first == last && model_.getItemRect(first, -1, a, 0)) {
        viewport()->update(QRect(0, a.top, viewport()->width(), model_.rowBandHeight(first)));
        return;
    }
    viewport()->update();
}

void CReportCtrl::wheelEvent(QWheelEvent* e)
{
    int delta = e->angleDelta().y();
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

void CReportCtrl::keyPressEvent(QKeyEvent* e)
{
    tip_->hideTip();  // a key never lands on the tip: it goes on to the list
    bool ctrl = e->modifiers() & Qt::ControlModifier;
    bool shift = e->modifiers() & Qt::ShiftModifier;
    ReportKey key = reportKey(e->key());
    bool fallThrough = model_.keyDown(key, ctrl, shift, virtualKey(e->key()), e->nativeScanCode());
    // A typed character starts editing the focus cell.
    bool typed = key == ReportKey::Other && !ctrl && !e->text().isEmpty() && e->text()[0].isPrint();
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
            if (!text.empty() && model_.getItemRectEx(hit.item, hit.subitem, r, 3)) {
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

bool CReportCtrl::beginEdit(int row, int position, int key, const QString& typed)
{
    if (row == NoRow || position < 0 || (row == NewItemRow && !model_.hasStyle(ReportStyleNewItemRow))) return false;
    int subitem = model_.getColumnSubItem(position);
    if (subitem < 0) return false;
    const ReportRow& record = model_.getCell(row, subitem, ItemState | ItemData);
    ReportCell cell = record.cell(subitem);
    Rect r;
    if ((record.state & ItemStateReadOnly) || !model_.getItemRect(row, position, r, 0)) return false;
    editItem_ = row;
    editSubitem_ = subitem;
    std::u16string text = ReportRow::shownText(cell.text);
    char16_t buffer[ReportModel::RequestTextLength + 1] = {};
    std::copy_n(text.begin(), std::min<size_t>(text.size(), ReportModel::RequestTextLength), buffer);
    ReportEdit begin;
    begin.item = row;
    begin.subitem = subitem;
    begin.rect = r;
    begin.key = key;
    begin.text = buffer;
    begin.data = record.data;
    if (model_.notifyEdit(EditBegin, begin) != 0) return false;  // the parent edits, or nobody does
    Rect part;
    if (cell.textLength < 0 || !model_.getItemRectEx(row, subitem, part, 3)) return false;
    QFont f = font();
    f.setBold(record.state & ItemStateBold);
    QRect rect(part.left, part.top + 2, part.width(), part.height() - 2);
    edit_ = new CReportEditCtrl(viewport(), rect, begin.button, QString::fromStdU16String(text), f);
    edit_->applyStartKey(key, typed);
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
        QMetaObject::invokeMethod(this, [this, commit = !cancel && endKey != Qt::Key_Escape] { endEdit(commit); },
                                  Qt::QueuedConnection);
    };
    edit_->lostToButton = [this](QString& t) {
        char16_t buf[ReportModel::RequestTextLength + 1] = {};
        ReportEdit lost;
        lost.item = editItem_;
        lost.subitem = editSubitem_;
        lost.editWindow = edit_;
        lost.text = buf;
        if (model_.notifyEdit(EditLostFocus, lost) != 1) return false;
        t = QString::fromStdU16String(buf);
        return true;
    };
    edit_->setFocus();
    return true;
}

void CReportCtrl::endEdit(bool)
{
    // Virtual rows keep nothing of the edit: the parent has the text from EditEnd.
    if (!edit_) return;
    CReportEditCtrl* edit = edit_;
    edit_ = nullptr;
    edit->ended = nullptr;
    delete edit->button();
    edit->deleteLater();
    if (!hasFocus()) hasFocus_ = false;
    repaintRows(model_.focusRow(), model_.focusRow());
}

QColor CReportCtrl::rowBackground(int row, const ReportRow& record, bool odd, bool* selected) const
{
    const QPalette& pal = palette();
    QColor c = isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button);
    // Colour indices outside the table paint with the defaults.
    auto fromTable = [&](int index, QColor fallback) {
        return index >= 0 && index < int(model_.colors.size()) ? QColor::fromRgb(model_.colors[index]) : fallback;
    };
    if (odd && model_.hasStyle(ReportStyleAlternateRows)) c = fromTable(0, c);
    if (record.backColor >= 0) c = fromTable(record.backColor, c);
    bool listed = model_.isListed(row);
    *selected = (record.state & ItemStateSelected) || listed;
    if (*selected) {
        if (hasFocus_ || listed) c = pal.color(QPalette::Highlight);
        else if (model_.hasStyle(ReportStyleShowSelAlways)) c = pal.color(QPalette::Button);
        else *selected = false;
    }
    return c;
}

void CReportCtrl::drawCell(QPainter& p, const QRect& cell, int row, int subitem, const ReportRow& record, bool selected)
{
    ReportCell c = record.cell(subitem);
    const ReportSubItem& def = model_.subItem(subitem);
    if (record.state & ItemStateCustomDraw) {
        ReportItem it;
        it.item = row;
        it.subitem = subitem;
        ReportCustomDraw cd{&it, &p, {cell.left(), cell.top(), cell.right() + 1, cell.bottom() + 1}};
        if (model_.parentAnswer(cd)) return;
    }
    QRect r = cell.adjusted(ReportModel::CellMargin, 0, -ReportModel::CellMargin, 0);
    int imageRoom = c.image >= 0 || (def.format & ReserveImage) ? model_.imageWidth : 0;
    if (imageRoom) r.setLeft(r.left() + imageRoom + ReportModel::CellMargin);
    if (c.check >= 0 || (def.format & ReserveCheck)) {
        int s = model_.checkWidth();
        if (c.check >= 0 && r.width() > s) {
            QRect box(r.left(), r.top() + (r.height() - s) / 2, s, s);
            p.setPen(palette().color(QPalette::Text));
            bool radio = c.check >= 4;
            if (radio) p.drawEllipse(box.adjusted(0, 0, -1, -1));
            else p.drawRect(box.adjusted(0, 0, -1, -1));
            if (c.check % 2 == 1) p.fillRect(box.adjusted(3, 3, -3, -3), palette().color(QPalette::Text));
            if (c.check == 2 || c.check == 3 || c.check >= 6) {
                p.setPen(QPen(Qt::red, 2));
                p.drawLine(box.topLeft() + QPoint(1, 1), box.bottomRight() - QPoint(1, 1));
                p.drawLine(box.topRight() + QPoint(-1, 1), box.bottomLeft() + QPoint(1, -1));
            }
        }
        r.setLeft(r.left() + s + ReportModel::CellMargin);
    }
    if (r.width() <= 0 || c.text.empty()) return;
    int align = def.format & 3;
    if (align == 3) return;
    QColor text = c.textColor >= 0 && c.textColor < int(model_.colors.size()) ? QColor::fromRgb(model_.colors[c.textColor])
                                                                              : palette().color(QPalette::Text);
    bool keep = model_.hasStyle(ReportStyleKeepCellColors) && c.textColor >= 0;
    if (selected && !keep) text = palette().color(hasFocus_ ? QPalette::HighlightedText : QPalette::Text);
    p.setPen(text);
    QString s = p.fontMetrics().elidedText(QString::fromStdU16String(ReportRow::shownText(c.text)), Qt::ElideRight, r.width());
    int qalign = align == 1 ? Qt::AlignRight : align == 2 ? Qt::AlignHCenter : Qt::AlignLeft;
    p.drawText(r, qalign | Qt::AlignVCenter | Qt::TextSingleLine, s);
}

void CReportCtrl::drawRow(QPainter& p, const QRect& rowRect, int row, bool odd)
{
    const ReportRow& record = model_.getCell(row, -1, ItemState);
    bool selected = false;
    QColor back = rowBackground(row, record, odd, &selected);
    QRect cellsRect(rowRect.left(), rowRect.top(), rowRect.width(), model_.rowHeight);
    p.fillRect(cellsRect, back);
    QFont f = font();
    f.setBold(record.state & ItemStateBold);
    p.setFont(f);
    QRect clip = p.clipBoundingRect().toAlignedRect();
    for (int pos = 0; pos < model_.columnCount(); ++pos) {
        int left = rowRect.left() + model_.columnLeft(pos) - model_.hScroll();
        if (!clip.isNull() && left > clip.right()) break;
        int subitem = model_.getColumnSubItem(pos);
        int width = model_.getColumnWidth(subitem);
        if (!clip.isNull() && left + width < clip.left()) continue;
        const ReportRow& cellRow = model_.getCell(row, subitem, 0);
        drawCell(p, QRect(left, rowRect.top(), width, model_.rowHeight), row, subitem, cellRow, selected);
        if (model_.hasStyle(ReportStyleCellFocus) && hasFocus_ && !edit_ && row == model_.focusRow() && pos == model_.focusColumn())
            p.drawRect(QRect(left, rowRect.top(), width, model_.rowHeight).adjusted(0, 0, -1, -1));
    }
    p.setFont(font());
}

void CReportCtrl::paintEvent(QPaintEvent* e)
{
    // The backing store of the window is the off-screen bitmap: a paint reaches the screen
    // in one block.
    QPainter p(viewport());
    const QPalette& pal = palette();
    p.setClipRect(e->rect());
    p.fillRect(e->rect(), isEnabled() ? pal.color(QPalette::Base) : pal.color(QPalette::Button));
    const Rect& area = model_.rowsArea();
    int total = model_.totalColumnWidth();
    int count = model_.itemCount();
    QColor grid = pal.color(QPalette::Button);
    int top = area.top;
    if (count > 0) {
        for (int row = model_.topRow(); row < count && top <= e->rect().bottom(); ++row) {
            int height = model_.rowBandHeight(row);
            if (top + height < e->rect().top()) {
                top += height;
                continue;
            }
            QRect rowRect(area.left - 0, top, area.width(), height);
            drawRow(p, rowRect, row, row % 2 == 1);
            const ReportRow& record = model_.getCell(row, -1, 0);
            if (record.previewHeight > 0) {
                ReportItemDrawn drawn;
                drawn.item = row;
                drawn.state = record.state;
                drawn.painter = &p;
                drawn.preview = {area.left - model_.hScroll(), top + model_.rowHeight, area.left - model_.hScroll() + total, top + height};
                drawn.data = record.data;
                model_.parentAnswer(drawn);
            }
            if (model_.hasStyle(ReportStyleHorzGrid)) {
                p.setPen(grid);
                p.drawLine(area.left, top + height - 1, area.left + total - model_.hScroll(), top + height - 1);
            }
            if (hasFocus_ && !edit_ && row == model_.focusRow() && model_.focusColumn() < 0) {
                p.setPen(QPen(pal.color(QPalette::Text), 1, Qt::DotLine));
                p.drawRect(QRect(area.left, top, std::min(total - model_.hScroll(), area.width()), model_.rowHeight).adjusted(0, 0, -1, -1));
            }
            top += height;
        }
        if (model_.hasStyle(ReportStyleVertGrid)) {
            p.setPen(grid);
            int bottom = model_.hasStyle(ReportStyleGridToBottom) ? area.bottom : top;
            for (int pos = 0; pos < model_.columnCount(); ++pos) {
                int right = area.left + model_.columnLeft(pos + 1) - model_.hScroll() - 1;
                p.drawLine(right, area.top, right, bottom);
            }
        }
    } else {
        QRect band(area.left, area.top + 2, total > 0 && total < width() ? total : area.width(), model_.rowHeight);
        p.setPen(pal.color(QPalette::WindowText));
        QString text = p.fontMetrics().elidedText(QString::fromStdU16String(emptyText_), Qt::ElideRight, band.width());
        p.drawText(band, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
}

}  // namespace report
