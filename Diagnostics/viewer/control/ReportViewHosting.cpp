// The control's side of the report view: the field table, the column array, the message
// source and the column-layout refresh.
#include "Diagnostics/viewer/control/DiagnosticViewer.h"
#include "Diagnostics/viewer/collections/EventItems.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"
#include "platform/text/Lcid.h"

namespace kv::diagnostics::viewer {

using kv::com::ComPtr;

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
    const SharedArray array = columnArray();
    fillDefaultColumns(array.get(), fieldGroups(), timeColumnWidth());
    return array.get();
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

// The event of a row goes out with item 1 of an EventItems collection for the row (all
// selected rows when any are); when it cannot be made, no event is raised.
void CDiagnosticViewer::rowEvent(int row, bool doubleClick)
{
    ComPtr<IEventItems> events;
    ComPtr<IEventItem> first;
    if (FAILED(kv::viewer::CEventItems::create(controllingUnknown(), *this, LONG(row), events.put())) ||
        FAILED(events->Item(1, first.put())))
        return;
    connectionPoint(DIID__IObDiagnosticsViewerEvents)
        ->fire(doubleClick ? DISPID_EventDblClick : DISPID_EventClick, static_cast<IDispatch*>(first.get()));
}

}  // namespace kv::diagnostics::viewer
