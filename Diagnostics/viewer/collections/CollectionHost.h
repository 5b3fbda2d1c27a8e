// What the automation collections need of the viewer control: its arrays, its field
// table, its views and its report selection. The control implements it; a collection
// holds the control's IUnknown as well, so the host outlives every collection.
#pragma once

#include "Diagnostics/viewer/fields/FieldTable.h"
#include "platform/com/SafeArray.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::viewer {

// An array that the control and its collections share: a collection keeps the array it
// was made with alive after the control replaced it (a load, a newer event list).
using SharedArray = std::shared_ptr<SAFEARRAY>;

// A VARIANT array with these bounds (declaration order, each from 0); null when out of memory.
SharedArray makeSharedArray(std::initializer_list<ULONG> counts);
// Shares an array that had one owner.
SharedArray shareArray(SafeArrayPtr array);

// The text of an event's field as the report shows it.
struct EventFieldText {
    enum class Kind { notCached, unknownField, text } kind = Kind::notCached;
    std::u16string text;
};

class CollectionHost {
public:
    // `_columns`, `_groups`: created empty when absent; null only when out of memory.
    virtual SharedArray columnArray() = 0;
    virtual SharedArray groupArray() = 0;
    // Replaces `_events` by `events` (a newer event list).
    virtual void replaceEventArray(SharedArray events) = 0;
    // The field table, loaded from the display service first when there is none.
    virtual FieldTable& fields() = 0;
    // A column's visibility, width or position changed: view hint 4 and OnChanged(5).
    virtual void columnLayoutChanged() = 0;
    // The report's selected rows in the order of selection; empty without a report view.
    virtual std::vector<LONG> selectedRows() = 0;
    // The display text of field `fieldName` of the event shown in row `row`.
    virtual EventFieldText eventFieldText(LONG row, std::u16string_view fieldName) = 0;
    // The width a new column array gives the time column: a whole time in the report's font.
    virtual LONG timeColumnWidth() { return 110; }

protected:
    ~CollectionHost() = default;
};

}  // namespace kv::viewer
