// The flat header: paints the items of a HeaderModel in button colours with their images
// and the sort arrow, resizes items within their limits, reorders them by dragging (an
// image of the item follows the mouse, red arrows mark the drop place; the owner may veto
// the start and the drop) and shows each item's tooltip text.
#pragma once

#include "Diagnostics/viewer/reportctrl/HeaderModel.h"
#include "Diagnostics/viewer/reportctrl/ReportImageList.h"

#include <QWidget>
#include <functional>
#include <memory>

namespace report {

class CFlatHeaderCtrl;

// The floating image of the dragged item; it never takes input.
class CFlatHeaderDragWnd : public QWidget {
public:
    CFlatHeaderDragWnd(CFlatHeaderCtrl& header, int item, const QSize& size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    CFlatHeaderCtrl& header_;
    int item_;
};

// The pair of red arrows above and below the divider where the dragged item will drop.
class CFlatHeaderDropWnd : public QWidget {
public:
    static constexpr int Width = 12;
    explicit CFlatHeaderDropWnd(int headerHeight);
    // The two arrows' outlines for a window `height` pixels high.
    static QRegion shape(int height);
};

class CFlatHeaderCtrl : public QWidget {
public:
    // Drop states of the last drag.
    static constexpr int DropOverItems = 0, DropOff = -1, DropOffKept = 2;

    CFlatHeaderCtrl(HeaderModel& model, QWidget* parent);
    ~CFlatHeaderCtrl() override;

    HeaderModel& model() { return model_; }
    // Shared with the list's cells; the image size is that of image 0.
    void setImageList(std::shared_ptr<const ReportImageList> images);
    void setScrollOffset(int x) { offset_ = x; update(); }
    int dropState() const { return dropState_; }
    int dropPosition() const { return dropPos_; }
    bool isDragging() const { return dragging_; }
    int itemAtPoint(QPoint p) const { return model_.itemAt(p.x() + offset_); }
    // The tooltip text of the item at a point (at most 79 characters); empty for none.
    QString tooltipText(QPoint p) const;

    // Paints one item inside `r` (the item's rectangle less its margins): image, text and,
    // for the sort column, the arrow. The drag image paints through it too.
    void drawItem(QPainter& p, QRect r, int item, bool sortColumn, bool ascending) const;
    // Shows the drop arrows at a drop position (an order position; the count = after the
    // last item); a position below 0 or above count + 1 removes them. Returns the position.
    int setHotDivider(int dropPosition);
    CFlatHeaderDropWnd* dropWindow() const { return dropWnd_.get(); }
    CFlatHeaderDragWnd* dragWindow() const { return dragWnd_.get(); }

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
    int drawArrow(QPainter& p, const QRect& r, bool ascending, bool atRight) const;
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
    std::shared_ptr<const ReportImageList> images_;
    std::unique_ptr<CFlatHeaderDragWnd> dragWnd_;
    std::unique_ptr<CFlatHeaderDropWnd> dropWnd_;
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
