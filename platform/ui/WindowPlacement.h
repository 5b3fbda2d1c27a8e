// Where a top-level window opens: at the size its content asks for, within the free area of
// the screen, centred on its owner (or on the screen), with room left for a window
// manager's frame.
#pragma once

class QWidget;

namespace kv::ui {

// Sizes and moves `window` before it is shown; `owner` may be null.
void placeWindow(QWidget* window, const QWidget* owner = nullptr);

}  // namespace kv::ui
