/*
 * Takes one target device through its steps: LoadDriver creates the identity and driver objects
 * and clears what was known, LoadRoute asks the driver for address paths and keeps the first as
 * the route, and LoadDeviceId identifies the device over the route it is given. What identify
 * finds goes into the DeviceId and its electronic key, while the raw lines and slots are kept for
 * the list getters. The address path length steers both later steps: it decides what LoadRoute
 * sends and which line holds the product name. Both need a driver object, so LoadDriver has to
 * come first.
 */
#include "update_control/Device.h"

#include "update_control/ControlMessages.h"
#include "update_control/ElectronicKey.h"
#include "update_control/LocalizedApp.h"
#include "update_control/TextParams.h"

#include <cstring>
#include <new>

namespace kv::control {

namespace {

// Texts the identify and route services hand over: a line of dashes for "nothing yet".
Device::Line dashLine()
{
    Device::Line line{};
    std::fill_n(line.begin(), NVS_MORE_INFO_LINE_SIZE - 1, u'-');
    return line;
}

std::u16string lineText(const char16_t* line, std::size_t size)
{
    std::size_t n = 0;
    // Stops at size, so a buffer without a terminator is not read past its end.
    while (n < size && line[n] != 0)
        ++n;
    return {line, n};
}

// The rest of a more-info line after a prefix that is skipped by its length only.
std::u16string afterPrefix(const std::u16string& line, std::size_t prefix)
{
    // With prefix 16, a line of 20 units yields its last 4 and one of 16 or fewer an empty text;
    // substr would throw on a line shorter than the prefix.
    return line.size() > prefix ? line.substr(prefix) : std::u16string();
}

// Wide buffers of `count` texts of `size` units, and their pointer array.
struct WideBuffers {
    // The pointers aim into units, so this object must not be copied: the copy's pointers would
    // still address the first one's memory.
    WideBuffers(std::size_t count, std::size_t size) : units(count * size), pointers(count)
    {
        for (std::size_t i = 0; i < count; ++i)
            pointers[i] = units.data() + i * size;
    }
    std::vector<char16_t> units;
    std::vector<char16_t*> pointers;
};

}  // namespace

Device::Device(const CLSID& controlClsid, bool multiThreadedBuild)
    : controlClsid_(controlClsid),
      multiThreadedBuild_(multiThreadedBuild),
      moreInfo_(NVS_MORE_INFO_LINES, dashLine()),
      deviceInfo_(NVS_DEVICE_INFO_SLOTS, Slot{}),
      addressPaths_(NVS_ADDRESS_PATHS, Path{})
{
}

const kv::com::DispatchTable& Device::dispatchTable()
{
    // get_MoreInfoList, get_DeviceInfoList and put_AddressPath work on raw pointer arrays and are
    // not listed; ids 9, 11 and 15 are not used here. The get and put of one property share an id.
    static const kv::com::DispatchTable table{
        propGet<&Device::get_DriverShortName>(1, u"DriverShortName"),
        propGet<&Device::get_Route>(2, u"Route"),
        propPut<&Device::put_Route>(2, u"Route"),
        propGet<&Device::get_NetworkLatency>(3, u"NetworkLatency"),
        propPut<&Device::put_NetworkLatency>(3, u"NetworkLatency"),
        propGet<&Device::get_DeviceId>(4, u"DeviceId"),
        propGet<&Device::get_DriverInterface>(5, u"DriverInterface"),
        method<&Device::LoadRoute>(6, u"LoadRoute").types({VT_BSTR, VT_BOOL}),
        method<&Device::LoadDeviceId>(7, u"LoadDeviceId").types({VT_BSTR, VT_BOOL}),
        propGet<&Device::get_ValidateStatusReg>(8, u"ValidateStatusReg"),
        propGet<&Device::get_MoreInfoListLen>(10, u"MoreInfoListLen"),
        propGet<&Device::get_DeviceInfoListLen>(12, u"DeviceInfoListLen"),
        propGet<&Device::get_ShowManualPaths>(13, u"ShowManualPaths"),
        propPut<&Device::put_AddressPathListLength>(14, u"AddressPathListLength"),
        propPut<&Device::put_DisableSubminor>(16, u"DisableSubminor"),
    };
    return table;
}

HRESULT Device::LoadDriver(const std::string& shortName, void* parentWindow, NVS_MESSAGEBOX_PROC messageBox,
                           std::intptr_t messageBoxContext, NVS_EVENTLOG_PROC eventLog,
                           std::intptr_t eventLogContext, VARIANT_BOOL* Result)
{
    try {
        // Made on the first call and kept for later ones. deviceId_ is assigned after its key is
        // in place, so an allocation failure on the way leaves it null and the next call starts
        // over.
        if (!deviceId_) {
            auto id = kv::com::make<DeviceId>();
            auto key = kv::com::make<ElectronicKey>();
            id->put_ElectronicKey(key.get());
            deviceId_ = id;
        }
        if (!driver_)
            driver_ = kv::com::make<DriverInterface>(controlClsid_, multiThreadedBuild_);
    } catch (const std::bad_alloc&) {
        std::u16string text = formatControlMessage(kvDeviceCreateFailed, {static_cast<DWORD>(E_OUTOFMEMORY)});
        return kv::com::reportError(controlClsid_, IDispatch::kIid, text, controlError(kvDeviceCreateFailed),
                                    LocalizedApp::instance().helpFilePath(), kvDeviceCreateFailed);
    }

    // Reset before the load, so that a failed load does not leave the earlier device's identity
    // behind.
    route_.clear();
    deviceId_->put_ProductName(nullptr);
    deviceId_->put_SerialNumber(nullptr);
    deviceId_->put_DeviceInstance(0);
    deviceId_->put_FirstNVSInstance(0);
    if (IElectronicKey* key = deviceId_->key()) {
        key->put_VendorID(0);
        key->put_ProductType(0);
        key->put_ProductCode(0);
        key->put_MajorRevision(0);
        key->put_MinorRevision(0);
    }
    return driver_->LoadDriverLibrary(shortName, parentWindow, messageBox, messageBoxContext, eventLog,
                                      eventLogContext, Result);
}

HRESULT Device::get_DriverShortName(BSTR* pVal)
{
    if (!driver_)
        return copyText(u"", pVal);
    return driver_->get_DriverShortName(pVal);
}

HRESULT Device::get_Route(BSTR* pVal) { return copyText(route_, pVal); }

void Device::changeRoute(const std::u16string& route)
{
    // Compared before route_ is overwritten; setting the same route again keeps the device
    // instance.
    if (route != route_ && deviceId_)
        deviceId_->put_DeviceInstance(0);
    route_ = route;
}

HRESULT Device::put_Route(BSTR newVal)
{
    std::u16string route;
    storeText(route, newVal);
    changeRoute(route);
    return S_OK;
}

HRESULT Device::get_NetworkLatency(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    if (!driver_)
        return E_UNEXPECTED;
    return driver_->get_NetworkLatency(pVal);
}

HRESULT Device::put_NetworkLatency(LONG newVal)
{
    if (!driver_)
        return E_UNEXPECTED;
    return driver_->put_NetworkLatency(newVal);
}

HRESULT Device::get_DeviceId(IDispatch** pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    // The caller receives a reference of its own and must release it; before the first LoadDriver
    // the answer is E_NOINTERFACE with a null pointer.
    return deviceId_ ? deviceId_.queryInterface(IID_IDispatch, reinterpret_cast<void**>(pVal)) : E_NOINTERFACE;
}

HRESULT Device::get_DriverInterface(IDriverInterface2** pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = nullptr;
    return driver_ ? driver_.queryInterface(IDriverInterface2::kIid, reinterpret_cast<void**>(pVal))
                   : E_NOINTERFACE;
}

HRESULT Device::LoadRoute(BSTR CatalogName, VARIANT_BOOL* Result)
{
    if (Result == nullptr)
        return E_POINTER;
    *Result = 0;
    if (!driver_)
        return E_NOTIMPL;
    WideBuffers paths(NVS_ADDRESS_PATHS, NVS_ADDRESS_PATH_SIZE);
    for (std::size_t i = 0; i < NVS_ADDRESS_PATHS; ++i) {
        // A negative length, which is also the initial value, sends paths of dashes; zero or more
        // sends the stored paths, blank beyond those put_AddressPath filled.
        if (addressPathListLength_ < 0)
            std::fill_n(paths.pointers[i], NVS_ADDRESS_PATH_SIZE - 1, u'-');
        else
            std::copy(addressPaths_[i].begin(), addressPaths_[i].end(), paths.pointers[i]);
    }
    INT length = NVS_ADDRESS_PATHS;
    BYTE manual = showManualPaths_;
    ULONG result = kvNVS_ERR_FAILURE;
    HRESULT hr = driver_->NVS_Address2(paths.pointers.data(), &length, &manual, CatalogName, &result);
    // E_NOTIMPL means the driver has no second address service, so the older one, which takes no
    // catalog, is tried. bind looks for the older entry in just that case.
    if (hr == E_NOTIMPL)
        hr = driver_->NVS_Address(paths.pointers.data(), &length, &manual, &result);
    if (SUCCEEDED(hr) && result == kvNVS_SUCCESS) {
        showManualPaths_ = manual;
        changeRoute(lineText(paths.pointers[0], NVS_ADDRESS_PATH_SIZE));
        *Result = 1;
    }
    return hr;
}

HRESULT Device::LoadDeviceId(BSTR Route, VARIANT_BOOL* Result)
{
    if (Result == nullptr)
        return E_POINTER;
    *Result = 0;
    if (!driver_ || !deviceId_)
        return E_UNEXPECTED;
    // Slots the driver does not write stay zero: nothing of an earlier identify shows through.
    std::vector<Slot> slots(NVS_DEVICE_INFO_SLOTS, Slot{});
    std::vector<BYTE*> slotPointers(NVS_DEVICE_INFO_SLOTS);
    for (std::size_t i = 0; i < slots.size(); ++i)
        slotPointers[i] = slots[i].data();
    std::vector<Line> lines(NVS_MORE_INFO_LINES, dashLine());
    std::vector<char16_t*> linePointers(NVS_MORE_INFO_LINES);
    for (std::size_t i = 0; i < lines.size(); ++i)
        linePointers[i] = lines[i].data();
    INT deviceCount = NVS_DEVICE_INFO_SLOTS;
    INT moreCount = NVS_MORE_INFO_LINES;

    // Stored directly rather than through changeRoute, so the instance read next survives a
    // different Route and goes to the driver in pad8.
    storeText(route_, Route);
    SHORT instance = 0;
    deviceId_->get_DeviceInstance(&instance);
    DeviceHandle handle;
    handle.hType = kvConnectionTypeUnconnected;
    // Borrowed from route_, which must not change until NVS_Identify returns.
    handle.route = route_.c_str();
    handle.pad8 = static_cast<USHORT>(instance);
    handle.pad10 = static_cast<ULONG>(disableSubminor_);

    // Starts as a failure because NVS_Identify returns S_OK without writing it when no identify
    // entry is bound.
    ULONG result = kvNVS_ERR_FAILURE;
    HRESULT hr = driver_->NVS_Identify(&handle, slotPointers.data(), &deviceCount, linePointers.data(),
                                       &moreCount, &validateStatusReg_, &result);
    if (SUCCEEDED(hr) && result == kvNVS_SUCCESS) {
        auto line = [&](int n) { return lineText(lines[n].data(), NVS_MORE_INFO_LINE_SIZE); };
        std::u16string name = addressPathListLength_ == 0   ? afterPrefix(line(3), 16)
                              : addressPathListLength_ == 1 ? afterPrefix(line(4), 11)
                                                            : afterPrefix(line(9), 14);
        if (addressPathListLength_ == 1)
            addressPathListLength_ = -1;
        kv::com::Bstr productName(name.c_str());
        kv::com::Bstr serial(line(NVS_MORE_INFO_SERIAL_NUMBER).c_str());
        deviceId_->put_ProductName(productName.get());
        deviceId_->put_SerialNumber(serial.get());
        moreInfoListLen_ = moreCount;
        deviceInfoListLen_ = deviceCount;
        // Name and serial number are taken from any successful identify; the instances, the key
        // and *Result need this status bit as well. A device that answers without it gives a
        // success code with *Result still 0, so callers have to look at both.
        if (validateStatusReg_ & NVS_STATUS_IDENTITY_READ) {
            deviceId_->put_DeviceInstance(static_cast<SHORT>(handle.pad8));
            deviceId_->put_FirstNVSInstance(handle.pad9);
            auto u16 = [&](int slot) {
                // Low byte first: 0x34, 0x12 give 0x1234. Values above 0x7FFF turn negative in the
                // SHORT, 0xFFFF becoming -1.
                return static_cast<SHORT>(slots[slot][0] | (slots[slot][1] << 8));
            };
            if (IElectronicKey* key = deviceId_->key()) {
                key->put_VendorID(u16(NVS_SLOT_VENDOR_ID));
                key->put_ProductType(u16(NVS_SLOT_PRODUCT_TYPE));
                key->put_ProductCode(u16(NVS_SLOT_PRODUCT_CODE));
                key->put_MajorRevision(slots[NVS_SLOT_MAJOR_REVISION][0]);
                key->put_MinorRevision(slots[NVS_SLOT_MINOR_REVISION][0]);
                kv::com::ComPtr<IElectronicKey2> key2;
                if (SUCCEEDED(key->QueryInterface(IElectronicKey2::kIid, key2.putVoid()))) {
                    if (validateStatusReg_ & NVS_STATUS_HW_REVISION_VALID) {
                        key2->put_HWIdentityMajorRevision(slots[NVS_SLOT_HW_MAJOR_REVISION][0]);
                        key2->put_HWIdentityMinorRevision(slots[NVS_SLOT_HW_MINOR_REVISION][0]);
                    } else {
                        // With the bit clear the key is given revision 1.1 and marked as having no
                        // hardware identity, so values from an earlier identify do not remain.
                        key2->put_HWIdentityMajorRevision(1);
                        key2->put_HWIdentityMinorRevision(1);
                        key2->put_HWIdentityExists(0);
                    }
                }
            }
            *Result = 1;
        }
    }
    // Replaced after a failed identify too: the lines are then dashes and the slots hold what the
    // driver wrote over the zeros, while the two list lengths keep their earlier values.
    moreInfo_ = lines;
    deviceInfo_ = slots;
    return hr;
}

HRESULT Device::get_ValidateStatusReg(ULONG* pVal) { return copyValue(pVal, validateStatusReg_); }

HRESULT Device::get_MoreInfoList(char** pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    // The caller supplies NVS_MORE_INFO_LINES buffers of NVS_MORE_INFO_LINE_SIZE bytes; the full
    // list is written whatever length get_MoreInfoListLen reports.
    for (std::size_t i = 0; i < moreInfo_.size(); ++i)
        narrowInto(pVal[i], NVS_MORE_INFO_LINE_SIZE, lineText(moreInfo_[i].data(), NVS_MORE_INFO_LINE_SIZE));
    return S_OK;
}

HRESULT Device::get_MoreInfoListLen(INT* pVal) { return copyValue(pVal, moreInfoListLen_); }

HRESULT Device::get_DeviceInfoList(BYTE** pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    // Needs NVS_DEVICE_INFO_SLOTS buffers of a slot's size; slots past the reported length are
    // copied too.
    for (std::size_t i = 0; i < deviceInfo_.size(); ++i)
        std::memcpy(pVal[i], deviceInfo_[i].data(), NVS_DEVICE_INFO_SLOT_SIZE);
    return S_OK;
}

HRESULT Device::get_DeviceInfoListLen(INT* pVal) { return copyValue(pVal, deviceInfoListLen_); }

HRESULT Device::get_ShowManualPaths(BYTE* pVal) { return copyValue(pVal, showManualPaths_); }

HRESULT Device::put_AddressPathListLength(INT newVal)
{
    addressPathListLength_ = newVal;
    return S_OK;
}

HRESULT Device::put_AddressPath(char* const* newVal)
{
    // Cleared first, so that a shorter list or null texts do not leave older paths behind.
    for (Path& path : addressPaths_)
        path.fill(0);
    // The length has to be put before the paths. The initial -1 clamps to 0, so then the call
    // reads no text and just clears the paths.
    int count = std::clamp<int>(addressPathListLength_, 0, NVS_ADDRESS_PATHS);
    if (newVal == nullptr)
        return count == 0 ? S_OK : E_POINTER;
    // The caller's texts are read within a path's width in UTF-8 (four bytes a character).
    for (int i = 0; i < count; ++i)
        if (newVal[i] != nullptr)
            widenInto(addressPaths_[i].data(), NVS_ADDRESS_PATH_SIZE, newVal[i], 4 * NVS_ADDRESS_PATH_SIZE);
    return S_OK;
}

HRESULT Device::put_DisableSubminor(LONG newVal)
{
    disableSubminor_ = newVal;
    return S_OK;
}

}  // namespace kv::control
