#include "Diagnostics/viewer/frame/ColumnList.h"

#include "Diagnostics/viewer/fields/BaseFields.h"
#include "Diagnostics/viewer/fields/FieldTable.h"
#include "platform/com/Variant.h"

namespace kv::diagnostics::viewer {

namespace {

kv::com::Variant element(SAFEARRAY* array, LONG attribute, LONG column)
{
    const LONG at[2] = {attribute, column};
    kv::com::Variant value;
    SafeArrayGetElement(array, at, &value);
    return value;
}

LONG number(const kv::com::Variant& value)
{
    kv::com::Variant converted;
    return SUCCEEDED(VariantChangeType(&converted, &value, 0, VT_I4)) ? converted.lVal : 0;
}

std::u16string utf16(std::string_view ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Field name and header text of a column by its header attribute.
void describe(const kv::com::Variant& header, const kv::viewer::FieldTable& table, DetailColumn& column)
{
    if (header.vt == VT_BSTR) {
        column.headerText.assign(header.bstrVal, SysStringLen(header.bstrVal));
        return;
    }
    const LONG index = number(header);
    if (index >= 0 && std::size_t(index) < kv::viewer::kBaseFieldCount) {
        column.fieldName = utf16(kv::viewer::kBaseFields[std::size_t(index)].schemaName);
        column.headerText = kv::viewer::baseFieldHeader(std::size_t(index));
    } else if (index >= LONG(kv::viewer::kBaseFieldCount)) {
        const std::size_t k = std::size_t(index) - kv::viewer::kBaseFieldCount;
        table.GetExtendedFieldAttribute(k, u"fieldname", column.fieldName);
        table.GetExtendedFieldAttribute(k, u"columnname", column.headerText);
    }
}

}  // namespace

std::vector<DetailColumn> readDetailColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table)
{
    std::vector<DetailColumn> list;
    LONG attributes = -1, last = -1;
    if (!columns || SafeArrayGetDim(columns) != 2 || FAILED(SafeArrayGetUBound(columns, 1, &attributes)) ||
        attributes != 3 || FAILED(SafeArrayGetUBound(columns, 2, &last)))
        return list;
    for (LONG c = 0; c <= last; ++c) {
        DetailColumn column;
        describe(element(columns, 0, c), table, column);
        column.visible = number(element(columns, 1, c)) != 0;
        column.position = number(element(columns, 2, c));
        list.push_back(std::move(column));
    }
    return list;
}

}  // namespace kv::diagnostics::viewer
