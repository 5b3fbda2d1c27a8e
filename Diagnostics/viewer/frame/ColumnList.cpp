#include "Diagnostics/viewer/frame/ColumnList.h"

#include "Diagnostics/viewer/fields/BaseFields.h"
#include "Diagnostics/viewer/fields/FieldTable.h"
#include "Diagnostics/viewer/reportview/ColumnArray.h"

namespace kv::diagnostics::viewer {

namespace {

// The field a column shows: a base field by its index, extended field k by its header
// 10 + k; none for a column with a header text of its own.
std::u16string fieldOfColumn(SAFEARRAY* columns, LONG c, const ColumnEntry& entry, const kv::viewer::FieldTable& table)
{
    std::u16string name;
    if (const auto k = extendedFieldOfColumn(columns, c)) {
        table.GetExtendedFieldAttribute(*k, u"fieldname", name);
    } else if (entry.header.vt != VT_BSTR) {
        kv::com::Variant index;
        if (SUCCEEDED(index.changeType(VT_I4, &entry.header)) && index.lVal >= 0 &&
            std::size_t(index.lVal) < kv::viewer::kBaseFieldCount) {
            const std::string_view schema = kv::viewer::kBaseFields[std::size_t(index.lVal)].schemaName;
            name.assign(schema.begin(), schema.end());
        }
    }
    return name;
}

}  // namespace

std::vector<DetailColumn> readDetailColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table)
{
    std::vector<DetailColumn> list;
    const LONG count = columnCount(columns);
    for (LONG c = 0; c < count; ++c) {
        ColumnEntry entry;
        if (FAILED(readColumn(columns, c, entry)))
            break;
        list.push_back({fieldOfColumn(columns, c, entry, table), columnHeaderText(columns, c, table), entry.visible,
                        entry.position});
    }
    return list;
}

}  // namespace kv::diagnostics::viewer
