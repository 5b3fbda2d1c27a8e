// One record of the viewer's field table: a field group with its fields as parallel lists,
// and its enumeration map.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kv::viewer {

// Values, texts and bitmaps, parallel; "_" stands for a missing text or bitmap.
struct EnumMap {
    std::vector<std::u16string> values;
    std::vector<std::u16string> texts;
    std::vector<std::u16string> bitmaps;
};

// The shared marker of a field that this group defines and no later group names again.
inline constexpr std::u16string_view kNotShared = u"_";
// The display name of the base group.
inline constexpr std::u16string_view kBaseGroup = u"base";

struct FieldGroup {
    std::vector<std::u16string> fieldNames;
    std::vector<std::u16string> columnNames;    // " " when the definition gives none
    std::vector<std::u16string> dataTypes;      // as written, " " when none
    std::vector<std::u16string> defaultWidths;  // decimal text, " " when none
    // kNotShared; the field's own name once a later group names it; the earlier group's
    // display name for a field taken over from it.
    std::vector<std::u16string> sharedMarkers;
    std::u16string displayName;
    std::u16string name;  // the internal name
    bool selected = false;
    std::optional<EnumMap> map;
    std::size_t fieldCount = 0;

    bool isBase() const { return displayName == kBaseGroup; }
};

}  // namespace kv::viewer
