/*
 * Shows the whole text of a cut-off cell in a popup run by two timers: one raises the opacity, the
 * other clears it some time after hiding. alpha_ carries the state between showings, as showTip
 * goes on from the value it finds, while hideTip leaves 255 behind until the reset timer sets 0.
 * Mouse events that land on the popup hide it and are passed to the widget below.
 */
#include "ReportTipCtrl.h"

#include "ReportModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

namespace report {
namespace {

class QtTipTimer : public TipTimer {
public:
    void start(int ms, std::function<void()> tick) override
    {
        // Drops the callback of an earlier start; otherwise each start would add one more to every
        // timeout.
        timer_.disconnect();
        QObject::connect(&timer_, &QTimer::timeout, std::move(tick));
        timer_.start(ms);
    }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

}  // namespace

CReportTipCtrl::CReportTipCtrl(QWidget* list)
    : QWidget(list, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      list_(list),
      fade_(std::make_unique<QtTipTimer>()),
      reset_(std::make_unique<QtTipTimer>()),
      clock_([] {
          static QElapsedTimer since = [] {
              QElapsedTimer t;
              t.start();
              return t;
          }();
          return since.elapsed();
      })
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMouseTracking(true);
    setBackgroundRole(QPalette::ToolTipBase);
    setAutoFillBackground(true);
}

void CReportTipCtrl::setTimers(std::unique_ptr<TipTimer> fade, std::unique_ptr<TipTimer> reset)
{
    fade_ = std::move(fade);
    reset_ = std::move(reset);
}

void CReportTipCtrl::setAlpha(int alpha)
{
    // The last fade step overshoots, 250 + 10 = 260, and is cut to 255, which ends the fade after
    // 26 ticks.
    alpha_ = std::clamp(alpha, 0, 255);
    setWindowOpacity(alpha_ / 255.0);
}

bool CReportTipCtrl::showTip(const QRect& cell, const QString& text, const QFont& font)
{
    if (cell.isEmpty() || !QApplication::focusWidget()) {
        hideTip();
        return false;
    }
    if (cell != lastCell_) update();
    lastCell_ = cell;
    QFontMetrics fm(font);
    int textWidth = fm.horizontalAdvance(text);
    // QRect::right() is left + width - 1, hence the 1: a text of 50 in a cell of 50 still fits and
    // gets no tip.
    if (cell.left() + textWidth <= cell.right() + 1) {
        hideTip();
        return false;
    }
    const int m = ReportModel::CellMargin;
    text_ = text;
    setFont(font);
    setGeometry(cell.left() - m, cell.top(), textWidth + 2 * m, cell.height());
    if (!isVisible()) show();
    raise();
    // A reset still pending from the last hide would otherwise make the tip transparent while it
    // is showing.
    reset_->stop();
    setAlpha(alpha_);
    if (alpha_ < 255 && !fade_->active())
        fade_->start(FadeInterval, [this] {
            setAlpha(alpha_ + FadeStep);
            if (alpha_ >= 255) fade_->stop();
        });
    return true;
}

void CReportTipCtrl::hideTip()
{
    fade_->stop();
    // Full opacity is kept until the reset fires, so a tip for a neighbouring cell appears without
    // a fade. This happens even if no tip was visible.
    setAlpha(255);
    reset_->start(ResetDelay, [this] {
        reset_->stop();
        setAlpha(0);
    });
    if (isVisible()) hide();
}

void CReportTipCtrl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawText(QPoint(ReportModel::CellMargin - 1, 1 + fontMetrics().ascent()), text_);
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CReportTipCtrl::mouseMoveEvent(QMouseEvent* e)
{
    // Outside the cell it covers, the move belongs to the window under the mouse.
    QPoint global = e->globalPosition().toPoint();
    if (!lastCell_.contains(global)) {
        hideTip();
        // Works only after hideTip, since widgetAt would otherwise find the tip itself.
        if (QWidget* under = QApplication::widgetAt(global)) {
            QMouseEvent move(QEvent::MouseMove, under->mapFromGlobal(global), global, Qt::NoButton, e->buttons(), e->modifiers());
            QApplication::sendEvent(under, &move);
        }
    }
}

void CReportTipCtrl::mousePressEvent(QMouseEvent* e)
{
    // A click hides the tip and reaches the cell below it; a second left click within the
    // double-click time arrives there as a double click.
    QPoint global = e->globalPosition().toPoint();
    hideTip();
    QEvent::Type type = QEvent::MouseButtonPress;
    if (e->button() == Qt::LeftButton) {
        qint64 now = clock_();
        // lastClick_ is -1 until the first left click, which therefore cannot count as a double
        // click.
        if (lastClick_ >= 0 && now - lastClick_ <= QApplication::doubleClickInterval()) type = QEvent::MouseButtonDblClick;
        lastClick_ = now;
    }
    if (QWidget* under = QApplication::widgetAt(global)) {
        // A posted event must be on the heap, because Qt's event queue takes ownership and deletes
        // it after delivery.
        auto* press = new QMouseEvent(type, under->mapFromGlobal(global), global, e->button(), e->buttons(), e->modifiers());
        QApplication::postEvent(under, press);
    }
}

}  // namespace report
