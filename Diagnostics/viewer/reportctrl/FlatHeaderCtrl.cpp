/*
 * Paints the items of a HeaderModel and turns mouse input into resizing, clicks and reordering. A
 * left press chooses the mode: tracking_ holds the item whose divider is pulled, pressed_ the item
 * that may be clicked or dragged, and the release clears it. The model computes positions and
 * orders, while the owner is asked through the callbacks. Mouse points are in widget coordinates,
 * so offset_ is added before the model is asked and taken off before drawing. The floating image
 * exists from the start of a drag until finishDrag.
 */
#include "FlatHeaderCtrl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace report {
namespace {
// Reaches 4 pixels to either side of a divider, so 9 pixel columns count as a hit.
constexpr int DividerGrip = 4;
constexpr int ItemTextLength = 160;

// Popups that float over everything, never activate and let the mouse through.
constexpr Qt::WindowFlags FloatingFlags =
    Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput;

// The dark lines come second and so own the bottom left and top right corners.
void raisedFrame(QPainter& p, const QRect& r, const QPalette& pal)
{
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}

}  // namespace

// A window without a parent inherits neither font nor palette from the header, so both are copied
// to make the image look like the item. The header is kept by reference and owns this window
// through dragWnd_.
CFlatHeaderDragWnd::CFlatHeaderDragWnd(CFlatHeaderCtrl& header, int item, const QSize& size)
    : QWidget(nullptr, FloatingFlags), header_(header), item_(item)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFont(header.font());
    setPalette(header.palette());
    resize(size);
}

void CFlatHeaderDragWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    raisedFrame(p, rect().adjusted(0, 0, -1, -1), palette());
    bool ascending = false;
    bool sorted = header_.model().sortColumn(&ascending) == item_;
    header_.drawItem(p, rect().adjusted(HeaderModel::Margin, 0, -HeaderModel::Margin, 0), item_, sorted, ascending);
}

CFlatHeaderDropWnd::CFlatHeaderDropWnd(int headerHeight) : QWidget(nullptr, FloatingFlags)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The window is filled with red and has no painting of its own; the mask cuts the two arrows
    // out of that fill.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(255, 0, 0));
    setPalette(pal);
    // Leaves 10 pixels above and below the header once centred on it. With a header of 24 the
    // window is 44 high: the upper tip ends at y 9, just above the header's first row at 10, and
    // the lower tip starts at 34, just below its last at 33.
    resize(Width, headerHeight + 20);
    setMask(shape(height()));
}

QRegion CFlatHeaderDropWnd::shape(int h)
{
    QPolygon down({QPoint(8, 0), QPoint(8, 4), QPoint(11, 4), QPoint(6, 9), QPoint(1, 4), QPoint(4, 4), QPoint(4, 0)});
    QPolygon up({QPoint(4, h), QPoint(4, h - 4), QPoint(0, h - 4), QPoint(6, h - 10), QPoint(12, h - 4), QPoint(8, h - 4),
                 QPoint(8, h)});
    return QRegion(down, Qt::OddEvenFill) + QRegion(up, Qt::OddEvenFill);
}

CFlatHeaderCtrl::CFlatHeaderCtrl(HeaderModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setMouseTracking(true);
    // Replaces the model's estimate with real font metrics. The lambda keeps `this`, so the model
    // must not measure text after the header is gone.
    model_.textWidth = [this](const std::u16string& s) {
        return fontMetrics().horizontalAdvance(QString::fromStdU16String(s));
    };
}

CFlatHeaderCtrl::~CFlatHeaderCtrl() = default;

void CFlatHeaderCtrl::setImageList(std::shared_ptr<const ReportImageList> images)
{
    images_ = std::move(images);
    // measureItem adds this width for items with an image, so it has to follow the list.
    model_.imageWidth = images_ ? images_->imageSize().width() : 0;
    update();
}

QString CFlatHeaderCtrl::tooltipText(QPoint p) const
{
    int index = itemAtPoint(p);
    HeaderItemExtra extra;
    if (index < 0 || !model_.getItemEx(index, extra)) return {};
    return QString::fromStdU16String(extra.tip.substr(0, 79));
}

QSize CFlatHeaderCtrl::sizeHint() const
{
    return {model_.totalWidth(), fontMetrics().height() + 8};
}

// Walks the right edges in display order from the scrolled start. With widths 50 and 80 and an
// offset of 20 the edges are at 30 and 110, so x = 33 finds the first item. Where two edges lie
// within the grip of x, the left one wins.
int CFlatHeaderCtrl::dividerAt(int x) const
{
    int left = -offset_;
    for (int index : model_.orderArray()) {
        left += model_.item(index).width;
        if (std::abs(x - left) <= DividerGrip) return index;
    }
    return -1;
}

int CFlatHeaderCtrl::drawArrow(QPainter& p, const QRect& r, bool ascending, bool atRight) const
{
    const int s = HeaderModel::ArrowSize;
    if (r.width() < s) return 0;
    int top = r.top() + (r.height() - s - 1) / 2;
    int left = atRight ? r.right() + 1 - s : r.left();
    int centre = left + s / 2, bottom = top + s, right = left + s;
    QPen light(palette().color(QPalette::Light)), shadow(palette().color(QPalette::Dark));
    if (ascending) {
        p.setPen(light);
        p.drawLine(centre + 1, top, right, bottom);
        p.drawLine(right, bottom, left, bottom);
        p.setPen(shadow);
        p.drawLine(centre, top, left, bottom);
    } else {
        p.setPen(light);
        p.drawLine(centre + 1, bottom, right, top);
        p.setPen(shadow);
        p.drawLine(centre, bottom, left, top);
        p.drawLine(left, top, right, top);
    }
    return s;
}

// Works from left to right and narrows `r` as parts are placed. A left-aligned sort item has its
// arrow right behind the text, other alignments have it at the right end.
void CFlatHeaderCtrl::drawItem(QPainter& p, QRect r, int item, bool sortColumn, bool ascending) const
{
    const HeaderItem& it = model_.item(item);
    const int m = HeaderModel::Margin, arrow = HeaderModel::ArrowSize;
    const uint32_t align = it.format & 3;
    if (it.format & HdfImage) {
        if (!images_ || it.image < 0 || it.image >= images_->count()) return;
        QSize size = images_->imageSize();
        int drawn = std::min(size.width(), r.width());
        if (drawn <= 0 || !images_->draw(p, it.image, {r.left(), r.top() + (r.height() - size.height()) / 2}, drawn))
            return;  // an image that does not fit ends the item
        r.setLeft(r.left() + drawn + m);
    }
    QRect textRect = r;
    if (sortColumn) {
        // Keeps room for the arrow before the text is elided. In an 88 pixel rectangle starting at
        // 6 the text gets 74 pixels; a left-aligned text 30 wide then puts the arrow at 6 + 30 + 6
        // = 42.
        textRect.setRight(r.right() - arrow - m);
        if (align != HdfLeft) drawArrow(p, r, ascending, true);
    }
    int textWidth = 0;
    if ((it.format & HdfString) && !it.text.empty() && textRect.width() > 0) {
        QString text = fontMetrics().elidedText(QString::fromStdU16String(it.text.substr(0, ItemTextLength)),
                                                Qt::ElideRight, textRect.width());
        int qalign = align == HdfRight ? Qt::AlignRight : align == HdfCenter ? Qt::AlignHCenter : Qt::AlignLeft;
        p.setPen(palette().color(QPalette::ButtonText));
        p.drawText(textRect, qalign | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text);
        textWidth = std::min(fontMetrics().horizontalAdvance(text), textRect.width());
    }
    if (sortColumn && align == HdfLeft) {
        int left = r.left() + (textWidth > 0 ? textWidth + m : 0);
        drawArrow(p, QRect(left, r.top(), r.right() + 1 - left, r.height()), ascending, false);
    }
}

void CFlatHeaderCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    bool ascending = false;
    int sortItem = model_.sortColumn(&ascending);
    int left = -offset_;
    const auto& order = model_.orderArray();
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const HeaderItem& it = model_.item(order[pos]);
        QRect r(left, 0, it.width, height());
        left += it.width;
        if (!r.intersects(rect())) continue;
        drawItem(p, r.adjusted(HeaderModel::Margin, 0, -HeaderModel::Margin, 0), order[pos], order[pos] == sortItem, ascending);
        if (pressed_ == order[pos] && !dragging_ && tracking_ < 0)
            p.fillRect(r, QColor(0, 0, 0, 40));  // pressed look
        if (pos + 1 < order.size()) {
            p.setPen(pal.color(QPalette::Dark));
            p.drawLine(r.right() - 1, r.top() + 2, r.right() - 1, r.bottom() - 2);
            p.setPen(pal.color(QPalette::Light));
            p.drawLine(r.right(), r.top() + 2, r.right(), r.bottom() - 2);
        }
    }
    // `left` has run past the last item, so adding the offset back gives the total width; a header
    // with no width gets no frame.
    if (left + offset_ > 0) raisedFrame(p, QRect(0, 0, left, height()), pal);
}

int CFlatHeaderCtrl::setHotDivider(int dropPosition)
{
    const auto& order = model_.orderArray();
    int count = static_cast<int>(order.size());
    if (dropPosition < 0 || dropPosition > count + 1) {
        dropWnd_.reset();
        return dropPosition;
    }
    if (!dropWnd_) dropWnd_ = std::make_unique<CFlatHeaderDropWnd>(height());
    // Positions count and count + 1 both mean the end of the last item. The result is in header
    // coordinates, so the scroll offset comes off before mapping to the screen.
    int x = dropPosition < count ? model_.itemLeft(order[dropPosition]) - 1 : model_.totalWidth();
    QPoint centre = mapToGlobal(QPoint(x - offset_, height() / 2));
    dropWnd_->move(centre.x() - CFlatHeaderDropWnd::Width / 2, centre.y() - dropWnd_->height() / 2);
    dropWnd_->show();
    return dropPosition;
}

void CFlatHeaderCtrl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    pressPoint_ = e->position().toPoint();
    // Dividers are tested first, so a press within the grip does not pick an item.
    int divider = dividerAt(pressPoint_.x());
    if (divider >= 0) {
        HeaderItemExtra extra;
        model_.getItemEx(divider, extra);
        if (extra.flags & HeaderFixedWidth) return;  // no resizing
        tracking_ = divider;
        trackStartWidth_ = model_.item(divider).width;
        return;
    }
    pressed_ = itemAtPoint(pressPoint_);
    update();
}

void CFlatHeaderCtrl::mouseMoveEvent(QMouseEvent* e)
{
    QPoint pt = e->position().toPoint();
    if (tracking_ >= 0) {
        // Measured from the width and point of the press, not from the last move, so clamping
        // loses no distance. A start of 100 pressed at x = 200 and moved to 170 asks for 70.
        int width = model_.clampTrackedWidth(tracking_, trackStartWidth_ + pt.x() - pressPoint_.x());
        model_.setItemWidth(tracking_, width);
        update();
        return;
    }
    if (!(e->buttons() & Qt::LeftButton)) {
        int divider = dividerAt(pt.x());
        HeaderItemExtra extra;
        bool fixed = divider >= 0 && model_.getItemEx(divider, extra) && (extra.flags & HeaderFixedWidth);
        setCursor(divider >= 0 && !fixed ? Qt::SplitHCursor : Qt::ArrowCursor);
        return;
    }
    if (pressed_ < 0) return;
    if (!dragging_) {
        // Below the system's drag distance the press can still become a click.
        if ((pt - pressPoint_).manhattanLength() < QApplication::startDragDistance()) return;
        if (beginDrag && beginDrag(pressed_) != 0) return;
        dragging_ = true;
        dragWnd_ = std::make_unique<CFlatHeaderDragWnd>(*this, pressed_, QSize(model_.item(pressed_).width, height()));
        // Keeps moves and the release coming when the mouse leaves the header; finishDrag gives
        // the mouse back.
        grabMouse();
    }
    QPoint global = mapToGlobal(pt);
    dragWnd_->move(global.x() - dragWnd_->width() / 2, global.y() - dragWnd_->height() / 2);
    dragWnd_->show();
    int previous = dropPos_;
    int index = itemAtPoint(pt);
    if (index >= 0 && rect().contains(pt)) {
        setCursor(Qt::ArrowCursor);
        dropState_ = DropOverItems;
        dropPos_ = model_.dropPosition(pressed_, pt.x() + offset_);
    } else {
        setCursor(Qt::ForbiddenCursor);
        HeaderItemExtra extra;
        model_.getItemEx(pressed_, extra);
        // The owner can read this state in endDrag to tell a removal from an item that must stay.
        // finishDrag does not reset it.
        dropState_ = (extra.flags & HeaderNotRemovable) ? DropOffKept : DropOff;
        dropPos_ = -1;
    }
    if (dropPos_ != previous) setHotDivider(dropPos_);
    update();
}

void CFlatHeaderCtrl::finishDrag()
{
    dragging_ = false;
    dragWnd_.reset();
    releaseMouse();
    unsetCursor();
    dropPos_ = -1;
    setHotDivider(-1);
}

void CFlatHeaderCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    if (tracking_ >= 0) {
        tracking_ = -1;
        return;
    }
    int item = pressed_;
    pressed_ = -1;
    if (dragging_) {
        int drop = dropPos_;
        // Asked while dropState_, dropPos_ and isDragging() still describe the drag, which is why
        // finishDrag comes last. A non-zero answer keeps the header from applying the new order.
        long veto = endDrag ? endDrag(item) : 0;
        if (veto == 0 && drop != -1) {
            model_.setOrderArray(model_.orderAfterDrop(item, drop));
            if (orderChanged) orderChanged(item);
        }
        finishDrag();
    } else if (item >= 0 && item == itemAtPoint(e->position().toPoint()) && itemClicked) {
        itemClicked(item);
    }
    update();
}

void CFlatHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    int divider = dividerAt(e->position().toPoint().x());
    if (divider < 0) return;
    HeaderItemExtra extra;
    model_.getItemEx(divider, extra);
    if (!(extra.flags & HeaderFixedWidth) && dividerDoubleClicked) dividerDoubleClicked(divider);
}

bool CFlatHeaderCtrl::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        QString tip = tooltipText(help->pos());
        if (!tip.isEmpty()) QToolTip::showText(help->globalPos(), tip, this);
        else QToolTip::hideText();
        // Also true when there is no text, so the event does not travel on to the parent widget.
        return true;
    }
    return QWidget::event(e);
}

void CReportHeaderCtrl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::RightButton && rightClicked) {
        int index = itemAtPoint(e->position().toPoint());
        if (rightClicked(index >= 0 ? model().item(index).subitem : -1) != 0) return;
    }
    CFlatHeaderCtrl::mousePressEvent(e);
}

}  // namespace report
