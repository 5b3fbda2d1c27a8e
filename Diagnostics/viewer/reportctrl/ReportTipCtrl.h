// The cell tooltip: the whole text of a cut-off cell in a small bordered popup over the
// cell, fading in by 10 every 20 ms; shown again within 100 ms of hiding it appears at once.
#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <memory>

namespace report {

// A timer the tooltip runs its fade on; tests drive it by hand.
class TipTimer {
public:
    virtual ~TipTimer() = default;
    virtual void start(int milliseconds, std::function<void()> tick) = 0;  // repeats until stopped
    virtual void stop() = 0;
    virtual bool active() const = 0;
};

class CReportTipCtrl : public QWidget {
public:
    static constexpr int FadeStep = 10, FadeInterval = 20, ResetDelay = 100;

    explicit CReportTipCtrl(QWidget* list);
    void setTimers(std::unique_ptr<TipTimer> fade, std::unique_ptr<TipTimer> reset);
    // Milliseconds of a steady clock; two left clicks on the tip within the double-click
    // time reach the cell below as a double click.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    // Shows `text` over the cell (global coordinates) when it is wider than the cell.
    bool showTip(const QRect& cell, const QString& text, const QFont& font);
    void hideTip();
    int alpha() const { return alpha_; }
    QString text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    void setAlpha(int alpha);

    QWidget* list_;
    std::unique_ptr<TipTimer> fade_;
    std::unique_ptr<TipTimer> reset_;
    int alpha_ = 0;
    std::function<qint64()> clock_;
    qint64 lastClick_ = -1;
    QRect lastCell_;
    QString text_;
};

}  // namespace report
