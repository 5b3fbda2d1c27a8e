/*
 * Holds the numbers of one electronic key in value_ and offers them to automation clients as
 * properties, with a helper that reads the same numbers out of another key object. Calls by name
 * or DISPID are resolved through dispatchTable to the getters and setters, which copy single
 * fields without range checks. Writing either hardware revision also marks the hardware identity
 * as present. readElectronicKey works through the COM interfaces alone, so it accepts any object
 * that implements both, not just this class.
 */
#include "update_control/ElectronicKey.h"

#include "update_control/TextParams.h"

namespace kv::control {

const kv::com::DispatchTable& ElectronicKey::dispatchTable()
{
    // Built once, on the first call, and shared by all instances. A getter and its setter share
    // one DISPID, which clients may have stored, so the numbers must stay fixed. VARIANT_BOOL is
    // the same C++ type as SHORT, so the two HWIdentityExists entries name VT_BOOL explicitly.
    static const kv::com::DispatchTable table{
        propGet<&ElectronicKey::get_VendorID>(1, u"VendorID"),
        propPut<&ElectronicKey::put_VendorID>(1, u"VendorID"),
        propGet<&ElectronicKey::get_ProductType>(2, u"ProductType"),
        propPut<&ElectronicKey::put_ProductType>(2, u"ProductType"),
        propGet<&ElectronicKey::get_ProductCode>(3, u"ProductCode"),
        propPut<&ElectronicKey::put_ProductCode>(3, u"ProductCode"),
        propGet<&ElectronicKey::get_MajorRevision>(4, u"MajorRevision"),
        propPut<&ElectronicKey::put_MajorRevision>(4, u"MajorRevision"),
        propGet<&ElectronicKey::get_MinorRevision>(5, u"MinorRevision"),
        propPut<&ElectronicKey::put_MinorRevision>(5, u"MinorRevision"),
        propGet<&ElectronicKey::get_HWIdentityExists>(6, u"HWIdentityExists").types({VT_BOOL}),
        propPut<&ElectronicKey::put_HWIdentityExists>(6, u"HWIdentityExists").types({VT_BOOL}),
        propGet<&ElectronicKey::get_HWIdentityMajorRevision>(7, u"HWIdentityMajorRevision"),
        propPut<&ElectronicKey::put_HWIdentityMajorRevision>(7, u"HWIdentityMajorRevision"),
        propGet<&ElectronicKey::get_HWIdentityMinorRevision>(8, u"HWIdentityMinorRevision"),
        propPut<&ElectronicKey::put_HWIdentityMinorRevision>(8, u"HWIdentityMinorRevision"),
    };
    return table;
}

HRESULT ElectronicKey::get_VendorID(SHORT* pVal) { return copyValue(pVal, value_.VendorID); }
HRESULT ElectronicKey::get_ProductType(SHORT* pVal) { return copyValue(pVal, value_.ProductType); }
HRESULT ElectronicKey::get_ProductCode(SHORT* pVal) { return copyValue(pVal, value_.ProductCode); }
HRESULT ElectronicKey::get_MajorRevision(BYTE* pVal) { return copyValue(pVal, value_.MajorRevision); }
HRESULT ElectronicKey::get_MinorRevision(BYTE* pVal) { return copyValue(pVal, value_.MinorRevision); }
HRESULT ElectronicKey::get_HWIdentityExists(VARIANT_BOOL* pVal)
{
    return copyValue(pVal, static_cast<VARIANT_BOOL>(value_.HWIdentityExists));
}
HRESULT ElectronicKey::get_HWIdentityMajorRevision(BYTE* pVal) { return copyValue(pVal, value_.HWIdentityMajorRevision); }
HRESULT ElectronicKey::get_HWIdentityMinorRevision(BYTE* pVal) { return copyValue(pVal, value_.HWIdentityMinorRevision); }

HRESULT ElectronicKey::put_VendorID(SHORT newVal)
{
    value_.VendorID = newVal;
    return S_OK;
}
HRESULT ElectronicKey::put_ProductType(SHORT newVal)
{
    value_.ProductType = newVal;
    return S_OK;
}
HRESULT ElectronicKey::put_ProductCode(SHORT newVal)
{
    value_.ProductCode = newVal;
    return S_OK;
}
HRESULT ElectronicKey::put_MajorRevision(BYTE newVal)
{
    value_.MajorRevision = newVal;
    return S_OK;
}
HRESULT ElectronicKey::put_MinorRevision(BYTE newVal)
{
    value_.MinorRevision = newVal;
    return S_OK;
}
HRESULT ElectronicKey::put_HWIdentityMajorRevision(BYTE newVal)
{
    value_.HWIdentityMajorRevision = newVal;
    // Stores 1, not VARIANT_TRUE (-1), so readers should test for non-zero. A client that wants
    // the flag at 0 has to write HWIdentityExists after both revisions.
    value_.HWIdentityExists = 1;
    return S_OK;
}
HRESULT ElectronicKey::put_HWIdentityMinorRevision(BYTE newVal)
{
    value_.HWIdentityMinorRevision = newVal;
    value_.HWIdentityExists = 1;
    return S_OK;
}
HRESULT ElectronicKey::put_HWIdentityExists(VARIANT_BOOL newVal)
{
    value_.HWIdentityExists = newVal;
    return S_OK;
}

bool readElectronicKey(IUnknown* key, ElectronicKeyValue& value)
{
    if (!key)
        return false;
    kv::com::ComPtr<IElectronicKey> k;
    kv::com::ComPtr<IElectronicKey2> k2;
    if (FAILED(key->QueryInterface(IElectronicKey::kIid, k.putVoid())) ||
        FAILED(key->QueryInterface(IElectronicKey2::kIid, k2.putVoid())))
        return false;
    // Filled as a local copy, so that value keeps its old contents on every failing path.
    ElectronicKeyValue v;
    VARIANT_BOOL exists = 0;
    // A braced list is evaluated from left to right, and all eight getters run even if an early
    // one fails; the results are judged afterwards.
    const HRESULT results[] = {
        k->get_VendorID(&v.VendorID),
        k->get_ProductType(&v.ProductType),
        k->get_ProductCode(&v.ProductCode),
        k->get_MajorRevision(&v.MajorRevision),
        k->get_MinorRevision(&v.MinorRevision),
        k2->get_HWIdentityExists(&exists),
        k2->get_HWIdentityMajorRevision(&v.HWIdentityMajorRevision),
        k2->get_HWIdentityMinorRevision(&v.HWIdentityMinorRevision),
    };
    for (HRESULT hr : results)
        if (FAILED(hr))
            return false;
    v.HWIdentityExists = exists;
    value = v;
    return true;
}

}  // namespace kv::control
