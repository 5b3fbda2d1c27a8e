// The control's column array (4 attributes by n columns: header, visible, position,
// width) as the detail pane reads it. A header 10 + k names extended field k; a header
// of text is a column of the container's own, with no field.
#pragma once

#include "Diagnostics/viewer/frame/DetailLayout.h"
#include "platform/com/SafeArray.h"

#include <vector>

namespace kv::diagnostics::viewer {

// The columns of `columns` in index order; an array of another shape gives none.
std::vector<DetailColumn> readDetailColumns(SAFEARRAY* columns, const kv::viewer::FieldTable& table);

}  // namespace kv::diagnostics::viewer
