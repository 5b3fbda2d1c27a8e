// What the Columns and Filter pages read of the control's columns: the collection, a
// column by index or by title, its texts, and which titles a page lists.
#pragma once

#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "platform/com/ComPtr.h"

#include <optional>
#include <set>
#include <string>

namespace kv::diagnostics::viewer {

// The control's Columns collection; null when it has none.
kv::com::ComPtr<IColumns> viewerColumns(IDiagnosticsViewer& viewer);
// The column at `index` (a VT_I4 index) or with the title `title` (a VT_BSTR index).
kv::com::ComPtr<IColumn> columnAt(IColumns& columns, LONG index);
kv::com::ComPtr<IColumn> columnTitled(IColumns& columns, std::u16string_view title);
// A text property of a column; nothing when the column does not give one.
std::optional<std::u16string> columnText(IColumn& column, HRESULT (IColumn::*get)(BSTR*));

// The titles a page lists in one walk over the columns: those the control reports as
// listed, and a title of a shared group only the first time it comes.
class ListedTitles {
public:
    explicit ListedTitles(IDiagnosticsViewerSupport* support) : support_(support) {}
    bool listed(const std::u16string& title);

private:
    IDiagnosticsViewerSupport* support_;
    std::set<std::u16string> sharedSeen_;
};

}  // namespace kv::diagnostics::viewer
