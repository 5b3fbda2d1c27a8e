// A small update control for the engine and job tests: an IDispatch over the control's
// DISPIDs with a device, its id and key, a driver interface and scripts behind it. It
// answers from a table (FakeSetup) and records every call it receives.
#pragma once

#include "app/UpdateEngine.h"

#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ErrorInfo.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kv::app::testing {

using kv::com::Bstr;
using kv::com::ComObject;
using kv::com::ComPtr;
using kv::com::DispatchImpl;
using kv::com::DispatchTable;
using kv::com::Entry;

// What one script tells about itself. A FakeScript keeps its own copy from the moment it is
// opened, so a later change in the table reaches only scripts opened after it.
struct FakeScriptAnswer {
    std::string newRevision;
    std::string dialogNewRevision;
    std::string catalogRevision = "B";
    DeviceValidateConstants compatibility = kvDeviceValidateSuccess;
    bool updatesFail = false;
};

// The answers and the call record shared by all the fakes. They hold a plain reference to it, so
// it must outlive each object made from it. Answers are mostly read at the time of the call, so a
// test can change them between two steps.
struct FakeSetup {
    // LoadDevice
    short loadDeviceResult = 1;
    // A failure code ends LoadDevice before a device is made, with loadDeviceError as its text. To
    // have the call succeed but refuse the device, set loadDeviceResult to 0 instead.
    HRESULT loadDeviceHr = S_OK;
    std::u16string loadDeviceError;
    // Read only when the control makes its device, which happens once; a change after that has no
    // effect.
    bool deviceIsDevice2 = true;
    ULONG eventMask = 0;
    // Identify
    short loadDeviceIdResult = 1;
    // Independent of the values below: clearing a bit here does not blank the matching entry in
    // the lists.
    ULONG validateStatus = kStatusIdentity | kStatusKey | kStatusRevision | kStatusMajorFault;
    // Served in two ways, through the electronic key and as the first entries of the device info
    // list, so both views agree.
    std::uint16_t vendor = 0x0001, productType = 0x000E, productCode = 0x0036;
    std::uint8_t major = 1, minor = 2, majorFault = 0;
    // Goes out as the first line of the more-info list, with the serial number as the second.
    std::string currentRevision = "1.1";
    std::string serialNumber = "SN0001";
    // Scripts by the path they are opened with; a path not listed fails to open.
    std::map<std::string, FakeScriptAnswer> scripts;
    std::u16string openError = u"Failed to open script file.";
    // RunMT
    HRESULT runHr = S_OK;
    // Called inside RunMT, on the caller's thread, so a test can play the events of a run here. It
    // may be left empty, and it is skipped when runHr is a failure.
    std::function<void(int handle)> onRun;

    // Guards the call list and the two strings copied by get_MoreInfoList. It is not recursive, so
    // code that holds it must not call record.
    mutable std::mutex lock;
    std::vector<std::string> calls;
    std::vector<LONG> advisedAnswers;  // what the advised callback answered

    void record(std::string call)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }
    // Returns a copy made under the lock, so the caller can walk through it while another thread
    // still records.
    std::vector<std::string> recorded() const
    {
        std::lock_guard guard(lock);
        return calls;
    }
};

// The device's electronic key, read-only: the getters take the numbers from the setup and the
// setters answer E_NOTIMPL.
class FakeKey : public ComObject<FakeKey, Entry<IElectronicKey2>, Entry<IElectronicKey, IElectronicKey2>,
                                 Entry<IDispatch, IElectronicKey2>>,
                public DispatchImpl<FakeKey, IElectronicKey2> {
public:
    explicit FakeKey(FakeSetup& s) : s_(s) {}
    static const DispatchTable& dispatchTable()
    {
        static const DispatchTable table;
        return table;
    }
    // The comma stores the value first and then returns S_OK. The cast keeps the bits, so a number
    // above 0x7FFF comes out negative: 0xFFFF reads as -1.
    HRESULT get_VendorID(SHORT* v) override { return *v = static_cast<SHORT>(s_.vendor), S_OK; }
    HRESULT put_VendorID(SHORT) override { return E_NOTIMPL; }
    HRESULT get_ProductType(SHORT* v) override { return *v = static_cast<SHORT>(s_.productType), S_OK; }
    HRESULT put_ProductType(SHORT) override { return E_NOTIMPL; }
    HRESULT get_ProductCode(SHORT* v) override { return *v = static_cast<SHORT>(s_.productCode), S_OK; }
    HRESULT put_ProductCode(SHORT) override { return E_NOTIMPL; }
    HRESULT get_MajorRevision(BYTE* v) override { return *v = s_.major, S_OK; }
    HRESULT put_MajorRevision(BYTE) override { return E_NOTIMPL; }
    HRESULT get_MinorRevision(BYTE* v) override { return *v = s_.minor, S_OK; }
    HRESULT put_MinorRevision(BYTE) override { return E_NOTIMPL; }
    // The key denies having a hardware identity, though the two revision getters still answer 1.
    HRESULT get_HWIdentityExists(VARIANT_BOOL* v) override { return *v = 0, S_OK; }
    HRESULT get_HWIdentityMajorRevision(BYTE* v) override { return *v = 1, S_OK; }
    HRESULT put_HWIdentityMajorRevision(BYTE) override { return E_NOTIMPL; }
    HRESULT get_HWIdentityMinorRevision(BYTE* v) override { return *v = 1, S_OK; }
    HRESULT put_HWIdentityMinorRevision(BYTE) override { return E_NOTIMPL; }
    HRESULT put_HWIdentityExists(VARIANT_BOOL) override { return E_NOTIMPL; }

private:
    FakeSetup& s_;
};

// Only the electronic key is answered; product name, serial number and instances return E_NOTIMPL.
class FakeDeviceId : public ComObject<FakeDeviceId, Entry<IDeviceId>, Entry<IDispatch, IDeviceId>>,
                     public DispatchImpl<FakeDeviceId, IDeviceId> {
public:
    explicit FakeDeviceId(FakeSetup& s) : s_(s) {}
    static const DispatchTable& dispatchTable()
    {
        static const DispatchTable table;
        return table;
    }
    HRESULT get_ProductName(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_ProductName(BSTR) override { return E_NOTIMPL; }
    // Each call makes a new key and hands its one reference to the caller, who must release it.
    // Two calls give different objects, so their pointers cannot be used to compare keys.
    HRESULT get_ElectronicKey(IDispatch** v) override
    {
        *v = kv::com::make<FakeKey>(s_).detach();
        return S_OK;
    }
    HRESULT put_ElectronicKey(IDispatch*) override { return E_NOTIMPL; }
    HRESULT get_SerialNumber(BSTR*) override { return E_NOTIMPL; }
    HRESULT put_SerialNumber(BSTR) override { return E_NOTIMPL; }
    HRESULT get_DeviceInstance(SHORT*) override { return E_NOTIMPL; }
    HRESULT put_DeviceInstance(SHORT) override { return E_NOTIMPL; }
    HRESULT get_FirstNVSInstance(LONG*) override { return E_NOTIMPL; }
    HRESULT put_FirstNVSInstance(LONG) override { return E_NOTIMPL; }

private:
    FakeSetup& s_;
};

// Exists for its event mask. The NVS operations are not implemented, because a run is played by
// FakeControl::RunMT and never reaches the driver.
class FakeDriver : public ComObject<FakeDriver, Entry<IDriverInterface2>>, public IDriverInterface2 {
public:
    explicit FakeDriver(FakeSetup& s) : s_(s) {}
    HRESULT get_DriverShortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_EventMask(ULONG* v) override { return *v = s_.eventMask, S_OK; }
    HRESULT get_NetworkLatency(LONG*) override { return E_NOTIMPL; }
    HRESULT put_NetworkLatency(LONG) override { return E_NOTIMPL; }
    HRESULT NVS_Address(LPOLESTR*, INT*, BYTE*, ULONG*) override { return E_NOTIMPL; }
    HRESULT NVS_Address2(LPOLESTR*, INT*, BYTE*, LPCOLESTR, ULONG*) override { return E_NOTIMPL; }
    HRESULT NVS_Identify(kv::control::DeviceHandle*, BYTE**, INT*, LPOLESTR*, INT*, ULONG*, ULONG*) override
    {
        return E_NOTIMPL;
    }
    HRESULT NVS_Program(LONG_PTR, LONG_PTR, ULONG, LPCOLESTR, ULONG*) override { return E_NOTIMPL; }
    HRESULT NVS_Update(kv::control::DeviceHandle*, USHORT, BYTE, BYTE, LPCOLESTR, ULONG, ULONG, USHORT, USHORT*,
                       ULONG*) override
    {
        return E_NOTIMPL;
    }
    HRESULT NVS_Update2(kv::control::DeviceHandle*, USHORT, BYTE, BYTE, LPCOLESTR, ULONG, ULONG, USHORT, USHORT, BYTE,
                        LPCOLESTR, USHORT*, ULONG*) override
    {
        return E_NOTIMPL;
    }
    HRESULT NVS_Transfer(kv::control::DeviceHandle*, USHORT, ULONG, const BYTE*, ULONG, ULONG*) override
    {
        return E_NOTIMPL;
    }
    HRESULT NVS_Reset(kv::control::DeviceHandle*, ULONG*) override { return E_NOTIMPL; }
    HRESULT NVS_Uninitialize(VARIANT_BOOL) override { return E_NOTIMPL; }

private:
    FakeSetup& s_;
};

// The loaded device. It keeps its route and the length of the path list itself and takes what it
// answers about its identity from the setup.
class FakeDevice : public ComObject<FakeDevice, Entry<IDevice2>, Entry<IDevice, IDevice2>, Entry<IDispatch, IDevice2>>,
                   public DispatchImpl<FakeDevice, IDevice2> {
public:
    explicit FakeDevice(FakeSetup& s) : s_(s) {}
    static const DispatchTable& dispatchTable()
    {
        static const DispatchTable table;
        return table;
    }
    HRESULT get_DriverShortName(BSTR*) override { return E_NOTIMPL; }
    // The caller gets its own copy of the string and must free it.
    HRESULT get_Route(BSTR* v) override { return *v = route_.copy(), S_OK; }
    HRESULT put_Route(BSTR v) override
    {
        route_ = Bstr(v);
        s_.record("Route " + route_.utf8());
        return S_OK;
    }
    HRESULT get_NetworkLatency(LONG*) override { return E_NOTIMPL; }
    // Recorded but not kept, and the getter is not implemented, so a test checks the value in the
    // call record.
    HRESULT put_NetworkLatency(LONG v) override
    {
        s_.record("NetworkLatency " + std::to_string(v));
        return S_OK;
    }
    HRESULT get_DeviceId(IDispatch** v) override
    {
        *v = kv::com::make<FakeDeviceId>(s_).detach();
        return S_OK;
    }
    HRESULT get_DriverInterface(IDriverInterface2** v) override
    {
        *v = kv::com::make<FakeDriver>(s_).detach();
        return S_OK;
    }
    HRESULT LoadRoute(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    // A refusal shows only in the result, since the call itself returns S_OK. The default of 1 is
    // nonzero but differs from VARIANT_TRUE, which is -1, so a caller has to test for nonzero. The
    // route passed here is recorded and does not replace the one set by put_Route.
    HRESULT LoadDeviceId(BSTR route, VARIANT_BOOL* result) override
    {
        s_.record("LoadDeviceId " + Bstr(route).utf8());
        *result = s_.loadDeviceIdResult;
        return S_OK;
    }
    HRESULT get_ValidateStatusReg(ULONG* v) override { return *v = s_.validateStatus, S_OK; }
    // The caller provides at least two buffers of kInfoEntryBytes each. At most kInfoEntryBytes -
    // 1 characters are copied and the last byte is not touched, so the buffers should come in
    // zeroed for a text that long.
    HRESULT get_MoreInfoList(char** lines) override
    {
        std::lock_guard guard(s_.lock);
        std::strncpy(lines[0], s_.currentRevision.c_str(), kInfoEntryBytes - 1);
        std::strncpy(lines[1], s_.serialNumber.c_str(), kInfoEntryBytes - 1);
        return S_OK;
    }
    HRESULT get_MoreInfoListLen(INT* v) override { return *v = 2, S_OK; }
    // Entries 0 to 2 take two bytes each in the byte order of the machine, so 0x0036 becomes 36 00
    // on a little-endian one. The revisions and the fault take one byte. The other entries keep
    // what the caller had in them, although the reported length is 159.
    HRESULT get_DeviceInfoList(BYTE** entries) override
    {
        std::memcpy(entries[0], &s_.vendor, 2);
        std::memcpy(entries[1], &s_.productType, 2);
        std::memcpy(entries[2], &s_.productCode, 2);
        entries[3][0] = s_.major;
        entries[4][0] = s_.minor;
        entries[kMajorFaultEntry][0] = s_.majorFault;
        return S_OK;
    }
    HRESULT get_DeviceInfoListLen(INT* v) override { return *v = 159, S_OK; }
    HRESULT get_ShowManualPaths(BYTE* v) override { return *v = 0, S_OK; }
    // Must be set before put_AddressPath, whose pointer carries no length. With a length of 2 the
    // paths "a" and "b" are recorded as "AddressPath a b"; with 0 no path is read.
    HRESULT put_AddressPathListLength(INT v) override
    {
        s_.record("AddressPathListLength " + std::to_string(v));
        pathCount_ = v;
        return S_OK;
    }
    HRESULT put_AddressPath(char* const* paths) override
    {
        std::string text = "AddressPath";
        for (int i = 0; i < pathCount_; ++i)
            text += std::string(" ") + paths[i];
        s_.record(text);
        return S_OK;
    }

private:
    FakeSetup& s_;
    Bstr route_;
    int pathCount_ = 0;
};

// A device object that is no IDevice2 (an older control).
class FakeOldDevice : public ComObject<FakeOldDevice, Entry<IDispatch>>, public DispatchImpl<FakeOldDevice> {
public:
    // IDispatch is the only interface in this class's entry list, so a query for IDevice2 finds
    // nothing. LoadDevice makes this object when deviceIsDevice2 is false.
    static const DispatchTable& dispatchTable()
    {
        static const DispatchTable table;
        return table;
    }
};

// One opened script. It answers from its path and from its copy of the table entry, and uses the
// setup only to record Validate.
class FakeScript : public ComObject<FakeScript, Entry<INVSScript2>, Entry<INVSScript, INVSScript2>,
                                    Entry<IDispatch, INVSScript2>>,
                   public DispatchImpl<FakeScript, INVSScript2> {
public:
    FakeScript(FakeSetup& s, std::string path, FakeScriptAnswer answer) : s_(s), path_(std::move(path)), a_(answer)
    {
    }
    static const DispatchTable& dispatchTable()
    {
        static const DispatchTable table;
        return table;
    }
    HRESULT get_ScriptFilePathName(BSTR* v) override { return text(v, path_); }
    // The folder keeps its final slash: "/cat/a.nvs" splits into "/cat/" and "a.nvs". Without a
    // slash, npos + 1 wraps to 0, so the folder is empty and the name is the whole path.
    HRESULT get_ScriptFilePath(BSTR* v) override { return text(v, path_.substr(0, path_.find_last_of('/') + 1)); }
    HRESULT get_ScriptFileName(BSTR* v) override { return text(v, path_.substr(path_.find_last_of('/') + 1)); }
    HRESULT get_Description(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_DriverShortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_NewRevision(BSTR* v) override { return text(v, a_.newRevision); }
    HRESULT get_ConnectionType(INT*) override { return E_NOTIMPL; }
    HRESULT get_Identities(IDispatch**) override { return E_NOTIMPL; }
    // The script serves as its own collection of updates, so it adds a reference for the caller.
    // On failure the output pointer is left as it was.
    HRESULT get_Updates(IDispatch** v) override
    {
        if (a_.updatesFail)
            return E_FAIL;
        *v = this;
        AddRef();
        return S_OK;
    }
    HRESULT get_TotalDataFileSize(LONG*) override { return E_NOTIMPL; }
    // The answer comes from the table whatever the key holds; the record only tells whether a key
    // was passed.
    HRESULT Validate(IDispatch* key, DeviceValidateConstants* result) override
    {
        s_.record(std::string("Validate ") + (key ? "key" : "none"));
        *result = a_.compatibility;
        return S_OK;
    }
    HRESULT get_DialogNewRevision(BSTR* v) override { return text(v, a_.dialogNewRevision); }
    HRESULT get_CatalogRevision(BSTR* v) override { return text(v, a_.catalogRevision); }

private:
    // Detach passes ownership of the string to the caller, as a COM string result requires.
    static HRESULT text(BSTR* v, const std::string& s)
    {
        *v = Bstr::fromUtf8(s).detach();
        return S_OK;
    }
    FakeSetup& s_;
    std::string path_;
    FakeScriptAnswer a_;
};

// The control itself, reached only through IDispatch, so calls arrive by DISPID and go through the
// table below. The usual order is LoadDevice, get_Device, OpenNVSScript and then RunMT.
class FakeControl : public ComObject<FakeControl, Entry<IDispatch>>, public DispatchImpl<FakeControl> {
public:
    explicit FakeControl(FakeSetup& s) : s_(s) {}
    static const DispatchTable& dispatchTable()
    {
        // LoadDevice states its types because VARIANT_BOOL is a plain short in C++, and the
        // signature alone cannot tell a boolean from an integer.
        static const DispatchTable table{
            propGet<&FakeControl::get_Device>(kDispidDevice, u"Device"),
            method<&FakeControl::LoadDevice>(kDispidLoadDevice, u"LoadDevice").types({VT_BSTR, VT_BOOL}),
            method<&FakeControl::OpenNVSScript>(kDispidOpenNVSScript, u"OpenNVSScript"),
            method<&FakeControl::MessageBoxAdvise>(kDispidMessageBoxAdvise, u"MessageBoxAdvise"),
            method<&FakeControl::RunMT>(kDispidRunMT, u"RunMT"),
        };
        return table;
    }
    // Fails until a LoadDevice call has made the device.
    HRESULT get_Device(IDispatch** v)
    {
        if (!device_)
            return E_FAIL;
        return device_.copyTo(v);
    }
    // The device is made on the first call that does not fail and is used again afterwards, so it
    // keeps its route over later loads. It exists even when the result says 0.
    HRESULT LoadDevice(BSTR name, VARIANT_BOOL* result)
    {
        s_.record("LoadDevice " + Bstr(name).utf8());
        if (FAILED(s_.loadDeviceHr))
            return kv::com::reportError(u"Kelvane.KelvaneCtrlMT.1", IID_IDispatch, s_.loadDeviceError, s_.loadDeviceHr);
        if (!device_) {
            if (s_.deviceIsDevice2)
                device_ = kv::com::make<FakeDevice>(s_);
            else
                device_ = kv::com::make<FakeOldDevice>();
        }
        *result = s_.loadDeviceResult;
        return S_OK;
    }
    // The path must equal a key of the table exactly. Each successful call makes a new script
    // object; a path not in the table gives the control's open error with the text from the setup,
    // and no script is written.
    HRESULT OpenNVSScript(BSTR path, IDispatch** script)
    {
        const std::string name = Bstr(path).utf8();
        s_.record("OpenNVSScript " + name);
        const auto found = s_.scripts.find(name);
        if (found == s_.scripts.end())
            return kv::com::reportError(u"Kelvane.KelvaneCtrlMT.1", IID_IDispatch, s_.openError,
                                        controlError(kvNVSScriptOpenFailed));
        *script = kv::com::make<FakeScript>(s_, name, found->second).detach();
        return S_OK;
    }
    // The callback is kept only if it answers to IMessageBox; askBox then puts its questions to
    // it.
    HRESULT MessageBoxAdvise(IUnknown* callback)
    {
        s_.record(callback ? "MessageBoxAdvise" : "MessageBoxAdvise none");
        ComPtr<IMessageBox> box;
        if (callback && SUCCEEDED(callback->QueryInterface(kv::com::iidOf<IMessageBox>(), box.putVoid())))
            box_ = box;
        return S_OK;
    }
    // Runs to its end before it returns: the call is recorded first, then runHr can refuse it,
    // then onRun plays the run. A null script is recorded as " none" after the handle, for example
    // "RunMT 3 none".
    HRESULT RunMT(IDispatch* script, INT handle)
    {
        s_.record("RunMT " + std::to_string(handle) + (script ? "" : " none"));
        if (FAILED(s_.runHr))
            return s_.runHr;
        if (s_.onRun)
            s_.onRun(handle);
        return S_OK;
    }

    // A box of the control, answered by the advised callback.
    LONG askBox(const std::u16string& prompt, LONG style)
    {
        // Stays 0 when no callback was advised, or when the callback writes no answer.
        LONG answer = 0;
        Bstr text(prompt), title(u"Kelvane");
        if (box_)
            box_->MsgBox(text.get(), style, title.get(), nullptr, 0x30000 + 1, &answer);
        return answer;
    }

private:
    FakeSetup& s_;
    ComPtr<IDispatch> device_;
    ComPtr<IMessageBox> box_;
};

}  // namespace kv::app::testing
