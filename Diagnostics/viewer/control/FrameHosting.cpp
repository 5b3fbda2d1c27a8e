// The control's window content: the frame with the report view over the detail pane, the
// detail pane's settings passed on to it, and printing through the report view.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/frame/ColumnList.h"
#include "Diagnostics/viewer/frame/DetailView.h"
#include "Diagnostics/viewer/frame/ViewerFrame.h"
#include "Diagnostics/viewer/reportview/VirtualReportView.h"

namespace kv::diagnostics::viewer {

CViewerFrame* CDiagnosticViewer::buildFrame(QWidget* window)
{
    auto* report = new CVirtualReportView(*this);
    DetailSources sources;
    sources.selectedRows = [this] { return selectedRows(); };
    sources.columns = [this] { return readDetailColumns(columns(), fieldTable_); };
    auto* detail = new CDetailView(*document_, fieldTable_, std::move(sources));
    auto* frame = new CViewerFrame(*document_, report, detail, window);
    frame->setWindowTitle(QStringLiteral("Orbisyn Diagnostics Frame"));
    frame->setGeometry(window->rect());
    report->OnInitialUpdate();
    return frame;
}

void CDiagnosticViewer::showDetailPane()
{
    if (frame_)
        frame_->ShowDetailPane(document_->detailVisible);
}

// The printing tells the user itself why nothing was printed. Without a window there is
// no report view to print, which is a failure.
HRESULT CDiagnosticViewer::PrintEvents(VARIANT_BOOL ShowPrintDialog)
{
    CVirtualReportView* view = reportView();
    if (!view)
        return E_FAIL;
    view->PrintEvents(ShowPrintDialog != 0);
    return S_OK;
}

}  // namespace kv::diagnostics::viewer
