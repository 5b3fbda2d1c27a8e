// The layout check of the screenshot tests: what is wrong with the layout of a window.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace kv::testing {

// Faults of `top` and its visible descendants: a control cut off by its parent, two
// controls of one parent that overlap, a label that does not show all its text. Labels,
// buttons, edits, combo boxes, scroll areas, group boxes and progress bars count as
// controls whose own children are their inner parts; `isControl` names more such widgets.
std::vector<std::string> layoutFaults(QWidget* top, const std::function<bool(const QWidget*)>& isControl = {});

}  // namespace kv::testing
