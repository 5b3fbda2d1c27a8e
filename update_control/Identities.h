// Identities: the identities of a script. Position 0 stays empty; identity n is at
// position n, so the items are 1 .. Count.
#pragma once

#include "update_control/KelvaneInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <cstdint>
#include <vector>

namespace kv::control {

class Identities
    : public kv::com::ComObject<Identities, kv::com::Entry<IIdentities>, kv::com::Entry<IDispatch, IIdentities>,
                                kv::com::Entry<ISupportErrorInfo>>,
      public kv::com::DispatchImpl<Identities, IIdentities>,
      public kv::com::SupportErrorInfoImpl<IIdentities> {
public:
    // Positions beyond this are refused, so that one call cannot claim unbounded memory.
    static constexpr INT kMaxPosition = 0xFFFF;

    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_Item(INT nIndex, VARIANT* pVal) override;
    HRESULT get_Count(LONG* pVal) override;
    HRESULT Add(INT nIndex, IIdentity* pIdentity) override;
    HRESULT get__NewEnum(IUnknown** ppUnk) override;

    LONG count() const { return items_.empty() ? 0 : static_cast<LONG>(items_.size() - 1); }
    // The identity at a position, null when the position is empty or out of range.
    IIdentity* at(LONG position) const;
    bool entryAfter(std::int64_t after, std::int32_t& index, IUnknown** item) const;

private:
    std::vector<kv::com::ComPtr<IIdentity>> items_;
};

}  // namespace kv::control
