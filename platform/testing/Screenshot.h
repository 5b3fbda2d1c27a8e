// The pictures of the screenshot tests: each is saved as <name>.png in the build's
// screenshots folder and checked for layout (see layoutFaults).
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace kv::testing {

// How the picture's widget is sized: as it stands, or first fitted to its contents.
enum class Fit { AsIs, Contents };

// Shows the window of `widget`, lets its layout settle, saves a picture of `widget` and adds
// a test failure for each layout fault; `isControl` as in layoutFaults.
void shoot(QWidget* widget, const std::string& name, Fit fit = Fit::AsIs,
           const std::function<bool(const QWidget*)>& isControl = {});

}  // namespace kv::testing
