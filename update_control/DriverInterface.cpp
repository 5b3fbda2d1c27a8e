/*
 * Loads a protocol driver library by name and forwards the NVS services to it, turning wide texts
 * into UTF-8 and back. LoadDriverLibrary finds the path, loads the file, lets bind fill the table
 * of entries and calls initialize; the service methods then use whichever of two entry sets is
 * bound, the plain one or the _MT one, which mostly takes instance_ as well. Entry pointers are
 * valid only while the library is loaded, so unloading and clearing entries_ go together. The
 * HRESULT tells whether a call could be made, while the driver's own code comes back through
 * pdwResult.
 */
#include "update_control/DriverInterface.h"

#include "update_control/ControlMessages.h"
#include "update_control/LocalizedApp.h"
#include "update_control/TextParams.h"

#include "platform/com/Guid.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::control {

namespace {

// A longer registered value is ignored, and libraryPath falls back to this module's folder.
constexpr std::size_t kMaxRegistryPath = 260;

// A wide text of the caller, read within `limit` units.
std::u16string_view wide(const char16_t* s, std::size_t limit)
{
    if (s == nullptr)
        return {};
    std::size_t n = 0;
    while (n < limit && s[n] != 0)
        ++n;
    return {s, n};
}

std::string narrow(const char16_t* s)
{
    // Null and empty become the same text here; methods that pass an optional path on keep a
    // separate null pointer for it.
    return s == nullptr ? std::string() : kv::text::utf16ToUtf8(s);
}

// Host buffers of `count` texts of `size` bytes, and their pointer array.
struct TextBuffers {
    TextBuffers(std::size_t count, std::size_t size) : bytes(count * size), pointers(count)
    {
        for (std::size_t i = 0; i < count; ++i)
            pointers[i] = bytes.data() + i * size;
    }
    std::vector<char> bytes;
    std::vector<char*> pointers;
};

HRESULT bstrOut(BSTR* out, std::string_view text)
{
    if (out == nullptr)
        return E_POINTER;
    *out = SysAllocString(kv::text::utf8ToUtf16(text).c_str());
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

DriverInterface::DriverInterface(const CLSID& controlClsid, bool multiThreadedBuild)
    : controlClsid_(controlClsid), multiThreadedBuild_(multiThreadedBuild)
{
}

// Passes false, so teardown reports nothing to the host's event callback.
DriverInterface::~DriverInterface() { NVS_Uninitialize(VARIANT_FALSE); }

HRESULT DriverInterface::GetDriverPathName(BSTR* pVal) { return bstrOut(pVal, path_); }

HRESULT DriverInterface::GetDriverDirectory(BSTR* pVal)
{
    return bstrOut(pVal, kv::fs::folderPart(path_));
}

HRESULT DriverInterface::GetDriverFileName(BSTR* pVal)
{
    return bstrOut(pVal, kv::fs::fileNamePart(path_));
}

std::string DriverInterface::libraryPath(const std::string& shortName) const
{
    std::string directory;
    kv::registry::Key key;
    std::string value;
    std::string sub = "CLSID\\" + kv::com::toRegistryForm(controlClsid_) +
                      "\\InprocServer32";
    if (kv::registry::Key::open(kv::registry::Hive::ClassesRoot, sub, key) == 0 &&
        key.getString("", value) == 0 && value.size() <= kMaxRegistryPath) {
        const std::size_t sep = kv::fs::lastSeparator(value);
        if (sep != std::string::npos)
            directory = value.substr(0, sep + 1);
    }
    // Never the system's library search: without a registered folder, the control's own.
    if (directory.empty()) {
        // The address of a function identifies the module that contains it; bstrOut serves merely
        // as one that lives here.
        if (auto folder = kv::dynlib::moduleFolderOf(reinterpret_cast<const void*>(&bstrOut)))
            directory = folder->string() + "/";
    }
    // In the multithreaded build TK_ZMT1 becomes MT_TK_ZMT1.DLL, and that prefix makes
    // LoadDriverLibrary choose the _MT entries; ABC stays ABC.DLL with the plain ones.
    std::string prefix = multiThreadedBuild_ && shortName.compare(0, 6, "TK_ZMT") == 0 ? "MT_" : "";
    return directory + prefix + shortName + ".DLL";
}

// Fills entries_ and returns the service name to report as missing, or an empty text on success.
// After a failure the table is partly filled, and the caller clears it.
std::string DriverInterface::bind(bool instanceSet)
{
    // The function type is taken from the slot itself, so the declaration in Entries must match
    // the driver's signature; a lookup by name cannot check it.
    auto get = [this](auto& slot, const char* name) {
        slot = library_.symbol<std::remove_reference_t<decltype(slot)>>(name);
        return slot != nullptr;
    };
    Entries& e = entries_;
    if (instanceSet) {
        struct Row {
            bool ok;
            const char* service;
        };
        // The initialisers run in order, so the lookups of all rows are done before the loop tests
        // them, and the first missing row is the one returned.
        const Row rows[] = {
            {get(e.Initialize3_MT, "NVS_Initialize3_MT"), "NVS_Initialize3_MT"},
            {get(e.Identify_MT, "NVS_Identify_MT"), "NVS_Identify_MT"},
            {get(e.Program_MT, "NVS_Program_MT"), "NVS_Program_MT"},
            {get(e.Connect_MT, "NVS_Connect_MT"), "NVS_Connect_MT"},
            {get(e.Update_MT, "NVS_Update_MT"), "NVS_Update_MT"},
            {get(e.Transfer_MT, "NVS_Transfer_MT"), "NVS_Transfer_MT"},
            {get(e.Reset_MT, "NVS_Reset_MT"), "NVS_Reset_MT"},
            {get(e.Disconnect_MT, "NVS_Disconnect_MT"), "NVS_Disconnect_MT"},
            {get(e.Uninitialize_MT, "NVS_Uninitialize_MT"), "NVS_Uninitialize_MT"},
            {get(e.Address2_MT, "NVS_Address2_MT"), "NVS_Address_MT"},
        };
        for (const Row& row : rows)
            if (!row.ok)
                return row.service;
        get(e.Update2_MT, "NVS_Update2_MT");
        return {};
    }
    // The first missing entry, in binding order, stops the binding.
    if (!get(e.Initialize2, "NVS_Initialize2") && !get(e.Initialize, "NVS_Initialize"))
        return "NVS_Initialize";
    if (!get(e.Identify, "NVS_Identify"))
        return "NVS_Identify";
    if (!get(e.Validate, "NVS_Validate"))
        return "NVS_Validate";
    if (!get(e.Program, "NVS_Program"))
        return "NVS_Program";
    if (!get(e.Connect, "NVS_Connect"))
        return "NVS_Connect";
    if (!get(e.Update, "NVS_Update"))
        return "NVS_Update";
    if (!get(e.Transfer, "NVS_Transfer"))
        return "NVS_Transfer";
    if (!get(e.Reset, "NVS_Reset"))
        return "NVS_Reset";
    if (!get(e.Disconnect, "NVS_Disconnect"))
        return "NVS_Disconnect";
    if (!get(e.Uninitialize, "NVS_Uninitialize"))
        return "NVS_Uninitialize";
    // The older Address is looked up only when Address2 is missing, so at most one of the two is
    // set; Initialize2 and Initialize are handled the same way. NVS_Address therefore answers
    // E_NOTIMPL on a driver that has Address2.
    if (!get(e.Address2, "NVS_Address2") && !get(e.Address, "NVS_Address"))
        return "NVS_Address";
    get(e.Update2, "NVS_Update2");
    return {};
}

// Calls the first bound entry of three; the last, Initialize, takes no latency. The driver
// receives the host's callbacks and the address of eventMask_, so the members that
// LoadDriverLibrary sets have to be in place first.
DWORD DriverInterface::initialize(LONG latencySeconds)
{
    uint32_t reserved = 0;
    const int32_t latencyMs = static_cast<int32_t>(static_cast<int64_t>(latencySeconds) * 1000);
    if (entries_.Initialize3_MT)
        return entries_.Initialize3_MT(messageBox_, messageBoxContext_, eventLog_, eventLogContext_,
                                       &eventMask_, 0, &reserved, parentWindow_, latencyMs,
                                       kv::text::userDefaultLcid(), &instance_);
    if (entries_.Initialize2)
        return entries_.Initialize2(messageBox_, messageBoxContext_, eventLog_, eventLogContext_,
                                    &eventMask_, 0, &reserved, parentWindow_, latencyMs);
    return entries_.Initialize(messageBox_, messageBoxContext_, eventLog_, eventLogContext_,
                               &eventMask_, 0, &reserved, parentWindow_);
}

void DriverInterface::LogEvent(DWORD code, DWORD status, const std::string& text)
{
    // A bit set in the mask suppresses its events: with mask 0x4, code 0x4 is dropped and code 0x1
    // goes out.
    if ((code & eventMask_) == 0 && eventLog_ != nullptr)
        eventLog_(eventLogContext_, code, status, text.c_str());
}

HRESULT DriverInterface::loadFailed(HRESULT hr, const std::u16string& message)
{
    // The detailed message goes to the event log, while the error object gets message 225 with the
    // path, so path_ must still be set when this is called.
    LogEvent(kvEventLoadDriver, kvEventStatusFailure, kv::text::utf16ToUtf8(message));
    std::u16string description = formatControlMessage(225, {path_});
    return kv::com::reportError(controlClsid_, IDriverInterface2::kIid, description, hr,
                                LocalizedApp::instance().helpFilePath(), 225);
}

HRESULT DriverInterface::LoadDriverLibrary(const std::string& shortName, void* parentWindow,
                                           NVS_MESSAGEBOX_PROC messageBox,
                                           std::intptr_t messageBoxContext,
                                           NVS_EVENTLOG_PROC eventLog,
                                           std::intptr_t eventLogContext, VARIANT_BOOL* Result)
{
    // Stored before anything can fail, as LogEvent and initialize read them from the members.
    parentWindow_ = parentWindow;
    messageBox_ = messageBox;
    messageBoxContext_ = messageBoxContext;
    eventLog_ = eventLog;
    eventLogContext_ = eventLogContext;
    // Only a refused initialise sets this to 0. A library that cannot be loaded or bound is told
    // by the returned HRESULT instead, so callers need both.
    if (Result != nullptr)
        *Result = 1;

    std::string path = libraryPath(shortName);
    // A loaded library with the same path is left running without a new initialise. After a
    // separate NVS_Uninitialize the path may still match, but the library is no longer loaded, so
    // the load goes ahead.
    if (library_.isLoaded()) {
        if (path == path_)
            return S_OK;
        // Called while path_ still names the old driver, since the uninitialise events log it.
        NVS_Uninitialize(VARIANT_TRUE);
    }
    path_ = path;

    // The short name comes from outside (catalog, scripts): a path in it loads nothing.
    const std::size_t sep = kv::fs::lastSeparator(path);
    // Without a separator sep is npos and sep + 1 wraps to 0, so the folder is empty and file is
    // the whole path.
    std::string folder = path.substr(0, sep + 1);
    std::string file = path.substr(sep + 1);
    if (!kv::dynlib::isSafeLibraryName(shortName) || !library_.loadByName(folder, file)) {
        std::string why = kv::dynlib::isSafeLibraryName(shortName) ? library_.error()
                                                                   : "Invalid library name.";
        return loadFailed(controlError(kvDriverLoadFailed),
                          formatControlMessage(kvDriverLoadFailed, {path, why}));
    }
    // The library's own name chooses the entry set, never a folder above it.
    bool instanceSet = multiThreadedBuild_ && file.find("MT_") != std::string::npos;
    if (std::string missing = bind(instanceSet); !missing.empty()) {
        HRESULT hr = loadFailed(controlError(kvDriverServiceNotFound),
                                formatControlMessage(kvDriverServiceNotFound, {path, missing}));
        // Comes after loadFailed, whose error text reads path_. The pointers that bind did find
        // lead into the library, so entries_ is emptied with it.
        library_.unload();
        entries_ = {};
        path_.clear();
        return hr;
    }

    LogEvent(kvEventLoadDriver, kvEventStatusSuccess, path_);
    if (initialize(networkLatency_) == kvNVS_SUCCESS) {
        LogEvent(kvEventInitDriver, kvEventStatusSuccess, path_);
    } else {
        std::string failedPath = path_;
        // The library stays loaded, but an empty path_ does not match a later request, so the next
        // load uninitialises it and starts afresh even for the same name.
        path_.clear();
        LogEvent(kvEventInitDriver, kvEventStatusFailure, failedPath);
        if (Result != nullptr)
            *Result = 0;
    }
    return S_OK;
}

HRESULT DriverInterface::get_DriverShortName(BSTR* pVal)
{
    // The prefix added by libraryPath stays part of the name: MT_TK_ZMT1.DLL is reported as
    // MT_TK_ZMT1.
    const std::string file = kv::fs::fileNamePart(path_);
    return bstrOut(pVal, file.substr(0, file.rfind('.')));
}

HRESULT DriverInterface::get_EventMask(ULONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = eventMask_;
    return S_OK;
}

HRESULT DriverInterface::get_NetworkLatency(LONG* pVal)
{
    if (pVal == nullptr)
        return E_POINTER;
    *pVal = networkLatency_;
    return S_OK;
}

HRESULT DriverInterface::put_NetworkLatency(LONG newVal)
{
    // Changing the latency means initialising again, which needs an entry that takes it. The
    // stored value changes only if the driver accepts; the result is S_OK either way, so a caller
    // reads the property back to see.
    if ((entries_.Initialize2 || entries_.Initialize3_MT) && initialize(newVal) == kvNVS_SUCCESS)
        networkLatency_ = newVal;
    return S_OK;
}

// Shared body of the two address services. The public methods have checked that an entry matching
// `second` is bound, which is why the last branch calls Address2_MT without a test.
HRESULT DriverInterface::address(LPOLESTR* list, INT* count, BYTE* manual, const char16_t* catalog,
                                 bool second, ULONG* pdwResult)
{
    if (list == nullptr || count == nullptr || manual == nullptr || pdwResult == nullptr)
        return E_POINTER;
    TextBuffers paths(NVS_ADDRESS_PATHS, NVS_ADDRESS_PATH_SIZE);
    int32_t n = std::clamp<int32_t>(*count, 0, NVS_ADDRESS_PATHS);
    for (int32_t i = 0; i < n; ++i)
        narrowInto(paths.pointers[i], NVS_ADDRESS_PATH_SIZE, wide(list[i], NVS_ADDRESS_PATH_SIZE - 1));
    int32_t len = *count;
    uint8_t flag = *manual;
    DWORD result;
    if (!second)
        result = entries_.Address(paths.pointers.data(), &len, &flag);
    else if (entries_.Address2)
        result = entries_.Address2(paths.pointers.data(), &len, &flag, narrow(catalog).c_str());
    else
        result = entries_.Address2_MT(paths.pointers.data(), &len, &flag, narrow(catalog).c_str(),
                                      instance_);
    *pdwResult = result;
    *manual = flag;
    *count = len;
    // After a failure the caller's paths are untouched, though the flag and the count are already
    // the driver's.
    if (result == kvNVS_SUCCESS) {
        // The driver's count is clamped to the buffers before anything is copied.
        int32_t back = std::clamp<int32_t>(len, 0, NVS_ADDRESS_PATHS);
        *count = back;
        for (int32_t i = 0; i < back; ++i)
            widenInto(list[i], NVS_ADDRESS_PATH_SIZE, paths.pointers[i], NVS_ADDRESS_PATH_SIZE);
    }
    return S_OK;
}

HRESULT DriverInterface::NVS_Address(LPOLESTR* list, INT* count, BYTE* manual, ULONG* pdwResult)
{
    if (!entries_.Address)
        return E_NOTIMPL;
    return address(list, count, manual, nullptr, false, pdwResult);
}

HRESULT DriverInterface::NVS_Address2(LPOLESTR* list, INT* count, BYTE* manual,
                                      LPCOLESTR pwszScriptFilePathName, ULONG* pdwResult)
{
    // E_NOTIMPL leaves the outputs unwritten and lets Device::LoadRoute fall back to NVS_Address.
    if (!entries_.Address2 && !entries_.Address2_MT)
        return E_NOTIMPL;
    return address(list, count, manual, pwszScriptFilePathName, true, pdwResult);
}

namespace {

// The narrowed handle a driver receives, with the route text it points at.
struct NarrowHandle {
    // A null source gives a zeroed handle. pszRoute points into the route member, so this object
    // has to stay in place, neither copied nor moved, for the length of the driver call.
    explicit NarrowHandle(const DeviceHandle* h, bool identify)
    {
        if (h == nullptr)
            return;
        handle.hType = h->hType;
        if (h->hType == kvConnectionTypeUnconnected || identify) {
            route = kv::text::utf16ToUtf8(wide(h->route, 0x10000));
            handle.pad1.pszRoute = route.data();
            handle.pad8 = h->pad8;
            handle.pad9 = h->pad9;
        }
        // pad9 goes in as 0, overriding the copy above, and NVS_Identify reads the driver's value
        // back. pad10 keeps its low byte: the 0xFFFFFFFF that Device makes from -1 becomes 0xFF.
        if (identify) {
            handle.pad2 = h->pad2;
            handle.pad3 = h->pad3;
            handle.pad4 = h->pad4;
            handle.pad5 = h->pad5;
            handle.pad6 = h->pad6;
            handle.pad7 = h->pad7;
            handle.pad9 = 0;
            handle.pad10 = h->pad10 & 0xFF;
        }
    }
    HandleTypeStruct2 handle{};
    std::string route;
};

}  // namespace

HRESULT DriverInterface::NVS_Identify(DeviceHandle* phtsHandle, BYTE** pbDeviceInfoList,
                                      INT* pnDeviceInfoListLen, LPOLESTR* pwszMoreInfoList,
                                      INT* pnMoreInfoListLen, ULONG* pdwValidateStatusReg,
                                      ULONG* pdwResult)
{
    // *pdwResult is left alone here, so a caller that starts it as a failure sees one.
    if (!entries_.Identify && !entries_.Identify_MT)
        return S_OK;
    if (phtsHandle == nullptr || pbDeviceInfoList == nullptr || pnDeviceInfoListLen == nullptr ||
        pwszMoreInfoList == nullptr || pnMoreInfoListLen == nullptr ||
        pdwValidateStatusReg == nullptr || pdwResult == nullptr)
        return E_POINTER;
    NarrowHandle h(phtsHandle, true);
    // The driver writes narrow lines into these local buffers; the device slots go to it directly,
    // in the caller's memory, and must have their full size.
    TextBuffers lines(NVS_MORE_INFO_LINES, NVS_MORE_INFO_LINE_SIZE);
    int32_t n = std::clamp<int32_t>(*pnMoreInfoListLen, 0, NVS_MORE_INFO_LINES);
    for (int32_t i = 0; i < n; ++i)
        narrowInto(lines.pointers[i], NVS_MORE_INFO_LINE_SIZE,
                   wide(pwszMoreInfoList[i], NVS_MORE_INFO_LINE_SIZE - 1));
    int32_t deviceCount = *pnDeviceInfoListLen;
    int32_t moreCount = *pnMoreInfoListLen;
    uint32_t status = *pdwValidateStatusReg;
    DWORD result = entries_.Identify
                       ? entries_.Identify(&h.handle, pbDeviceInfoList, &deviceCount,
                                           lines.pointers.data(), &moreCount, &status)
                       : entries_.Identify_MT(&h.handle, pbDeviceInfoList, &deviceCount,
                                              lines.pointers.data(), &moreCount, &status, instance_);
    *pdwResult = result;
    *pdwValidateStatusReg = status;
    // Counts from the driver never exceed the host's lists.
    *pnDeviceInfoListLen = std::clamp<int32_t>(deviceCount, 0, NVS_DEVICE_INFO_SLOTS);
    *pnMoreInfoListLen = std::clamp<int32_t>(moreCount, 0, NVS_MORE_INFO_LINES);
    if (result == kvNVS_SUCCESS) {
        // The driver reports the instances in these two fields, and LoadDeviceId reads them from
        // the same handle.
        phtsHandle->pad8 = h.handle.pad8;
        phtsHandle->pad9 = h.handle.pad9;
        for (int32_t i = 0; i < *pnMoreInfoListLen; ++i)
            widenInto(pwszMoreInfoList[i], NVS_MORE_INFO_LINE_SIZE, lines.pointers[i], NVS_MORE_INFO_LINE_SIZE);
    }
    LogEvent(kvEventDeviceRoute, result == kvNVS_SUCCESS ? kvEventStatusSuccess : kvEventStatusFailure,
             h.route);
    return S_OK;
}

HRESULT DriverInterface::NVS_Program(LONG_PTR lpcbUpdateProgressProc, LONG_PTR lParam,
                                     ULONG dwProgramSize, LPCOLESTR pwszScriptFilePathName,
                                     ULONG* pdwResult)
{
    auto callback = reinterpret_cast<NVS_PROGRESS_PROC>(lpcbUpdateProgressProc);
    std::string script = narrow(pwszScriptFilePathName);
    // Keeps null distinct from an empty path, as narrow turns both into an empty text.
    const char* s = pwszScriptFilePathName ? script.c_str() : nullptr;
    // The plain entry comes first, then the instance one; with neither bound, *pdwResult keeps the
    // caller's value and the call still returns S_OK. NVS_Update, NVS_Transfer and NVS_Reset
    // follow the same rule.
    if (entries_.Program)
        *pdwResult = entries_.Program(callback, lParam, dwProgramSize, s);
    else if (entries_.Program_MT)
        *pdwResult = entries_.Program_MT(callback, lParam, dwProgramSize, s, instance_);
    return S_OK;
}

HRESULT DriverInterface::NVS_Update(DeviceHandle* phtsHandle, USHORT wNVSInstance,
                                    BYTE bMajorRevision, BYTE bMinorRevision,
                                    LPCOLESTR pwszUpdateFilePathName, ULONG dwUpdateSize,
                                    ULONG dwStartingLocation, USHORT wMaxTimeoutSeconds,
                                    USHORT* lpwChunkSize, ULONG* pdwResult)
{
    NarrowHandle h(phtsHandle, false);
    std::string file = narrow(pwszUpdateFilePathName);
    const char* f = pwszUpdateFilePathName ? file.c_str() : nullptr;
    if (entries_.Update)
        *pdwResult = entries_.Update(&h.handle, wNVSInstance, bMajorRevision, bMinorRevision, f,
                                     dwUpdateSize, dwStartingLocation, wMaxTimeoutSeconds, lpwChunkSize);
    else if (entries_.Update_MT)
        *pdwResult = entries_.Update_MT(&h.handle, wNVSInstance, bMajorRevision, bMinorRevision, f,
                                        dwUpdateSize, dwStartingLocation, wMaxTimeoutSeconds,
                                        lpwChunkSize, instance_);
    return S_OK;
}

HRESULT DriverInterface::NVS_Update2(DeviceHandle* phtsHandle, USHORT wNVSInstance,
                                     BYTE bMajorRevision, BYTE bMinorRevision,
                                     LPCOLESTR pwszUpdateFilePathName, ULONG dwUpdateSize,
                                     ULONG dwStartingLocation, USHORT wMaxTimeoutSeconds,
                                     USHORT wCompatibility, BYTE bVendorID,
                                     LPCOLESTR pwszSerialNumber, USHORT* lpwChunkSize,
                                     ULONG* pdwResult)
{
    // bind treats Update2 as optional, so a driver may load without it; E_NOTIMPL sets that case
    // apart from an error of the driver.
    if (!entries_.Update2 && !entries_.Update2_MT)
        return E_NOTIMPL;
    NarrowHandle h(phtsHandle, false);
    std::string file = narrow(pwszUpdateFilePathName), serial = narrow(pwszSerialNumber);
    const char* f = pwszUpdateFilePathName ? file.c_str() : nullptr;
    const char* s = pwszSerialNumber ? serial.c_str() : nullptr;
    if (entries_.Update2)
        *pdwResult = entries_.Update2(&h.handle, wNVSInstance, bMajorRevision, bMinorRevision, f,
                                      dwUpdateSize, dwStartingLocation, wMaxTimeoutSeconds,
                                      wCompatibility, bVendorID, s, lpwChunkSize);
    else
        *pdwResult = entries_.Update2_MT(&h.handle, wNVSInstance, bMajorRevision, bMinorRevision, f,
                                         dwUpdateSize, dwStartingLocation, wMaxTimeoutSeconds,
                                         wCompatibility, bVendorID, s, lpwChunkSize, instance_);
    return S_OK;
}

// Returns the narrowed handle for a chunk transfer, reusing the last one while type, pads and
// route are unchanged, so a long run of chunks converts the route once.
HandleTypeStruct2 DriverInterface::transferHandle(const DeviceHandle* h)
{
    if (h == nullptr)
        return HandleTypeStruct2{};
    TransferHandle& t = transfer_;
    const std::u16string_view route =
        h->hType == kvConnectionTypeUnconnected ? wide(h->route, 0x10000) : std::u16string_view();
    // The route is compared by its characters, not its address, so a caller's buffer reused for
    // another route is noticed.
    if (!t.made || t.hType != h->hType || t.pad8 != h->pad8 || t.pad9 != h->pad9 || t.route != route) {
        NarrowHandle fresh(h, false);
        t.made = true;
        t.hType = h->hType;
        t.pad8 = h->pad8;
        t.pad9 = h->pad9;
        t.route.assign(route);
        // A short string may be stored inside its own object, so moving it can change data(); the
        // pszRoute copied from fresh is therefore set again below.
        t.narrowRoute = std::move(fresh.route);
        t.narrow = fresh.handle;
        if (h->hType == kvConnectionTypeUnconnected)
            t.narrow.pad1.pszRoute = t.narrowRoute.data();
    }
    // A copy: what a driver writes into its handle stays with that call.
    return t.narrow;
}

HRESULT DriverInterface::NVS_Transfer(DeviceHandle* phtsHandle, USHORT wNVSInstance,
                                      ULONG dwChunkOffset, const BYTE* lpbProgramData,
                                      ULONG dwProgramDataLen, ULONG* pdwResult)
{
    // Its pszRoute points into transfer_, which stays as it is until transferHandle is called for
    // a different device.
    HandleTypeStruct2 handle = transferHandle(phtsHandle);
    if (entries_.Transfer)
        *pdwResult = entries_.Transfer(&handle, wNVSInstance, dwChunkOffset, lpbProgramData, dwProgramDataLen);
    else if (entries_.Transfer_MT)
        *pdwResult =
            entries_.Transfer_MT(&handle, wNVSInstance, dwChunkOffset, lpbProgramData, dwProgramDataLen, instance_);
    return S_OK;
}

HRESULT DriverInterface::NVS_Reset(DeviceHandle* phtsHandle, ULONG* pdwResult)
{
    NarrowHandle h(phtsHandle, false);
    if (entries_.Reset)
        *pdwResult = entries_.Reset(&h.handle);
    else if (entries_.Reset_MT)
        *pdwResult = entries_.Reset_MT(&h.handle, instance_);
    return S_OK;
}

HRESULT DriverInterface::NVS_Uninitialize(VARIANT_BOOL fLogEvents)
{
    // Without an entry the single-threaded build reports success, the other build failure.
    DWORD result = multiThreadedBuild_ ? kvNVS_ERR_FAILURE : kvNVS_SUCCESS;
    // The pointer is cleared after the call, so a second NVS_Uninitialize, such as the
    // destructor's, does not run the driver's shutdown twice.
    if (entries_.Uninitialize) {
        result = entries_.Uninitialize();
        entries_.Uninitialize = nullptr;
    } else if (entries_.Uninitialize_MT) {
        result = entries_.Uninitialize_MT(&instance_);
        entries_.Uninitialize_MT = nullptr;
    }
    if (fLogEvents)
        LogEvent(kvEventUninitDriver, result == kvNVS_SUCCESS ? kvEventStatusSuccess : kvEventStatusFailure,
                 path_);
    if (library_.isLoaded()) {
        // Unloading follows the driver's own shutdown, whose code lies in the library. entries_ is
        // emptied because its pointers no longer lead anywhere, while path_ stays for the log and
        // the getters.
        library_.unload();
        if (fLogEvents)
            LogEvent(kvEventFreeDriver, kvEventStatusSuccess, path_);
        entries_ = {};
    }
    return S_OK;
}

}  // namespace kv::control
