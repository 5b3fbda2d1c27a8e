/*
 * Keeps a list's column layout in a two-dimensional SAFEARRAY of variants, with four attributes
 * along the first dimension and the columns along the second. Callers count columns from 0, and
 * the array's own lower bound is added on access. A header is either a text or a number: below
 * kBaseFieldCount it names a base field, from there on extended field number minus
 * kBaseFieldCount. Filling appends the base fields first and the extended ones behind them, and
 * replacing the extended ones relies on that order.
 */
#include "Diagnostics/viewer/reportview/ColumnArray.h"

#include "Diagnostics/viewer/fields/BaseFields.h"
#include "platform/text/Number.h"

#include <algorithm>

namespace kv::diagnostics::viewer {

using kv::com::Variant;
using kv::viewer::kBaseFieldCount;
using kv::viewer::kBaseFields;

namespace {

// The values are indexes into the first dimension, so they are part of the array's format and must
// match the bounds 0..3 that isColumnArray asks for.
enum Attribute : LONG { kHeader = 0, kVisible = 1, kPosition = 2, kWidth = 3 };

// Accepts null and answers false for it. The first dimension must run exactly from 0 to 3, while
// the second may start at any number.
bool isColumnArray(SAFEARRAY* columns)
{
    LONG lower = 0, upper = -1;
    return columns && SafeArrayGetDim(columns) == 2 && SUCCEEDED(SafeArrayGetLBound(columns, 1, &lower)) &&
           SUCCEEDED(SafeArrayGetUBound(columns, 1, &upper)) && lower == 0 && upper == 3;
}

LONG lowerBound(SAFEARRAY* columns)
{
    LONG lower = 0;
    SafeArrayGetLBound(columns, 2, &lower);
    return lower;
}

// The variant is cleared first because callers reuse it and the read overwrites it without
// releasing a string it holds. A failed read thus leaves it empty.
HRESULT getAttribute(SAFEARRAY* columns, LONG column, Attribute attribute, Variant& value)
{
    const LONG at[2] = {attribute, lowerBound(columns) + column};
    value.clear();
    return SafeArrayGetElement(columns, at, &value);
}

// SafeArrayPutElement stores a copy, so the by-value parameter still frees its own content on
// return.
HRESULT putAttribute(SAFEARRAY* columns, LONG column, Attribute attribute, Variant value)
{
    const LONG at[2] = {attribute, lowerBound(columns) + column};
    return SafeArrayPutElement(columns, at, &value);
}

// What cannot be converted counts as 0. A boolean true converts to -1, so flags have to be
// compared with 0, not with 1.
LONG numberOf(const Variant& value)
{
    Variant number;
    return SUCCEEDED(number.changeType(VT_I4, &value)) ? number.lVal : 0;
}

// Extended field k's width attribute as a decimal number, 110 when that gives 0.
LONG extendedWidth(const kv::viewer::FieldTable& table, std::size_t k)
{
    std::u16string width;
    table.GetExtendedFieldAttribute(k, u"width", width);
    const LONG value = kv::text::strToL32(width.c_str(), nullptr, 10);
    return value != 0 ? value : kColumnDefaultWidth;
}

}  // namespace

// Gives 0 both for an array without columns and for one of the wrong shape, so callers that must
// tell these apart ask isColumnArray as well.
LONG columnCount(SAFEARRAY* columns)
{
    if (!isColumnArray(columns))
        return 0;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(columns, 2, &lower);
    SafeArrayGetUBound(columns, 2, &upper);
    return upper - lower + 1;
}

HRESULT readColumn(SAFEARRAY* columns, LONG column, ColumnEntry& entry)
{
    if (column < 0 || column >= columnCount(columns))
        return DISP_E_BADINDEX;
    Variant value;
    if (HRESULT hr = getAttribute(columns, column, kHeader, entry.header); FAILED(hr))
        return hr;
    // From here on a failed read is not reported: the value is then empty and counts as 0, that is
    // hidden, position 0 or width 0.
    getAttribute(columns, column, kVisible, value);
    entry.visible = numberOf(value) != 0;
    getAttribute(columns, column, kPosition, value);
    entry.position = numberOf(value);
    getAttribute(columns, column, kWidth, value);
    entry.width = numberOf(value);
    return S_OK;
}

// Stops at the first failure; attributes written before it stay in the array.
HRESULT writeColumn(SAFEARRAY* columns, LONG column, const ColumnEntry& entry)
{
    if (column < 0 || column >= columnCount(columns))
        return DISP_E_BADINDEX;
    HRESULT hr = putAttribute(columns, column, kHeader, entry.header);
    if (SUCCEEDED(hr))
        hr = putAttribute(columns, column, kVisible, Variant(std::int16_t(entry.visible ? -1 : 0)));
    if (SUCCEEDED(hr))
        hr = putAttribute(columns, column, kPosition, Variant(std::int32_t(entry.position)));
    if (SUCCEEDED(hr))
        hr = putAttribute(columns, column, kWidth, Variant(std::int32_t(entry.width)));
    return hr;
}

HRESULT appendColumn(SAFEARRAY* columns, const Variant& header, bool visible, LONG width)
{
    if (!isColumnArray(columns))
        return E_INVALIDARG;
    const LONG n = columnCount(columns);
    // SafeArrayRedim can change the last dimension alone, which is why the columns are the second
    // one. The lower bound is kept so that existing indexes stay valid. With 3 columns the new one
    // gets index 3 and position 3.
    const SAFEARRAYBOUND bound{ULONG(n + 1), lowerBound(columns)};
    if (HRESULT hr = SafeArrayRedim(columns, &bound); FAILED(hr))
        return hr;
    return writeColumn(columns, n, {header, visible, n, width});
}

HRESULT truncateColumns(SAFEARRAY* columns, LONG count)
{
    if (!isColumnArray(columns))
        return E_INVALIDARG;
    if (count >= columnCount(columns))
        return S_OK;
    // A negative count empties the array, and a count at or above the present one has already
    // returned without a change.
    const SAFEARRAYBOUND bound{ULONG(std::max<LONG>(count, 0)), lowerBound(columns)};
    return SafeArrayRedim(columns, &bound);
}

std::optional<std::size_t> extendedFieldOfColumn(SAFEARRAY* columns, LONG column)
{
    ColumnEntry entry;
    // Texts are sorted out before the conversion, since a title such as 12 would otherwise turn
    // into a field number.
    if (FAILED(readColumn(columns, column, entry)) || entry.header.vt == VT_BSTR || entry.header.vt == VT_EMPTY)
        return std::nullopt;
    Variant index;
    if (FAILED(index.changeType(VT_I4, &entry.header)) || index.lVal < LONG(kBaseFieldCount))
        return std::nullopt;
    return std::size_t(index.lVal) - kBaseFieldCount;
}

HRESULT appendExtendedColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table)
{
    for (std::size_t k = 0; k < table.extendedFieldCount(); ++k) {
        std::u16string name;
        if (!table.GetExtendedFieldAttribute(k, u"columnname", name))
            continue;  // its group is not selected
        // Numbered by k, not by the columns added: with fields 0 and 2 selected the headers are
        // kBaseFieldCount and kBaseFieldCount + 2, while their positions follow on without a gap.
        const Variant header(std::int32_t(kBaseFieldCount + k));
        if (HRESULT hr = appendColumn(columns, header, false, extendedWidth(table, k)); FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT fillDefaultColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table, LONG timeWidth)
{
    const LONG n = columnCount(columns);
    // More columns than base fields means the extended ones are already there, so a further call
    // adds nothing. The shape is checked too because a count of 0 also comes from an unusable
    // array, which is left alone with S_OK.
    if (!isColumnArray(columns) || n > LONG(kBaseFieldCount))
        return S_OK;
    if (n < LONG(kBaseFieldCount)) {
        for (std::size_t i = 0; i < kBaseFieldCount; ++i) {
            const kv::viewer::BaseField& field = kBaseFields[i];
            // timeWidth is a lower limit for the datetime column and does not narrow it.
            const LONG width = field.schemaName == "datetime" ? std::max<LONG>(field.defaultWidth, timeWidth)
                                                              : field.defaultWidth;
            if (HRESULT hr = appendColumn(columns, Variant(std::int32_t(i)), field.visibleByDefault, width);
                FAILED(hr))
                return hr;
        }
    }
    return appendExtendedColumns(columns, table);
}

// Cuts behind the base columns, which must therefore come first. The extended columns come back
// hidden and with the widths from the table, so changes made to the old ones are lost.
HRESULT replaceExtendedColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table)
{
    if (HRESULT hr = truncateColumns(columns, LONG(kBaseFieldCount)); FAILED(hr))
        return hr;
    return appendExtendedColumns(columns, table);
}

std::u16string columnHeaderText(SAFEARRAY* columns, LONG column, const kv::viewer::FieldTable& table)
{
    ColumnEntry entry;
    if (FAILED(readColumn(columns, column, entry)) || entry.header.vt == VT_EMPTY)
        return {};
    if (entry.header.vt == VT_BSTR)
        return std::u16string(entry.header.bstrVal ? entry.header.bstrVal : u"", SysStringLen(entry.header.bstrVal));
    const LONG index = numberOf(entry.header);
    if (index >= 0 && index < LONG(kBaseFieldCount))
        return kv::viewer::baseFieldHeader(std::size_t(index));
    std::u16string text;
    if (index >= LONG(kBaseFieldCount))
        table.GetExtendedFieldAttribute(std::size_t(index) - kBaseFieldCount, u"columnname", text);
    return text;
}

}  // namespace kv::diagnostics::viewer
