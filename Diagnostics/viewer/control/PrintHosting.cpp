// The control's printing: the report view in its window prints its rows.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/reportview/VirtualReportView.h"

namespace kv::diagnostics::viewer {

// The report view is looked up in the window at each print, so that a view taken out of the
// frame's splitter (detail pane hidden) is found as well. Without a window or view there is
// nothing to print, which is a failure.
HRESULT CDiagnosticViewer::PrintEvents(VARIANT_BOOL ShowPrintDialog)
{
    if (!window_)
        return E_FAIL;
    // The view has no meta-object of its own, so it is told from the other widgets by its type.
    for (QWidget* child : window_->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<CVirtualReportView*>(child))
            return view->PrintEvents(ShowPrintDialog != 0);
    return E_FAIL;
}

}  // namespace kv::diagnostics::viewer
