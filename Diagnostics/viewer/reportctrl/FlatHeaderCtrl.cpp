#include "FlatHeaderCtrl.h"

#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace report {
namespace {
constexpr int DividerGrip = 4;
}

CFlatHeaderCtrl::CFlatHeaderCtrl(HeaderModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setMouseTracking(true);
    model_.textWidth = [this](const std::u16string& s) {
        return fontMetrics().horizontalAdvance(QString::fromStdU16String(s));
    };
}

QSize CFlatHeaderCtrl::sizeHint() const
{
    return {model_.totalWidth(), fontMetrics().height() + 8};
}

int CFlatHeaderCtrl::dividerAt(int x) const
{
    int left = -offset_;
    for (int index : model_.orderArray()) {
        left += model_.item(index).width;
        if (std::abs(x - left) <= DividerGrip) return index;
    }
    return -1;
}

void CFlatHeaderCtrl::drawArrow(QPainter& p, const QRect& r, bool ascending) const
{
    const int s = HeaderModel::ArrowSize;
    if (r.width() < s) return;
    int top = r.top() + (r.height() - s - 1) / 2;
    int left = r.right() - s + 1;
    QPolygon tri;
    if (ascending) tri << QPoint(left + s / 2, top) << QPoint(left + s, top + s) << QPoint(left, top + s);
    else tri << QPoint(left + s / 2, top + s) << QPoint(left + s, top) << QPoint(left, top);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(tri[0], tri[1]);
    p.drawLine(tri[1], tri[2]);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(tri[2], tri[0]);
}

void CFlatHeaderCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    p.setPen(pal.color(QPalette::ButtonText));
    bool ascending = false;
    int sortItem = model_.sortColumn(&ascending);
    int left = -offset_;
    const auto& order = model_.orderArray();
    for (size_t pos = 0; pos < order.size(); ++pos) {
        const HeaderItem& it = model_.item(order[pos]);
        QRect r(left, 0, it.width, height());
        left += it.width;
        if (!r.intersects(rect())) continue;
        QRect inner = r.adjusted(HeaderModel::Margin, 0, -HeaderModel::Margin, 0);
        if (order[pos] == sortItem) {
            drawArrow(p, inner, ascending);
            inner.setRight(inner.right() - HeaderModel::ArrowSize - HeaderModel::Margin);
        }
        if (it.format & HdfString) {
            int align = (it.format & 3) == HdfRight ? Qt::AlignRight : (it.format & 3) == HdfCenter ? Qt::AlignHCenter : Qt::AlignLeft;
            QString text = fontMetrics().elidedText(QString::fromStdU16String(it.text), Qt::ElideRight, inner.width());
            p.setPen(pal.color(QPalette::ButtonText));
            p.drawText(inner, align | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text);
        }
        if (pressed_ == order[pos] && !dragging_ && tracking_ < 0)
            p.fillRect(r, QColor(0, 0, 0, 40));  // pressed look
        if (pos + 1 < order.size()) {
            p.setPen(pal.color(QPalette::Dark));
            p.drawLine(r.right() - 1, r.top() + 2, r.right() - 1, r.bottom() - 2);
            p.setPen(pal.color(QPalette::Light));
            p.drawLine(r.right(), r.top() + 2, r.right(), r.bottom() - 2);
        }
    }
    if (left + offset_ > 0) {
        QRect frame(0, 0, left, height());
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(frame.topLeft(), frame.topRight());
        p.drawLine(frame.topLeft(), frame.bottomLeft());
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(frame.bottomLeft(), frame.bottomRight());
        p.drawLine(frame.topRight(), frame.bottomRight());
    }
}

void CFlatHeaderCtrl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) return;
    pressPoint_ = e->position().toPoint();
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
        if ((pt - pressPoint_).manhattanLength() < QApplication::startDragDistance()) return;
        if (beginDrag && beginDrag(pressed_) != 0) return;
        dragging_ = true;
        grabMouse();
    }
    int index = itemAtPoint(pt);
    if (index >= 0 && rect().contains(pt)) {
        setCursor(Qt::ArrowCursor);
        dropState_ = DropOverItems;
        dropPos_ = model_.dropPosition(pressed_, pt.x() + offset_);
    } else {
        setCursor(Qt::ForbiddenCursor);
        HeaderItemExtra extra;
        model_.getItemEx(pressed_, extra);
        dropState_ = (extra.flags & HeaderNotRemovable) ? DropOffKept : DropOff;
        dropPos_ = -1;
    }
    update();
}

void CFlatHeaderCtrl::finishDrag()
{
    dragging_ = false;
    releaseMouse();
    unsetCursor();
    dropPos_ = -1;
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
        int index = itemAtPoint(help->pos());
        HeaderItemExtra extra;
        if (index >= 0 && model_.getItemEx(index, extra) && !extra.tip.empty())
            QToolTip::showText(help->globalPos(), QString::fromStdU16String(extra.tip.substr(0, 79)), this);
        else
            QToolTip::hideText();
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
