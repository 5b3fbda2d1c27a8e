// The stand-in for in-place activation: the container passes a parent widget and the
// control gives the widget that shows it.
#pragma once

#include "platform/com/ComTypes.h"

class QWidget;

namespace kv::ui {

struct IControlWidget : IUnknown {
    KV_INTERFACE_IID("4F6D2B18-93A7-4C05-B1E2-7A0C58D3E914");
    // The control's widget, made a child of `parent` (created on the first call, moved to
    // the new parent on later ones). The parent owns it; the control deletes a widget
    // that is still alive when the control goes. Call on the GUI thread only.
    virtual QWidget* CreateWidget(QWidget* parent) = 0;

protected:
    ~IControlWidget() = default;
};

}  // namespace kv::ui
