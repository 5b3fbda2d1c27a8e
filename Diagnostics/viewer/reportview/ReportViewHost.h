// What the report view asks of the control that holds it: the document, the field table
// and the column array, the message source, the column-layout refresh and the row events.
#pragma once

#include "Diagnostics/viewer/document/ViewerDocument.h"
#include "Diagnostics/viewer/fields/FieldTable.h"

#include <string>

namespace kv::diagnostics::viewer {

class ReportViewHost {
public:
    virtual ~ReportViewHost() = default;
    virtual CViewerDocument& document() = 0;
    // The field table, loaded first when there is none.
    virtual const kv::viewer::FieldTable& fieldGroups() = 0;
    // The column array (4 by n), with its default columns made when it has at most 10.
    virtual SAFEARRAY* columns() = 0;
    // The message source, filled from ObConfigure.xml while it is empty.
    virtual std::u16string connectionString() = 0;
    virtual HRESULT loadMessages() = 0;
    // The column array was changed: the other views lay out their columns again and the
    // container learns of the new layout.
    virtual void columnLayoutChanged() = 0;
    // A row was clicked or double-clicked (the event of the control).
    virtual void rowEvent(int row, bool doubleClick) = 0;
};

}  // namespace kv::diagnostics::viewer
