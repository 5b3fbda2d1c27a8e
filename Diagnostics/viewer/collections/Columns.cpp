/*
 * Gives automation clients access to the report's columns. The collection and its items keep no
 * copies: each call reads or writes the shared column array, and an item reaches it through its
 * collection by a fixed column index. Index and position are different things: the index is the
 * place in the array, the position is the place on screen, and moving a column changes positions
 * only. Changes made through an item, and the adding of a visible column, are reported to the host
 * so that it lays the report out again.
 */
#include "Diagnostics/viewer/collections/Columns.h"

#include "Diagnostics/viewer/fields/BaseFields.h"

#include "platform/com/Enumerators.h"

namespace kv::viewer {

using kv::com::ComPtr;
using kv::com::Variant;
using kv::diagnostics::viewer::ColumnEntry;
using kv::diagnostics::viewer::columnCount;
using kv::diagnostics::viewer::readColumn;
using kv::diagnostics::viewer::writeColumn;

namespace {

HRESULT copyOut(std::u16string_view text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    // An empty text still gives an allocated BSTR, so null here can only mean that memory ran out.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A header that is a field index below 10 (or no text at all) stands for a base field.
bool isBaseHeader(const VARIANT& header)
{
    // Index 3 is a base field; index 12 and a title given as text are not. A header that is
    // neither text nor a number counts as base too.
    return header.vt != VT_BSTR && !(header.vt == VT_I4 && header.lVal >= LONG(kBaseFieldCount));
}

}  // namespace

// --- CColumns ---

CColumns::CColumns(ComPtr<IUnknown> control, CollectionHost& host, SharedArray columns)
    : control_(std::move(control)), host_(host), columns_(std::move(columns))
{
}

HRESULT CColumns::create(IUnknown* control, CollectionHost& host, IColumns** out)
{
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // This is the control's own array, so the default columns filled in below are seen by every
    // collection that shares it.
    SharedArray columns = host.columnArray();
    if (!columns)
        return E_OUTOFMEMORY;
    if (HRESULT hr = kv::diagnostics::viewer::fillDefaultColumns(columns.get(), host.fields(), host.timeColumnWidth()); FAILED(hr))
        return hr;
    ComPtr<CColumns> collection;
    if (HRESULT hr = kv::com::tryMake(collection, ComPtr<IUnknown>(control), host, std::move(columns)); FAILED(hr))
        return hr;
    *out = collection.detach();
    return S_OK;
}

const kv::com::DispatchTable& CColumns::dispatchTable()
{
    using C = CColumns;
    // VARIANT_BOOL is a plain short in C++, so the signature alone cannot tell a truth value from
    // a number; the type list of Add names VT_BOOL for it.
    static const kv::com::DispatchTable table{
        propGet<&C::get_Count>(1, u"Count"),
        method<&C::Item>(2, u"Item"),
        method<&C::Remove>(3, u"Remove"),
        method<&C::Add>(4, u"Add").types({VT_BSTR, VT_BOOL, VT_I4, VT_DISPATCH}),
        propGet<&C::get__NewEnum>(DISPID_NEWENUM, u"_NewEnum"),
    };
    return table;
}

HRESULT CColumns::get_Count(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = columnCount(columns_.get());
    return S_OK;
}

HRESULT CColumns::headerText(LONG column, std::u16string& text) const
{
    if (column < 0 || column >= columnCount(columns_.get()))
        return DISP_E_BADINDEX;
    text = kv::diagnostics::viewer::columnHeaderText(columns_.get(), column, host_.fields());
    return S_OK;
}

// Text is looked up among the displayed headers, and the first exact match wins, case included.
// Anything else is converted to a number and returned without a range check, so with 12 columns an
// index of 99 still succeeds here and the caller has to deal with it.
HRESULT CColumns::find(const VARIANT& index, LONG& column) const
{
    Variant value;
    // Follows a VT_BYREF argument to its value, since a script may pass a variable by reference.
    if (HRESULT hr = VariantCopyInd(&value, &index); FAILED(hr))
        return hr;
    if (value.vt == VT_BSTR) {
        // A null BSTR is an empty string by convention, and SysStringLen gives 0 for it.
        const std::u16string_view wanted(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal));
        const LONG n = columnCount(columns_.get());
        for (LONG c = 0; c < n; ++c) {
            std::u16string text;
            if (SUCCEEDED(headerText(c, text)) && text == wanted) {
                column = c;
                return S_OK;
            }
        }
        return E_FAIL;
    }
    // Text never gets this far: "3" is sought as a header and not taken as index 3.
    if (HRESULT hr = value.changeType(VT_I4); FAILED(hr))
        return hr;
    column = value.lVal;
    return S_OK;
}

// The index is not checked. An item outside the array can be made, and its header text then
// answers DISP_E_BADINDEX.
HRESULT CColumns::itemAt(LONG column, IDispatch** item)
{
    ComPtr<CColumn> object;
    if (HRESULT hr = kv::com::tryMake(object, ComPtr<CColumns>(this), column); FAILED(hr))
        return hr;
    *item = static_cast<IColumn*>(object.detach());
    return S_OK;
}

HRESULT CColumns::Item(VARIANT Index, IDispatch** ppVal)
{
    if (!ppVal)
        return E_POINTER;
    *ppVal = nullptr;
    LONG column = 0;
    if (HRESULT hr = find(Index, column); FAILED(hr))
        return hr;
    return itemAt(column, ppVal);
}

// A number is taken as it stands: one outside the columns removes nothing.
HRESULT CColumns::Remove(VARIANT Index)
{
    LONG column = 0;
    if (HRESULT hr = find(Index, column); FAILED(hr))
        return hr;
    SAFEARRAY* columns = columns_.get();
    ColumnEntry removed;
    // This read is also the range check: it fails for an index outside the array before anything
    // has been changed.
    if (HRESULT hr = readColumn(columns, column, removed); FAILED(hr))
        return hr;
    if (isBaseHeader(removed.header))
        return E_INVALIDARG;
    const LONG n = columnCount(columns);
    // Closes the gap in the positions. Removing the column at position 2 of 0 to 4 turns 3 into 2
    // and 4 into 3, so they run from 0 to 3 again.
    for (LONG c = 0; c < n; ++c) {
        ColumnEntry entry;
        readColumn(columns, c, entry);
        if (c != column && entry.position >= removed.position) {
            --entry.position;
            writeColumn(columns, c, entry);
        }
    }
    // Moves the later entries down one index, after which the last one is there twice and is cut
    // off. Items made earlier keep their index, so one that stood behind the removed column now
    // addresses its successor.
    for (LONG c = column; c + 1 < n; ++c) {
        ColumnEntry next;
        readColumn(columns, c + 1, next);
        if (HRESULT hr = writeColumn(columns, c, next); FAILED(hr))
            return hr;
    }
    return kv::diagnostics::viewer::truncateColumns(columns, n - 1);
}

HRESULT CColumns::Add(BSTR Title, VARIANT_BOOL Visible, LONG Width, IDispatch** ppNewItem)
{
    if (!ppNewItem)
        return E_POINTER;
    *ppNewItem = nullptr;
    const std::u16string_view title(Title ? Title : u"", SysStringLen(Title));
    const LONG n = columnCount(columns_.get());
    // Titles are compared with the displayed headers, so a new column cannot take the name of a
    // base or extended field's column either. Lookup by text relies on headers being distinct.
    for (LONG c = 0; c < n; ++c) {
        std::u16string text;
        if (SUCCEEDED(headerText(c, text)) && text == title)
            return E_FAIL;
    }
    if (HRESULT hr = kv::diagnostics::viewer::appendColumn(columns_.get(), Variant(title), Visible != 0, Width);
        FAILED(hr))
        return hr;
    // The count from before the append is the index of the new last column.
    if (HRESULT hr = itemAt(n, ppNewItem); FAILED(hr))
        return hr;
    // A hidden column changes nothing on screen and needs no new layout.
    if (Visible)
        host_.columnLayoutChanged();
    return S_OK;
}

HRESULT CColumns::get__NewEnum(IUnknown** ppUnk)
{
    ComPtr<CColumns> self(this);
    // The callbacks hold a reference to the collection, so it lives as long as the enumerator. The
    // closing 0 is the first index, as columns are counted from 0.
    return kv::com::IndexEnumerator::create(
        {ComPtr<IUnknown>(static_cast<IColumns*>(this)), [self](LONG* count) { return self->get_Count(count); },
         [self](LONG index, IDispatch** item) { return self->Item(Variant(std::int32_t{index}), item); }, 0},
        ppUnk);
}

// --- CColumn ---

const kv::com::DispatchTable& CColumn::dispatchTable()
{
    using C = CColumn;
    // The setters for header and tooltip are listed although they are not implemented, so a caller
    // gets E_NOTIMPL from them and not an unknown member.
    static const kv::com::DispatchTable table{
        propGet<&C::get_HeaderText>(1, u"HeaderText"),
        propPut<&C::put_HeaderText>(1, u"HeaderText"),
        propGet<&C::get_Visible>(2, u"Visible").types({VT_BOOL}),
        propPut<&C::put_Visible>(2, u"Visible").types({VT_BOOL}),
        propGet<&C::get_Width>(3, u"Width"),
        propPut<&C::put_Width>(3, u"Width"),
        propGet<&C::get_Position>(4, u"Position"),
        propPut<&C::put_Position>(4, u"Position"),
        propGet<&C::get_IsBaseField>(5, u"IsBaseField").types({VT_BOOL}),
        propGet<&C::get_FieldName>(6, u"FieldName"),
        propGet<&C::get_ToolTipText>(7, u"ToolTipText"),
        propPut<&C::put_ToolTipText>(7, u"ToolTipText"),
    };
    return table;
}

HRESULT CColumn::read(Entry& entry) const
{
    return readColumn(columns_->array(), index_, entry);
}

HRESULT CColumn::write(const Entry& entry)
{
    if (HRESULT hr = writeColumn(columns_->array(), index_, entry); FAILED(hr))
        return hr;
    columns_->host().columnLayoutChanged();
    return S_OK;
}

HRESULT CColumn::get_HeaderText(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    std::u16string text;
    if (HRESULT hr = columns_->headerText(index_, text); FAILED(hr))
        return hr;
    return copyOut(text, pVal);
}

HRESULT CColumn::put_HeaderText(BSTR) { return E_NOTIMPL; }
HRESULT CColumn::get_ToolTipText(BSTR*) { return E_NOTIMPL; }
HRESULT CColumn::put_ToolTipText(BSTR) { return E_NOTIMPL; }

HRESULT CColumn::get_Visible(VARIANT_BOOL* pVal)
{
    return getEntry(pVal, [](const Entry& e) { return e.visible ? VARIANT_TRUE : VARIANT_FALSE; });
}

HRESULT CColumn::put_Visible(VARIANT_BOOL newVal)
{
    Entry entry;
    if (HRESULT hr = read(entry); FAILED(hr))
        return hr;
    // Both sides are compared as truth values, so 1 and VARIANT_TRUE (-1) mean the same. Without a
    // change there is no write and no new layout.
    if (entry.visible == (newVal != 0))
        return S_OK;
    entry.visible = newVal != 0;
    return write(entry);
}

// The three fixed columns (severity, audience, chain) are drawn at a width of the report's
// own; the stored value is given for them as for every other column.
HRESULT CColumn::get_Width(LONG* pVal)
{
    return getEntry(pVal, [](const Entry& e) { return e.width; });
}

HRESULT CColumn::put_Width(LONG newVal)
{
    Entry entry;
    if (HRESULT hr = read(entry); FAILED(hr))
        return hr;
    // The test goes by index and not by position, so a fixed column keeps its width wherever it
    // has been moved.
    if (index_ < 3)
        return E_UNEXPECTED;
    if (entry.width == newVal)
        return S_OK;
    entry.width = newVal;
    return write(entry);
}

HRESULT CColumn::get_Position(LONG* pVal)
{
    return getEntry(pVal, [](const Entry& e) { return e.position; });
}

// The columns between the old and the new position move one place towards the old one,
// so the positions stay the numbers 0 to n - 1.
HRESULT CColumn::put_Position(LONG newVal)
{
    Entry moved;
    if (HRESULT hr = read(moved); FAILED(hr))
        return hr;
    const LONG old = moved.position;
    if (newVal == old)
        return S_OK;
    SAFEARRAY* columns = columns_->array();
    const LONG n = columnCount(columns);
    if (newVal < 0 || newVal >= n)
        return E_INVALIDARG;
    // With five columns and a move from 1 to 3, position 2 becomes 1 and 3 becomes 2, while 0 and
    // 4 stay. A move from 3 to 1 raises 1 and 2 by one instead.
    for (LONG c = 0; c < n; ++c) {
        Entry entry;
        if (c == index_ || FAILED(readColumn(columns, c, entry)))
            continue;
        if (old < newVal && entry.position > old && entry.position <= newVal)
            --entry.position;
        else if (newVal < old && entry.position >= newVal && entry.position < old)
            ++entry.position;
        else
            continue;
        // Neighbours are stored directly, without telling the host, which would otherwise lay out
        // half-moved columns.
        writeColumn(columns, c, entry);
    }
    moved.position = newVal;
    // Stored last, so the single layout notice goes out when all positions are distinct again.
    return write(moved);
}

HRESULT CColumn::get_IsBaseField(VARIANT_BOOL* pVal)
{
    return getEntry(pVal, [](const Entry& e) { return isBaseHeader(e.header) ? VARIANT_TRUE : VARIANT_FALSE; });
}

// The field that the report shows in this column, by the index in its header: a base
// field by its schema name, an extended field by its "fieldname"; a column of the
// container's own has none.
HRESULT CColumn::get_FieldName(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    Entry entry;
    if (HRESULT hr = read(entry); FAILED(hr))
        return hr;
    std::u16string name;
    if (const auto k = kv::diagnostics::viewer::extendedFieldOfColumn(columns_->array(), index_)) {
        columns_->host().fields().GetExtendedFieldAttribute(*k, u"fieldname", name);
    } else if (entry.header.vt == VT_I4 && entry.header.lVal >= 0 && entry.header.lVal < LONG(kBaseFieldCount)) {
        for (char c : kBaseFields[std::size_t(entry.header.lVal)].schemaName)
            name.push_back(char16_t(c));
    }
    // A column without a field gives an empty string and S_OK, not an error.
    return copyOut(name, pVal);
}

}  // namespace kv::viewer
