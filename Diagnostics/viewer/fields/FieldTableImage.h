// The field table's image in two of the control's persisted arrays, `_persistgroupxml`
// (groups x largest field count x 10 slots) and `_persistenumxml` (maps x largest map size
// x 4 slots), so that the table survives when the display service cannot be reached.
#pragma once

#include "Diagnostics/viewer/fields/FieldGroup.h"
#include "platform/com/SafeArray.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::viewer {

struct SafeArrayDeleter {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using SafeArrayPtr = std::unique_ptr<SAFEARRAY, SafeArrayDeleter>;

// The slots of a field in the field-table image, and of an entry in the enumeration image.
enum GroupImageSlot : LONG {
    kSlotFieldName, kSlotColumnName, kSlotDataType, kSlotWidth, kSlotDisplayName, kSlotGroupName,
    kSlotShared, kSlotSelected, kSlotMapNumber, kSlotFieldCount, kGroupImageSlots
};
enum EnumImageSlot : LONG { kSlotMap, kSlotValue, kSlotText, kSlotBitmap, kEnumImageSlots };

struct FieldTableImage {
    SafeArrayPtr groups;
    SafeArrayPtr enums;
};

// Both images with three dimensions of 0 elements.
FieldTableImage emptyFieldTableImage();
// The images of `groups`; empty ones when no group has a field.
FieldTableImage writeFieldTableImage(const std::vector<FieldGroup>& groups);
// The groups of an image that came from a stream, selected when `committed` holds their
// internal name. nullopt when the field-table image is not a three-dimensional VARIANT
// array from 0 with 10 slots, or a group's field count is not a number within the field
// dimension. A map number that names no map of the enumeration image, or an enumeration
// image of another shape, gives the group no map.
std::optional<std::vector<FieldGroup>> readFieldTableImage(SAFEARRAY* groups, SAFEARRAY* enums,
                                                           const std::vector<std::u16string>& committed);

// The string elements of a VARIANT array of any shape; other elements are passed over.
std::vector<std::u16string> stringElements(SAFEARRAY* array);
// A one-dimensional VARIANT array from 0 of the texts, with at least `minimum` elements
// (the ones past the texts empty).
SafeArrayPtr stringVector(const std::vector<std::u16string_view>& texts, ULONG minimum = 0);

}  // namespace kv::viewer
