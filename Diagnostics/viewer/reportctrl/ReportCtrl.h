// The report list window: a scroll area that paints a ReportModel with QPainter, keeps
// its flat header above the rows and turns keys, clicks and the wheel into the model's
// input rules. The parent answers through ReportParent.
#pragma once

#include "Diagnostics/viewer/reportctrl/FlatHeaderCtrl.h"
#include "Diagnostics/viewer/reportctrl/ReportImageList.h"
#include "Diagnostics/viewer/reportctrl/ReportModel.h"

#include <QAbstractScrollArea>
#include <memory>

namespace report {

class CReportTipCtrl;
class CReportEditCtrl;

class CReportCtrl : public QAbstractScrollArea, private ReportRepaint {
public:
    static constexpr const char16_t* DefaultEmptyText = u"There are no items to show in this view.";

    CReportCtrl(uint32_t styles, ReportParent* parent, QWidget* parentWidget = nullptr);
    ~CReportCtrl() override;

    ReportModel& model() { return model_; }
    CReportHeaderCtrl* header() { return header_; }
    CReportTipCtrl* tip() { return tip_.get(); }
    void setItemCount(int count) { model_.setItemCount(count); }
    void setReportStyles(uint32_t styles);
    void setEmptyText(const std::u16string& text) { emptyText_ = text; viewport()->update(); }
    // The cell images (shared with the header) and the check-box images; the row height
    // grows to fit image 0 of each. False when a given list has no image 0.
    bool setImageList(std::shared_ptr<const ReportImageList> images, std::shared_ptr<const ReportImageList> checks = nullptr);

    // Lines per wheel notch: the user's "WheelScrollLines" (-1 = a page), 3 when unreadable.
    static int wheelScrollLines();
    void settingsChanged() { wheelLines_ = wheelScrollLines(); }

    // Lays the list out for its current size (header, rows area, scroll bars).
    void layoutList();

    // In-place editing of the cell at (row, column position); key 1 = started by a click,
    // else the Qt key, with `typed` the character it typed. A commit stores the text (the
    // given one, else the edit's) in item-array mode; virtual rows store nothing: the parent
    // learns the text from EditEnd.
    bool beginEdit(int row, int position, int key, const QString& typed = {});
    void endEdit(bool commit, const std::u16string* text = nullptr);
    CReportEditCtrl* editor() const { return edit_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void changeEvent(QEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void repaintRows(int first, int last) override;
    void repaintAll() override { viewport()->update(); }
    void scrolled() override;
    void updateScrollBars();
    void applyFont();
    enum class Highlight { None, Focused, Unfocused };
    void drawRow(QPainter& p, const QRect& rowRect, int row, bool odd);
    void drawCell(QPainter& p, const QRect& cell, int item, int subitem, uint32_t state, Highlight highlight);
    int drawImage(QPainter& p, const QRect& r, const ReportCell& c, uint32_t format, uint32_t state);
    int drawCheck(QPainter& p, const QRect& r, const ReportCell& c, uint32_t format);
    void drawTreeButton(QPainter& p, const QRect& r, bool expanded);
    QColor rowBackground(int item, const ReportRow& record, bool odd, Highlight* highlight) const;
    void verticalAction(int action);

    ReportModel model_;
    CReportHeaderCtrl* header_;
    std::unique_ptr<CReportTipCtrl> tip_;
    std::u16string emptyText_ = DefaultEmptyText;
    int wheelLines_ = 3;
    bool hasFocus_ = false;
    CReportEditCtrl* edit_ = nullptr;
    std::shared_ptr<const ReportImageList> images_;
    std::shared_ptr<const ReportImageList> checks_;
    int editItem_ = NoRow, editSubitem_ = -1;
    bool syncing_ = false;
};

}  // namespace report
