// OK, Apply and Cancel under a hosted control whose pages are saved when its container
// calls its method Apply: OK and Apply call it (OK then closes the window, unless Apply
// failed: the control shows the page that failed), Cancel closes the window unsaved.
#pragma once

#include "platform/com/Dispatch.h"

class QBoxLayout;
class QDialogButtonBox;
class QWidget;

namespace kv::ui {

// Whether `control` has a method Apply.
bool savesPages(IDispatch* control);

// Adds the buttons at the end of `layout`; `window` is what OK and Cancel close. The
// control must outlive the window.
QDialogButtonBox* addPageButtons(QWidget& window, QBoxLayout& layout, IDispatch* control);

}  // namespace kv::ui
