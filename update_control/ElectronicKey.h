// ElectronicKey: a device's or an identity's electronic key, creatable by clients.
#pragma once

#include "update_control/ElectronicKeyValue.h"
#include "update_control/KelvaneInterfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

namespace kv::control {

class ElectronicKey
    : public kv::com::ComObject<ElectronicKey, kv::com::Entry<IElectronicKey2>,
                                kv::com::Entry<IElectronicKey, IElectronicKey2>,
                                kv::com::Entry<IDispatch, IElectronicKey2>, kv::com::Entry<ISupportErrorInfo>>,
      public kv::com::DispatchImpl<ElectronicKey, IElectronicKey2>,
      public kv::com::SupportErrorInfoImpl<IElectronicKey, IElectronicKey2> {
public:
    static const kv::com::DispatchTable& dispatchTable();

    HRESULT get_VendorID(SHORT* pVal) override;
    HRESULT put_VendorID(SHORT newVal) override;
    HRESULT get_ProductType(SHORT* pVal) override;
    HRESULT put_ProductType(SHORT newVal) override;
    HRESULT get_ProductCode(SHORT* pVal) override;
    HRESULT put_ProductCode(SHORT newVal) override;
    HRESULT get_MajorRevision(BYTE* pVal) override;
    HRESULT put_MajorRevision(BYTE newVal) override;
    HRESULT get_MinorRevision(BYTE* pVal) override;
    HRESULT put_MinorRevision(BYTE newVal) override;
    HRESULT get_HWIdentityExists(VARIANT_BOOL* pVal) override;
    HRESULT get_HWIdentityMajorRevision(BYTE* pVal) override;
    HRESULT put_HWIdentityMajorRevision(BYTE newVal) override;
    HRESULT get_HWIdentityMinorRevision(BYTE* pVal) override;
    HRESULT put_HWIdentityMinorRevision(BYTE newVal) override;
    HRESULT put_HWIdentityExists(VARIANT_BOOL newVal) override;

    const ElectronicKeyValue& value() const { return value_; }
    void setValue(const ElectronicKeyValue& value) { value_ = value; }

private:
    ElectronicKeyValue value_;
};

// Fills a value from a key object: the five IElectronicKey properties, then the hardware
// identity through IElectronicKey2 of the same object. False when the object lacks either
// interface or a property fails.
bool readElectronicKey(IUnknown* key, ElectronicKeyValue& value);

}  // namespace kv::control
