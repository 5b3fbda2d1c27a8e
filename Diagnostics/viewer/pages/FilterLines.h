// The condition list of the Filter page without its widgets: line 0 is an empty line, lines
// 1 to n hold one condition each. It knows which buttons apply to the selected line, where
// a new condition goes, how connectors, parentheses and negation change a line, and the
// filter text the lines make.
#pragma once

#include "Diagnostics/viewer/filter/FilterCondition.h"

#include <memory>
#include <string>
#include <vector>

namespace kv::diagnostics::viewer {

struct FilterButtons {
    bool add = false;        // "Add Where Condition..."
    bool change = false;     // "Modify...", "Remove", "(", ")", "NOT"
    bool connector = false;  // "AND", "OR"
    bool operator==(const FilterButtons&) const = default;
};

class FilterLines {
public:
    // Only the empty line 0.
    void clear();
    // Appends the conditions of `text` whose fields have a title in `names`, in order.
    void read(std::u16string_view text, const DisplayNameTable& names,
              const std::function<std::pair<std::u16string, std::u16string>(const std::u16string& field)>& typeOf);

    // Line count, with line 0.
    int count() const { return int(conditions_.size()) + 1; }
    // The condition of line `line` (1 to n).
    CFilterCondition& at(int line) { return *conditions_.at(std::size_t(line - 1)); }
    // The text that line `line` shows; "" for line 0.
    std::u16string displayText(int line) const;

    int selected() const { return selected_; }
    void select(int line) { selected_ = line; }
    FilterButtons buttons(bool fieldSelected) const;

    // Inserts `condition` by the selection: first when the selection is on line 0 (or
    // there is none and no condition yet), at the end without a selection, else after the
    // selected line. The new line is selected; its index is returned.
    int insert(std::unique_ptr<CFilterCondition> condition);
    // The selected line's connector (lines 2 and on), parentheses and negation; each
    // toggles between 0 and 1. False when the selection does not allow it.
    bool setConnector(std::int32_t connector);
    bool toggleOpen();
    bool toggleClose();
    bool toggleNot();
    // Removes the selected line (1 to n); the same index stays selected, or the last line.
    bool remove();

    // The filter text: each line's term followed by one space.
    std::u16string filterText() const;

private:
    bool changeable() const { return selected_ > 0 && selected_ < count(); }

    std::vector<std::unique_ptr<CFilterCondition>> conditions_;
    int selected_ = -1;
};

// Whether `text` holds as many "(" as ")", counted everywhere, inside quoted values too.
bool parenthesesMatch(std::u16string_view text);

}  // namespace kv::diagnostics::viewer
