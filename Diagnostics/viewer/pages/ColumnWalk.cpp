/*
 * Reads columns through COM and turns failures into null pointers or empty optionals, so callers
 * need not handle an HRESULT. Lookup by index and by title share one helper and differ only in the
 * variant they pass. ListedTitles carries state from one title to the next.
 */
#include "Diagnostics/viewer/pages/ColumnWalk.h"

#include "Diagnostics/viewer/pages/PageObjects.h"
#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

namespace kv::diagnostics::viewer {

using kv::com::Bstr;
using kv::com::ComPtr;

namespace {

ComPtr<IColumn> column(IColumns& columns, const kv::com::Variant& index)
{
    ComPtr<IDispatch> item;
    if (FAILED(columns.Item(index, item.put())) || !item)
        return nullptr;
    return objectAs<IColumn>(item.get());
}

}  // namespace

ComPtr<IColumns> viewerColumns(IDiagnosticsViewer& viewer)
{
    ComPtr<IColumns> columns;
    if (FAILED(viewer.get_Columns(columns.put())))
        return nullptr;
    return columns;
}

ComPtr<IColumn> columnAt(IColumns& columns, LONG index)
{
    kv::com::Variant value;
    value.vt = VT_I4;
    value.lVal = index;
    return column(columns, value);
}

ComPtr<IColumn> columnTitled(IColumns& columns, std::u16string_view title)
{
    return column(columns, kv::com::Variant(title));
}

// The getter comes as a member pointer, so one function serves header texts and field names. A
// null BSTR counts as no text even when the call succeeds.
std::optional<std::u16string> columnText(IColumn& column, HRESULT (IColumn::*get)(BSTR*))
{
    Bstr text;
    if (FAILED((column.*get)(text.out())) || !text.get())
        return std::nullopt;
    return std::u16string(text.view());
}

bool ListedTitles::listed(const std::u16string& title)
{
    if (!support_)
        return false;
    VARIANT_BOOL listed = VARIANT_FALSE, shared = VARIANT_FALSE;
    if (FAILED(support_->get_IsSelectedGroup(Bstr(title).get(), &listed, &shared)))
        return false;
    // insert reports false for a title already in the set, which refuses its second column; a new
    // walk therefore needs a new object.
    if (shared && !sharedSeen_.insert(title).second)
        return false;
    return listed != VARIANT_FALSE;
}

}  // namespace kv::diagnostics::viewer
