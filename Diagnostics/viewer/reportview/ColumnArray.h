// The report's column state in the control's column array (4 attributes by n columns:
// header, visible, position, width), and which field a column shows. An extended column
// keeps the index of its field (10 + k over all non-base groups) as its header, so a column
// shows the same field whichever groups are selected before it.
#pragma once

#include "Diagnostics/viewer/fields/FieldTable.h"
#include "platform/com/SafeArray.h"

#include <optional>
#include <string>

namespace kv::diagnostics::viewer {

inline constexpr LONG kColumnDefaultWidth = 110;

struct ColumnEntry {
    kv::com::Variant header;  // VT_I4 field index, or VT_BSTR a header text of the column's own
    bool visible = false;
    LONG position = 0;
    LONG width = 0;
};

// Columns in the array; 0 without an array or with another shape.
LONG columnCount(SAFEARRAY* columns);
// DISP_E_BADINDEX for a column outside the array.
HRESULT readColumn(SAFEARRAY* columns, LONG column, ColumnEntry& entry);
HRESULT writeColumn(SAFEARRAY* columns, LONG column, const ColumnEntry& entry);
// Appends a column at position n (with n columns before it).
HRESULT appendColumn(SAFEARRAY* columns, const kv::com::Variant& header, bool visible, LONG width);
// Drops the columns from `count` on.
HRESULT truncateColumns(SAFEARRAY* columns, LONG count);

// The extended field (k) a column shows: its header 10 + k; none for a base column, a
// column with a header text of its own, or a column outside the array.
std::optional<std::size_t> extendedFieldOfColumn(SAFEARRAY* columns, LONG column);

// Appends, hidden, a column for every extended field of a selected group, with header 10 + k
// and the field's "width" (110 when that reads as 0).
HRESULT appendExtendedColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table);
// The columns as the report starts with them: with at most 10 columns, the missing base
// columns (7 and 8 hidden) and then the extended columns.
HRESULT fillDefaultColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table, LONG timeWidth = kColumnDefaultWidth);
// The selection of groups changed: the base columns stay, every other column goes and the
// extended columns of the selected groups are appended.
HRESULT replaceExtendedColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table);

// The caption of a column: its own text, a base field's header, or extended field k's
// "columnname" (empty when its group is not selected).
std::u16string columnHeaderText(SAFEARRAY* columns, LONG column, const kv::viewer::FieldTable& table);

}  // namespace kv::diagnostics::viewer
