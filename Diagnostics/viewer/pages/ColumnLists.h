// The two lists of the Columns page without their widgets: hidden and displayed columns,
// each line a title with its width and base-field flag, the selections, the moves between
// and within the lists, and which controls the selection allows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer {

// Line data: bits 0 to 15 the width in pixels (kFixedWidth: a width that cannot be set),
// bit 16 set for a column of the base field group.
inline constexpr std::uint16_t kFixedWidth = 0xFFFF;
inline constexpr std::uint32_t kBaseFieldFlag = 0x10000;
// What the width edit shows for a column whose width cannot be set.
inline constexpr unsigned kFixedWidthShown = 28;

struct ColumnLine {
    std::u16string title;
    std::uint32_t data = 0;
    std::uint16_t width() const { return std::uint16_t(data & 0xFFFF); }
    bool operator==(const ColumnLine&) const = default;
};

struct ColumnControls {
    bool up = false;
    bool down = false;
    bool remove = false;     // "<-  Remove"
    bool widthEdit = false;
    bool add = false;        // "Add ->"
    std::optional<unsigned> widthShown;  // what the width edit shows, when it shows anything
    bool operator==(const ColumnControls&) const = default;
};

struct ColumnLists {
    std::vector<ColumnLine> hidden;
    std::vector<ColumnLine> displayed;
    int hiddenSelected = -1;
    int displayedSelected = -1;

    ColumnControls controls() const;
    // The selected line goes to the end of the other list; the source selects the same
    // index again, or its last line. False without a selection.
    bool moveToDisplayed();
    bool moveToHidden();
    // The selected displayed line one place up or down, still selected.
    bool moveUp();
    bool moveDown();
    // A width typed for the selected displayed line (cut to 16 bits); a fixed width stays.
    void setSelectedWidth(long value);
};

}  // namespace kv::diagnostics::viewer
