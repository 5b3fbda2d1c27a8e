// The container side of a hosted control, the stand-in for a client site and in-place
// activation: the container gives the control a site, and the control asks it for ambient
// properties, for the thread that owns it, and to repaint it.
#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/Dispatcher.h"
#include "platform/com/Variant.h"

#include <memory>

namespace kv::ui {

struct IControlSite : IUnknown {
    KV_INTERFACE_IID("8B0B9D33-B03C-452A-B9FF-6151D40E402E");
    // S_OK with the value; DISP_E_MEMBERNOTFOUND when the container does not supply it.
    virtual HRESULT GetAmbientProperty(DISPID id, VARIANT* value) = 0;
    // The thread that owns the control: the control's other threads reach it through this.
    virtual std::shared_ptr<kv::com::Dispatcher> hostDispatcher() = 0;
    // The control's picture changed.
    virtual HRESULT OnViewChange() = 0;

protected:
    ~IControlSite() = default;
};

// What a hostable control answers besides its automation interfaces.
struct IControlObject : IUnknown {
    KV_INTERFACE_IID("9E3A51C4-6B27-4F08-8D1A-3C5E7F902B61");
    // Null detaches the control from its container.
    virtual HRESULT SetControlSite(IControlSite* site) = 0;
    // An ambient property changed (DISPID_UNKNOWN: any of them).
    virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;

protected:
    ~IControlObject() = default;
};

}  // namespace kv::ui
