// What the detail pane shows of one event: the message text at the top, then the fields of
// the visible columns as label and value pairs in two columns, then, under the heading
// "- Additional Fields -", hidden columns that have a value and the extended fields that no
// column shows. No widgets here: the pane measures and paints through a DetailCanvas.
#pragma once

#include "Diagnostics/viewer/document/EventRecord.h"
#include "Diagnostics/viewer/frame/DetailCanvas.h"

#include <QSize>

#include <string>
#include <vector>

namespace kv::viewer {
class FieldTable;
}

namespace kv::diagnostics::viewer {

// One column of the control's column array, as the pane reads it.
struct DetailColumn {
    std::u16string fieldName;
    std::u16string headerText;
    bool visible = false;
    long position = 0;
};

// The field texts of an event: the base fields by name, the extended fields by their
// type in the field table.
class DetailFields {
public:
    explicit DetailFields(kv::viewer::FieldTable& table) : table_(table) {}

    // The text of field `name` (without case for the base fields, with case for the
    // extended ones); false, with `text` untouched, when the event has no such field. A
    // found field with an empty text gives " ".
    bool FormatBaseFields(const CEventRecord& event, std::u16string_view name, std::u16string& text) const;
    // The column name the field table gives `name`, or the name itself.
    std::u16string columnName(std::u16string_view name) const;

private:
    kv::viewer::FieldTable& table_;
};

inline constexpr int kDetailGap = 5;

// Draws `text` in the column of `rect` (from its top, not clipped below), broken so that
// no line is wider than the column, also inside words; returns the height drawn.
int WrapText(DetailCanvas& canvas, std::u16string_view text, const QRect& rect, DetailFont font);

// Draws `event` into a pane `width` wide and returns the size it took.
QSize LayoutDetails(DetailCanvas& canvas, int width, const CEventRecord& event,
                    const std::vector<DetailColumn>& columns, const DetailFields& fields);

}  // namespace kv::diagnostics::viewer
