// Identity: one device identity of a script: a catalog name, an electronic key and the
// masks that the device's numbers are ANDed with before comparing.
#pragma once

#include "update_control/KelvaneInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <cstdint>
#include <string>

namespace kv::control {

class Identity : public kv::com::ComObject<Identity, kv::com::Entry<IIdentity>, kv::com::Entry<IDispatch, IIdentity>,
                                           kv::com::Entry<ISupportErrorInfo>>,
                 public kv::com::DispatchImpl<Identity, IIdentity>,
                 public kv::com::SupportErrorInfoImpl<IIdentity> {
public:
    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_CatalogName(BSTR* pVal) override;
    HRESULT put_CatalogName(BSTR newVal) override;
    HRESULT get_ElectronicKey(IDispatch** pVal) override;
    HRESULT put_ElectronicKey(IDispatch* newVal) override;

    // The masks have no automation interface: the script reader sets them.
    void SetVendorIDMask(std::uint16_t mask) { vendorMask_ = mask; }
    void SetProductTypeMask(std::uint16_t mask) { productTypeMask_ = mask; }
    void SetProductCodeMask(std::uint16_t mask) { productCodeMask_ = mask; }
    std::uint16_t GetVendorIDMask() const { return vendorMask_; }
    std::uint16_t GetProductTypeMask() const { return productTypeMask_; }
    std::uint16_t GetProductCodeMask() const { return productCodeMask_; }

    const std::u16string& catalogName() const { return catalogName_; }
    void setCatalogName(std::u16string name) { catalogName_ = std::move(name); }
    IElectronicKey* key() const { return key_.get(); }

private:
    std::u16string catalogName_;
    kv::com::ComPtr<IElectronicKey> key_;
    std::uint16_t vendorMask_ = 0xFFFF;
    std::uint16_t productTypeMask_ = 0xFFFF;
    std::uint16_t productCodeMask_ = 0xFFFF;
};

}  // namespace kv::control
