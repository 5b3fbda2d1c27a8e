// The control's side of the report view: the field table, the column array, the message
// source and the column-layout refresh.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"
#include "platform/text/Lcid.h"

namespace kv::diagnostics::viewer {

const kv::viewer::FieldTable& CDiagnosticViewer::fieldGroups()
{
    if (!fieldTable_.hasTable()) {
        if (auto display = openDisplay_ ? openDisplay_() : nullptr)
            fieldTable_.LoadFieldGroups(display.get(), kv::text::userDefaultLcid());
    }
    return fieldTable_;
}

SAFEARRAY* CDiagnosticViewer::columns()
{
    fillDefaultColumns(columns_.get(), fieldGroups());
    return columns_.get();
}

void CDiagnosticViewer::relayExtendedColumns()
{
    // Made first as the report starts with it, so that the base columns are there to stay.
    replaceExtendedColumns(columns(), fieldTable_);
}

std::u16string CDiagnosticViewer::connectionString()
{
    return document_->GetConnectionString();
}

HRESULT CDiagnosticViewer::loadMessages()
{
    return LoadMessages();
}

void CDiagnosticViewer::columnLayoutChanged()
{
    document_->UpdateAllViews(kHintLayout);
    connectionPoint(IID_IPropertyNotifySink)->firePropertyChanged(DISPID_ColumnLayout);
}

// The event of a row goes out with the row's EventItems collection, which the control does
// not make yet: as when it cannot be made, no event is raised.
void CDiagnosticViewer::rowEvent(int, bool) {}

}  // namespace kv::diagnostics::viewer
