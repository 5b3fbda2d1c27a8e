// CVirtualReportView: the upper pane of the viewer's frame. It fills itself with the report
// list (object name "1") in virtual mode, with the 16 images of the viewer, and passes the
// list's notifications and the document's hints to its ReportViewModel; it paints the
// preview line of each row. It registers with the document as one of its views.
#pragma once

#include "Diagnostics/viewer/printing/ViewerPrinting.h"
#include "Diagnostics/viewer/reportctrl/ReportCtrl.h"
#include "Diagnostics/viewer/reportview/ReportViewModel.h"

#include <QWidget>

#include <memory>

namespace kv::diagnostics::viewer {

// The viewer's 16 cell and header images (ReportImage).
std::shared_ptr<const report::ReportImageList> reportImages();

// The width of a time column that shows the widest time of the day whole in `font`.
LONG timeColumnWidth(const QFont& font);

class CVirtualReportView : public QWidget, public DocumentView, private ReportListWindow, private report::ReportParent {
public:
    static constexpr int kListId = 1;

    CVirtualReportView(ReportViewHost& host, QWidget* parent = nullptr);
    ~CVirtualReportView() override;

    // Lays out the columns (hint 4) and shows one row (hint 1), whose first request starts
    // the load.
    void OnInitialUpdate();
    void OnUpdate(LONG hint, const RowShift* shift) override;
    void RebuildColumns() { model_.RebuildColumns(); }

    int GetSelectedCount() const { return model_.GetSelectedCount(); }
    int GetSelectedRows(int* rows, int count) const { return model_.GetSelectedRows(rows, count); }
    bool FormatFieldText(const CEventRecord* record, std::u16string_view name, std::u16string& text) const
    {
        return model_.FormatFieldText(record, name, text);
    }

    // Prints the selected rows or the current page (see CViewerPrinting).
    HRESULT PrintEvents(bool showDialog) { return printing_.PrintEvents(*list_, host_.document(), showDialog); }
    const CViewerPrinting& printing() const { return printing_; }

    report::CReportCtrl* reportCtrl() { return list_; }
    ReportViewModel& viewModel() { return model_; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    // ReportListWindow
    void setRedraw(bool on) override;
    void repaint() override;
    void enableHeader(bool on) override;
    // report::ReportParent: the model's answers, and the preview line painted here.
    long onNotify(report::ReportNotification code, report::ReportNotify& n) override
    {
        return model_.onNotify(code, n);
    }
    long onItemRequest(report::ReportItem& item) override { return model_.onItemRequest(item); }
    long onItemDrawn(report::ReportItemDrawn& drawn) override;

    ReportViewHost& host_;
    report::CReportCtrl* list_;
    ReportViewModel model_;
    CViewerPrinting printing_;
};

}  // namespace kv::diagnostics::viewer
