#include "Diagnostics/viewer/collections/Columns.h"

#include "Diagnostics/viewer/fields/BaseFields.h"

#include "platform/com/Enumerators.h"

#include <charconv>

namespace kv::viewer {

using kv::com::ComPtr;
using kv::com::Variant;

namespace {

HRESULT copyOut(std::u16string_view text, BSTR* out)
{
    *out = SysAllocStringLen(text.data(), UINT(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A header that names a field: its index (0 to 9 base, 10 + k extended k).
std::optional<LONG> headerField(const VARIANT& header)
{
    if (header.vt == VT_I4)
        return header.lVal;
    return std::nullopt;
}

}  // namespace

LONG extendedColumnWidth(std::u16string_view text)
{
    std::string digits;
    for (char16_t c : text)
        digits.push_back(c < 0x80 ? char(c) : '?');
    LONG width = 0;
    const char* begin = digits.data();
    while (begin != digits.data() + digits.size() && *begin == ' ')
        ++begin;
    std::from_chars(begin, digits.data() + digits.size(), width);
    return width != 0 ? width : kDefaultColumnWidth;
}

LONG columnCount(SAFEARRAY* columns)
{
    LONG lower = 0, upper = -1;
    if (!columns || SafeArrayGetDim(columns) != 2 || FAILED(SafeArrayGetLBound(columns, 2, &lower)) ||
        FAILED(SafeArrayGetUBound(columns, 2, &upper)))
        return 0;
    return upper - lower + 1;
}

HRESULT columnAttribute(SAFEARRAY* columns, ColumnAttribute attribute, LONG column, VARIANT** value)
{
    if (!columns)
        return DISP_E_BADINDEX;
    const LONG indices[] = {attribute, column};
    return SafeArrayPtrOfIndex(columns, indices, reinterpret_cast<void**>(value));
}

HRESULT appendColumn(SAFEARRAY* columns, const VARIANT& header, bool visible, LONG width)
{
    const LONG n = columnCount(columns);
    const SAFEARRAYBOUND bound{ULONG(n + 1), 0};
    if (HRESULT hr = SafeArrayRedim(columns, &bound); FAILED(hr))
        return hr;
    const Variant values[] = {Variant(header), Variant(std::int16_t(visible ? VARIANT_TRUE : VARIANT_FALSE)),
                              Variant(std::int32_t(n)), Variant(std::int32_t(width))};
    for (LONG a = 0; a < 4; ++a) {
        VARIANT* slot = nullptr;
        if (HRESULT hr = columnAttribute(columns, ColumnAttribute(a), n, &slot); FAILED(hr))
            return hr;
        if (HRESULT hr = VariantCopy(slot, &values[a]); FAILED(hr))
            return hr;
    }
    return S_OK;
}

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
    SharedArray columns = host.columnArray();
    if (!columns)
        return E_OUTOFMEMORY;
    if (columnCount(columns.get()) <= LONG(kBaseFieldCount)) {
        if (columnCount(columns.get()) < LONG(kBaseFieldCount)) {
            for (std::size_t i = 0; i < kBaseFieldCount; ++i)
                if (HRESULT hr = appendColumn(columns.get(), Variant(std::int32_t(i)), kBaseFields[i].visibleByDefault,
                                              kBaseFields[i].defaultWidth);
                    FAILED(hr))
                    return hr;
        }
        // The extended columns keep their field's index, so a group that is not selected
        // shifts no value into another field's column.
        const FieldTable& table = host.fields();
        for (std::size_t k = 0; k < table.extendedFieldCount(); ++k) {
            std::u16string width;
            if (!table.GetExtendedFieldAttribute(k, u"width", width))
                continue;
            if (HRESULT hr = appendColumn(columns.get(), Variant(std::int32_t(kBaseFieldCount + k)), false,
                                          extendedColumnWidth(width));
                FAILED(hr))
                return hr;
        }
    }
    ComPtr<CColumns> collection;
    if (HRESULT hr = kv::com::tryMake(collection, ComPtr<IUnknown>(control), host, std::move(columns)); FAILED(hr))
        return hr;
    *out = collection.detach();
    return S_OK;
}

const kv::com::DispatchTable& CColumns::dispatchTable()
{
    using C = CColumns;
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
    VARIANT* header = nullptr;
    if (HRESULT hr = columnAttribute(columns_.get(), kColumnHeader, column, &header); FAILED(hr))
        return hr;
    text.clear();
    if (header->vt == VT_BSTR) {
        text.assign(header->bstrVal ? header->bstrVal : u"", SysStringLen(header->bstrVal));
    } else if (const auto field = headerField(*header); field && *field >= 0) {
        if (*field < LONG(kBaseFieldCount))
            text = baseFieldHeader(std::size_t(*field));
        else
            host_.fields().GetExtendedFieldAttribute(std::size_t(*field) - kBaseFieldCount, u"columnname", text);
    }
    return S_OK;
}

HRESULT CColumns::find(const VARIANT& index, LONG& column) const
{
    Variant value;
    if (HRESULT hr = VariantCopyInd(&value, &index); FAILED(hr))
        return hr;
    if (value.vt == VT_BSTR) {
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
    if (HRESULT hr = value.changeType(VT_I4); FAILED(hr))
        return hr;
    column = value.lVal;
    return S_OK;
}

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

HRESULT CColumns::Remove(VARIANT Index)
{
    LONG column = 0;
    if (HRESULT hr = find(Index, column); FAILED(hr))
        return hr;
    SAFEARRAY* columns = columns_.get();
    const LONG n = columnCount(columns);
    // A number is taken as it stands; one outside the columns removes nothing.
    if (column < 0 || column >= n)
        return DISP_E_BADINDEX;
    VARIANT* header = nullptr;
    if (HRESULT hr = columnAttribute(columns, kColumnHeader, column, &header); FAILED(hr))
        return hr;
    if (header->vt != VT_BSTR && headerField(*header).value_or(0) < LONG(kBaseFieldCount))
        return E_INVALIDARG;
    VARIANT* removedPosition = nullptr;
    columnAttribute(columns, kColumnPosition, column, &removedPosition);
    const LONG position = removedPosition->vt == VT_I4 ? removedPosition->lVal : 0;
    for (LONG c = 0; c < n; ++c) {
        VARIANT* p = nullptr;
        columnAttribute(columns, kColumnPosition, c, &p);
        if (c != column && p->vt == VT_I4 && p->lVal >= position)
            --p->lVal;
    }
    for (LONG c = column; c + 1 < n; ++c) {
        for (LONG a = 0; a < 4; ++a) {
            VARIANT *to = nullptr, *from = nullptr;
            columnAttribute(columns, ColumnAttribute(a), c, &to);
            columnAttribute(columns, ColumnAttribute(a), c + 1, &from);
            if (HRESULT hr = VariantCopy(to, from); FAILED(hr))
                return hr;
        }
    }
    const SAFEARRAYBOUND bound{ULONG(n - 1), 0};
    return SafeArrayRedim(columns, &bound);
}

HRESULT CColumns::Add(BSTR Title, VARIANT_BOOL Visible, LONG Width, IDispatch** ppNewItem)
{
    if (!ppNewItem)
        return E_POINTER;
    *ppNewItem = nullptr;
    const std::u16string_view title(Title ? Title : u"", SysStringLen(Title));
    const LONG n = columnCount(columns_.get());
    for (LONG c = 0; c < n; ++c) {
        std::u16string text;
        if (SUCCEEDED(headerText(c, text)) && text == title)
            return E_FAIL;
    }
    if (HRESULT hr = appendColumn(columns_.get(), Variant(title), Visible != 0, Width); FAILED(hr))
        return hr;
    if (HRESULT hr = itemAt(n, ppNewItem); FAILED(hr))
        return hr;
    if (Visible)
        host_.columnLayoutChanged();
    return S_OK;
}

HRESULT CColumns::get__NewEnum(IUnknown** ppUnk)
{
    ComPtr<CColumns> self(this);
    return kv::com::IndexEnumerator::create(
        {ComPtr<IUnknown>(static_cast<IColumns*>(this)), [self](LONG* count) { return self->get_Count(count); },
         [self](LONG index, IDispatch** item) {
             VARIANT v;
             VariantInit(&v);
             v.vt = VT_I4;
             v.lVal = index;
             return self->Item(v, item);
         },
         0},
        ppUnk);
}

// --- CColumn ---

const kv::com::DispatchTable& CColumn::dispatchTable()
{
    using C = CColumn;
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

HRESULT CColumn::attribute(ColumnAttribute which, VARIANT** value) const
{
    return columnAttribute(columns_->array(), which, index_, value);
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
    if (!pVal)
        return E_POINTER;
    VARIANT* value = nullptr;
    if (HRESULT hr = attribute(kColumnVisible, &value); FAILED(hr))
        return hr;
    *pVal = value->vt == VT_I2 && value->iVal ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CColumn::put_Visible(VARIANT_BOOL newVal)
{
    VARIANT* value = nullptr;
    if (HRESULT hr = attribute(kColumnVisible, &value); FAILED(hr))
        return hr;
    const SHORT visible = newVal ? VARIANT_TRUE : VARIANT_FALSE;
    if (value->vt == VT_I2 && value->iVal == visible)
        return S_OK;
    VariantClear(value);
    value->vt = VT_I2;
    value->iVal = visible;
    columns_->host().columnLayoutChanged();
    return S_OK;
}

// The three fixed columns (severity, audience, chain) are drawn at a width of the report's
// own; the stored value is given for them as for every other column.
HRESULT CColumn::get_Width(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    VARIANT* value = nullptr;
    if (HRESULT hr = attribute(kColumnWidth, &value); FAILED(hr))
        return hr;
    *pVal = value->vt == VT_I4 ? value->lVal : 0;
    return S_OK;
}

HRESULT CColumn::putLong(ColumnAttribute which, LONG newValue)
{
    VARIANT* value = nullptr;
    if (HRESULT hr = attribute(which, &value); FAILED(hr))
        return hr;
    VariantClear(value);
    value->vt = VT_I4;
    value->lVal = newValue;
    return S_OK;
}

HRESULT CColumn::put_Width(LONG newVal)
{
    VARIANT* value = nullptr;
    if (HRESULT hr = attribute(kColumnWidth, &value); FAILED(hr))
        return hr;
    if (index_ < 3)
        return E_UNEXPECTED;
    if (value->vt == VT_I4 && value->lVal == newVal)
        return S_OK;
    putLong(kColumnWidth, newVal);
    columns_->host().columnLayoutChanged();
    return S_OK;
}

HRESULT CColumn::get_Position(LONG* pVal)
{
    if (!pVal)
        return E_POINTER;
    VARIANT* value = nullptr;
    if (HRESULT hr = attribute(kColumnPosition, &value); FAILED(hr))
        return hr;
    *pVal = value->vt == VT_I4 ? value->lVal : 0;
    return S_OK;
}

HRESULT CColumn::put_Position(LONG newVal)
{
    LONG old = 0;
    if (HRESULT hr = get_Position(&old); FAILED(hr))
        return hr;
    if (newVal == old)
        return S_OK;
    SAFEARRAY* columns = columns_->array();
    const LONG n = columnCount(columns);
    if (newVal < 0 || newVal >= n)
        return E_INVALIDARG;
    for (LONG c = 0; c < n; ++c) {
        VARIANT* p = nullptr;
        columnAttribute(columns, kColumnPosition, c, &p);
        if (c == index_ || p->vt != VT_I4)
            continue;
        if (old < newVal && p->lVal > old && p->lVal <= newVal)
            --p->lVal;
        else if (newVal < old && p->lVal >= newVal && p->lVal < old)
            ++p->lVal;
    }
    putLong(kColumnPosition, newVal);
    columns_->host().columnLayoutChanged();
    return S_OK;
}

HRESULT CColumn::get_IsBaseField(VARIANT_BOOL* pVal)
{
    if (!pVal)
        return E_POINTER;
    VARIANT* header = nullptr;
    if (HRESULT hr = attribute(kColumnHeader, &header); FAILED(hr))
        return hr;
    const bool base = header->vt != VT_BSTR && headerField(*header).value_or(0) < LONG(kBaseFieldCount);
    *pVal = base ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The field that the report shows in this column, by the index in its header: a base
// field by its schema name, an extended field by its "fieldname"; a column of the
// container's own has none.
HRESULT CColumn::get_FieldName(BSTR* pVal)
{
    if (!pVal)
        return E_POINTER;
    *pVal = nullptr;
    VARIANT* header = nullptr;
    if (HRESULT hr = attribute(kColumnHeader, &header); FAILED(hr))
        return hr;
    std::u16string name;
    if (const auto field = headerField(*header); field && *field >= 0) {
        if (*field < LONG(kBaseFieldCount)) {
            for (char c : kBaseFields[std::size_t(*field)].schemaName)
                name.push_back(char16_t(c));
        } else {
            columns_->host().fields().GetExtendedFieldAttribute(std::size_t(*field) - kBaseFieldCount,
                                                                    u"fieldname", name);
        }
    }
    return copyOut(name, pVal);
}

}  // namespace kv::viewer
