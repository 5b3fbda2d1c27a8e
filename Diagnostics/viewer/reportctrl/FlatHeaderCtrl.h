// The flat header: paints the items of a HeaderModel in button colours with the sort
// arrow, resizes items within their limits, reorders them by dragging (the owner may veto
// the start and the drop) and shows each item's tooltip text.
#pragma once

#include "HeaderModel.h"

#include <QWidget>
#include <functional>

namespace report {

class CFlatHeaderCtrl : public QWidget {
public:
    // Drop states of the last drag.
    static constexpr int DropOverItems = 0, DropOff = -1, DropOffKept = 2;

    CFlatHeaderCtrl(HeaderModel& model, QWidget* parent);

    HeaderModel& model() { return model_; }
    void setScrollOffset(int x) { offset_ = x; update(); }
    int dropState() const { return dropState_; }
    int dropPosition() const { return dropPos_; }
    bool isDragging() const { return dragging_; }
    int itemAtPoint(QPoint p) const { return model_.itemAt(p.x() + offset_); }

    // The owner's answers; non-zero vetoes as the header notifications do.
    std::function<long(int item)> beginDrag;
    std::function<long(int item)> endDrag;
    std::function<void(int item)> itemClicked;
    std::function<long(int item)> dividerDoubleClicked;
    std::function<void(int item)> orderChanged;  // the dragged item

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    bool event(QEvent*) override;

private:
    int dividerAt(int x) const;  // item whose right divider is under x, -1 when none
    void drawArrow(QPainter& p, const QRect& r, bool ascending) const;
    void finishDrag();

    HeaderModel& model_;
    int offset_ = 0;
    int pressed_ = -1;
    int tracking_ = -1;
    int trackStartWidth_ = 0;
    QPoint pressPoint_;
    bool dragging_ = false;
    int dropPos_ = -1;
    int dropState_ = DropOverItems;
};

class CReportHeaderCtrl : public CFlatHeaderCtrl {
public:
    using CFlatHeaderCtrl::CFlatHeaderCtrl;
    // HeaderRightClick to the list's parent with the item's subitem (-1 off the items).
    std::function<long(int subitem)> rightClicked;

protected:
    void mousePressEvent(QMouseEvent*) override;
};

}  // namespace report
