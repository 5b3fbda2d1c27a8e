// The Columns collection and its Column items: the report's columns as the control's
// `_columns` array holds them (4 attributes by one element per column). A collection works
// on the array it was made with, shared with the control and every other Columns.
#pragma once

#include "Diagnostics/viewer/collections/CollectionHost.h"
#include "Diagnostics/viewer/control/ViewerInterfaces.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"

#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"

#include <string>

namespace kv::viewer {

class CColumns : public kv::com::ComObject<CColumns, kv::com::Entry<IColumns>, kv::com::Entry<IDispatch, IColumns>>,
                 public kv::com::DispatchImpl<CColumns, IColumns> {
public:
    static constexpr bool kAggregatable = false;

    CColumns(kv::com::ComPtr<IUnknown> control, CollectionHost& host, SharedArray columns);

    // The collection as a read of the control's `Columns` makes it: the base columns and the
    // columns of the selected extended fields are appended to an array of at most 10.
    static HRESULT create(IUnknown* control, CollectionHost& host, IColumns** out);

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_Count(LONG* pVal) override;
    HRESULT Item(VARIANT Index, IDispatch** ppVal) override;
    HRESULT Remove(VARIANT Index) override;
    HRESULT Add(BSTR Title, VARIANT_BOOL Visible, LONG Width, IDispatch** ppNewItem) override;
    HRESULT get__NewEnum(IUnknown** ppUnk) override;

    // For the items.
    SAFEARRAY* array() const { return columns_.get(); }
    CollectionHost& host() const { return host_; }
    // DISP_E_BADINDEX for a column outside the array.
    HRESULT headerText(LONG column, std::u16string& text) const;

private:
    HRESULT find(const VARIANT& index, LONG& column) const;
    HRESULT itemAt(LONG column, IDispatch** item);

    kv::com::ComPtr<IUnknown> control_;
    CollectionHost& host_;
    SharedArray columns_;
};

class CColumn : public kv::com::ComObject<CColumn, kv::com::Entry<IColumn>, kv::com::Entry<IDispatch, IColumn>>,
                public kv::com::DispatchImpl<CColumn, IColumn> {
public:
    static constexpr bool kAggregatable = false;

    CColumn(kv::com::ComPtr<CColumns> columns, LONG index) : columns_(std::move(columns)), index_(index) {}

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_HeaderText(BSTR* pVal) override;
    HRESULT put_HeaderText(BSTR newVal) override;
    HRESULT get_Visible(VARIANT_BOOL* pVal) override;
    HRESULT put_Visible(VARIANT_BOOL newVal) override;
    HRESULT get_Width(LONG* pVal) override;
    HRESULT put_Width(LONG newVal) override;
    HRESULT get_Position(LONG* pVal) override;
    HRESULT put_Position(LONG newVal) override;
    HRESULT get_IsBaseField(VARIANT_BOOL* pVal) override;
    HRESULT get_FieldName(BSTR* pVal) override;
    HRESULT get_ToolTipText(BSTR* pVal) override;
    HRESULT put_ToolTipText(BSTR newVal) override;

private:
    using Entry = kv::diagnostics::viewer::ColumnEntry;
    HRESULT read(Entry& entry) const;
    // A property read from the column's entry by `value`.
    template <class T, class F>
    HRESULT getEntry(T* out, F value) const
    {
        if (!out)
            return E_POINTER;
        Entry entry;
        if (HRESULT hr = read(entry); FAILED(hr))
            return hr;
        *out = value(entry);
        return S_OK;
    }
    // Writes the changed column and lays the columns out again.
    HRESULT write(const Entry& entry);

    kv::com::ComPtr<CColumns> columns_;
    LONG index_;
};

}  // namespace kv::viewer
