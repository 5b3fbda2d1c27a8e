// The site the application gives its controls: user mode, and events delivered through the
// host's dispatcher (the console's loop thread or the GUI thread).
#pragma once

#include "platform/com/ComObject.h"
#include "platform/com/Variant.h"
#include "platform/ui/ControlSite.h"

#include <memory>

namespace kv::app {

class UserModeSite : public kv::com::ComObject<UserModeSite, kv::com::Entry<kv::ui::IControlSite>>,
                     public kv::ui::IControlSite {
public:
    explicit UserModeSite(std::shared_ptr<kv::com::Dispatcher> host) : host_(std::move(host)) {}
    HRESULT GetAmbientProperty(DISPID id, VARIANT* value) override
    {
        if (id != DISPID_AMBIENT_USERMODE)
            return DISP_E_MEMBERNOTFOUND;
        const kv::com::Variant on(true);
        return VariantCopy(value, &on);
    }
    std::shared_ptr<kv::com::Dispatcher> hostDispatcher() override { return host_; }
    HRESULT OnViewChange() override { return S_OK; }

private:
    std::shared_ptr<kv::com::Dispatcher> host_;
};

}  // namespace kv::app
