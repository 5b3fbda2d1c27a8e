/*
 * Drives one update control and the objects it hands out. A job goes from Attach and LoadDevice to
 * PrepareDevice, which fetches the device object, then IdentifyDevice, OpenScript, ValidateScript
 * and finally Run or RunMT. Methods of the control itself are invoked by name id through call();
 * device, driver, script and key are used through their own interfaces. The steps share state:
 * device_ and script_ come from earlier steps, and IdentifyDevice and both runs refuse to work
 * without theirs. Failure texts gather in errorText_, and host_ receives events and installation
 * errors.
 */
#include "app/UpdateEngine.h"

#include "platform/com/Bstr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kv::app {

using kv::com::Bstr;
using kv::com::ComPtr;
using kv::com::Variant;

const std::string kInstallationError =
    "The installation seems to be incorrect.\r\n Contact your System Administrator to correct the installation.";

namespace {

// A control failure's message is kept in a 260-character buffer.
constexpr std::size_t kMaxErrorText = 260;

std::string cut(std::string text, std::size_t limit)
{
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

std::string utf8(const Bstr& text)
{
    return text.utf8();
}

// Builds the identity lines that ValidateScript adds to its log event. Each status bit enables one
// line, so the result can hold both, one or none; an empty result adds nothing to the event.
std::string keyLine(const DeviceInfoList& info, std::uint32_t status)
{
    std::string line;
    char buffer[96];
    if (status & kStatusKey) {
        auto word = [&](int i) {
            std::uint16_t value;
            // The entries are plain byte arrays, so the word is copied out rather than read
            // through a cast pointer, which could break alignment and aliasing rules. Bytes are
            // taken in host order: 0x34, 0x12 on a little-endian machine print as 0x1234.
            std::memcpy(&value, info.entries[i].data(), sizeof value);
            return static_cast<unsigned>(value);
        };
        std::snprintf(buffer, sizeof buffer, "\r\nVID=0x%04X, PT=0x%04X, PC=0x%04X", word(0), word(1), word(2));
        line += buffer;
    }
    if (status & kStatusRevision) {
        std::snprintf(buffer, sizeof buffer, "\r\nMaj Rev=%02d, Min Rev=%02d", info.entries[3][0], info.entries[4][0]);
        line += buffer;
    }
    return line;
}

struct Compatibility {
    std::int32_t value;
    const char* text;
};
// The error text of each compatibility that names a revision.
constexpr Compatibility kCompatibilityTexts[] = {
    {kvDeviceValidateSuccess, ""},
    {kvDeviceValidateErrMinRevUpgrade, "ERROR #1022: Catalog directory minor revision upgrade validation error."},
    {kvDeviceValidateErrMinRevDowngrade, "ERROR #1022: Catalog directory minor revision downgrade validation error."},
    {kvDeviceValidateErrMajRevUpgrade, "ERROR #1022: Catalog directory major revision upgrade validation error."},
    {kvDeviceValidateErrMajRevDowngrade,
     "ERROR #1022: Catalog directory major revision downgrade validation error."},
    {kvDeviceValidateErrHWMinRev, "ERROR #1022: Catalog directory hardware minor revision validation error."},
    {kvDeviceValidateErrHWMajRev, "ERROR #1022: Catalog directory hardware major revision validation error."},
};

}  // namespace

// An index outside the array gives an empty string. The index is checked against the array's
// capacity, not against count.
std::string MoreInfoList::line(int i) const
{
    if (i < 0 || i >= static_cast<int>(entries.size()))
        return {};
    const auto& entry = entries[static_cast<std::size_t>(i)];
    // An entry filled to its last byte has no terminator; strnlen stops at the entry's size
    // instead of reading into the next one.
    return std::string(entry.data(), strnlen(entry.data(), entry.size()));
}

CUpdateEngine::CUpdateEngine(EngineHost& host)
    : host_(host), messageBox_([&host](const std::string& prompt) { host.logEvent(0, 0, prompt); },
                               [&host](const BoxCall& call) { return host.controlBox(call); })
{
}

// This runs before the members are destroyed, so messageBox_ still exists while the control is
// released and can be called until then.
CUpdateEngine::~CUpdateEngine()
{
    // The objects of the control go before the control itself.
    key_.reset();
    script_.reset();
    deviceId_.reset();
    driver_.reset();
    device_.reset();
    control_.reset();
}

// Invokes one member of the control. The arguments come in natural order and by value, so
// reversing them leaves the caller's list alone. errorText is written only for DISP_E_EXCEPTION;
// after other failures it keeps what it held.
HRESULT CUpdateEngine::call(DISPID id, WORD flags, std::vector<Variant> args, VARIANT* result,
                            std::string* errorText)
{
    if (!control_)
        return E_POINTER;
    // For {script, handle} the control finds handle at index 0 and script at index 1.
    std::reverse(args.begin(), args.end());  // dispatch arguments go last first
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO info{};
    UINT argErr = 0;
    const HRESULT hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &info, &argErr);
    Bstr description, source, helpFile;
    // The caller of Invoke owns the strings in EXCEPINFO. Attaching all three frees them on every
    // path, though only the description is used; info starts zeroed, so without an exception they
    // are null.
    description.attach(info.bstrDescription);
    source.attach(info.bstrSource);
    helpFile.attach(info.bstrHelpFile);
    if (hr == DISP_E_EXCEPTION && errorText)
        *errorText = cut(description.utf8(), kMaxErrorText);
    return hr;
}

// Must succeed before the other calls, which otherwise get E_POINTER from call(). A null control
// is reported to the host here, so the caller need not show it again.
bool CUpdateEngine::Attach(ComPtr<IDispatch> control)
{
    driverName_.clear();
    control_ = std::move(control);
    if (!control_) {
        errorText_ = kInstallationError;
        host_.consoleError(errorText_);
        return false;
    }
    IUnknown* callback = &messageBox_;
    // A control that refuses the callback shows its boxes itself; the engine still works.
    call(kDispidMessageBoxAdvise, DISPATCH_METHOD, {Variant(callback)}, nullptr);
    validationEvent_ = true;
    return true;
}

// Returns the control's own truth value, and only exactly 1 counts as loaded. The latency is just
// stored here and reaches the device in prepareCommon; the name kept on success selects the
// driver-specific branches there and in PrepareDevice.
int CUpdateEngine::LoadDevice(const std::string& driverShortName, int networkLatency)
{
    networkLatency_ = networkLatency;
    Variant result;
    const HRESULT hr =
        call(kDispidLoadDevice, DISPATCH_METHOD, {Variant(std::string_view(driverShortName))}, &result, &errorText_);
    int loaded = 0;
    // The control's VARIANT_BOOL is 1 for true; a conversion would make any true -1.
    if (SUCCEEDED(hr) && result.vt == VT_BOOL)
        loaded = result.boolVal;
    driverLoaded_ = loaded == 1;
    if (driverLoaded_)
        driverName_ = driverShortName;
    return loaded;
}

// Works before any PrepareDevice too, by fetching the device when none is held. The driver
// interface goes into a local pointer, so driver_ is left as it was.
void CUpdateEngine::UnloadDriver()
{
    kv::com::ComPtr<IDriverInterface2> driver;
    if ((device_ || queryDevice()) && SUCCEEDED(device_->get_DriverInterface(driver.put())) && driver)
        driver->NVS_Uninitialize(VARIANT_FALSE);
    driverLoaded_ = false;
}

// Replaces device_ with the control's current device. If the property cannot be read, the earlier
// device_ stays and nothing is reported; a device without the expected interface counts as an
// installation error and is.
bool CUpdateEngine::queryDevice()
{
    Variant device;
    if (FAILED(call(kDispidDevice, DISPATCH_PROPERTYGET, {}, &device)) || device.vt != VT_DISPATCH ||
        !device.pdispVal)
        return false;
    device_.reset();
    if (FAILED(ComPtr<IDispatch>(device.pdispVal).as(device_))) {
        errorText_ = kInstallationError;
        host_.consoleError(errorText_);
        return false;
    }
    return true;
}

// The part both PrepareDevice overloads share: fills in paths where the driver needs it, fetches
// the device anew, and passes on latency and address list. It may change the caller's list.
bool CUpdateEngine::prepareCommon(AddressPathList& paths)
{
    // Only an empty list is filled, with COM1 to COM4; paths the caller supplied are kept.
    if (driverName_ == "TK_Vantor" && paths.count == 0) {
        for (int i = 0; i < 4; ++i)
            std::snprintf(paths.entries[static_cast<std::size_t>(i)].data(), paths.entries[0].size(), "COM%d", i + 1);
        paths.count = 4;
    }
    if (!queryDevice())
        return false;
    device_->put_NetworkLatency(networkLatency_);
    if (driverName_ == "Nimbrel")
        paths.count = 1;
    if (driverName_ == "TK_SNMP" || driverName_ == "Nimbrel") {
        // The count comes from the caller. Clamping keeps the device from being told of more
        // entries than there are pointers, or of a negative number.
        paths.count = std::clamp(paths.count, 0, static_cast<int>(paths.entries.size()));
        std::vector<char*> pointers;
        for (auto& entry : paths.entries)
            pointers.push_back(entry.data());
        device_->put_AddressPathListLength(paths.count);
        device_->put_AddressPath(pointers.data());
    }
    driver_.reset();
    if (SUCCEEDED(device_->get_DriverInterface(driver_.put())) && driver_) {
        // ValidateScript reads eventMask_ to decide whether to log its own event. If the mask
        // cannot be read, the previous value stays.
        ULONG mask = 0;
        if (SUCCEEDED(driver_->get_EventMask(&mask)))
            eventMask_ = mask;
    }
    return true;
}

// For a route already known: hands the device route_, which IdentifyDevice stores, instead of
// having it look for one.
int CUpdateEngine::PrepareDevice(AddressPathList& paths)
{
    if (!prepareCommon(paths))
        return 0;
    const Bstr route = Bstr::fromUtf8(route_);
    return SUCCEEDED(device_->put_Route(route.get())) ? 1 : 0;
}

// Has the device load a route for the catalog number. showManualPaths is set even when that fails,
// but not when prepareCommon does.
int CUpdateEngine::PrepareDevice(AddressPathList& paths, bool& showManualPaths, const std::string& catalogNumber)
{
    if (!prepareCommon(paths))
        return 0;
    const Bstr catalog = Bstr::fromUtf8(catalogNumber);
    VARIANT_BOOL loaded = 0;
    const HRESULT hr = device_->LoadRoute(catalog.get(), &loaded);
    BYTE manual = 0;
    device_->get_ShowManualPaths(&manual);
    showManualPaths = manual != 0;
    if ((driverName_ == "TK_ZMT" || driverName_ == "TK_SNMP" || driverName_ == "Nimbrel") && !showManualPaths) {
        Bstr route;
        if (SUCCEEDED(device_->get_Route(route.out()))) {
            auto& first = paths.entries[0];
            // The route is passed as an argument, not as the format, so a percent sign in it stays
            // plain text; a route longer than the entry is cut to fit.
            std::snprintf(first.data(), first.size(), "%s", route.utf8().c_str());
        }
    }
    // The driver has shown its own failure; the caller has nothing more to show.
    if (FAILED(hr) && loaded != 1)
        errorText_.clear();
    return SUCCEEDED(hr) && loaded == 1 ? 1 : 0;
}

// A device that lacks IDevice3 is left unchanged without an error. Any nonzero value is passed as
// 1.
void CUpdateEngine::SetDisableSubminor(std::uint32_t disable)
{
    ComPtr<IDevice3> device;
    if (device_ && SUCCEEDED(device_.as(device)))
        device->put_DisableSubminor(disable != 0 ? 1 : 0);
}

// Reads the device at `route` into the caller's lists. The route is remembered even when
// identification fails, but the lists and validateStatus are written only after LoadDeviceId has
// answered 1.
int CUpdateEngine::IdentifyDevice(const std::string& route, DeviceInfoList& deviceInfo, MoreInfoList& moreInfo,
                                  std::uint32_t& validateStatus)
{
    route_ = route;
    if (route_.empty() || !device_)
        return 0;
    const Bstr text = Bstr::fromUtf8(route_);
    VARIANT_BOOL result = 0;
    if (FAILED(device_->LoadDeviceId(text.get(), &result)) || result != 1)
        return 0;
    ULONG status = 0;
    device_->get_ValidateStatusReg(&status);
    validateStatus = status;
    // The device writes through these pointers straight into the caller's entries, so the lists
    // must have at least 159 and 50 entries.
    std::array<BYTE*, 159> info{};
    for (std::size_t i = 0; i < info.size(); ++i)
        info[i] = deviceInfo.entries[i].data();
    device_->get_DeviceInfoList(info.data());
    INT count = 0;
    device_->get_DeviceInfoListLen(&count);
    // A reported length outside the list is pulled into range, so later loops over count stay
    // inside the entries.
    deviceInfo.count = std::clamp<int>(count, 0, static_cast<int>(deviceInfo.entries.size()));
    std::array<char*, 50> more{};
    for (std::size_t i = 0; i < more.size(); ++i)
        more[i] = moreInfo.entries[i].data();
    device_->get_MoreInfoList(more.data());
    // Cleared so that a failing length call gives 0 instead of the device info count.
    count = 0;
    device_->get_MoreInfoListLen(&count);
    moreInfo.count = std::clamp<int>(count, 0, static_cast<int>(moreInfo.entries.size()));
    currentRevision_ = moreInfo.line(0);
    serialNumber_ = moreInfo.line(1);
    return 1;
}

// Makes the script at `path` current for ValidateScript, RunMT and Run. With skipRevisions the two
// revision texts keep their earlier values.
int CUpdateEngine::OpenScript(const std::string& path, bool skipRevisions)
{
    errorText_.clear();
    Variant opened;
    if (FAILED(call(kDispidOpenNVSScript, DISPATCH_METHOD, {Variant(std::string_view(path))}, &opened, &errorText_)) ||
        opened.vt != VT_DISPATCH || !opened.pdispVal)
        return 0;
    script_.reset();
    if (FAILED(ComPtr<IDispatch>(opened.pdispVal).as(script_))) {
        errorText_ = kInstallationError;
        host_.consoleError(errorText_);
        return 0;
    }
    Bstr text;
    script_->get_ScriptFileName(text.out());
    scriptFileName_ = utf8(text);
    script_->get_ScriptFilePath(text.out());
    scriptFilePath_ = utf8(text);
    // The update list itself is not used; fetching it only tests that the script can supply one,
    // and failure rejects the script.
    ComPtr<IDispatch> updates;
    if (FAILED(script_->get_Updates(updates.put())))
        return 0;
    updates.reset();
    if (!skipRevisions) {
        script_->get_NewRevision(text.out());
        newRevision_ = utf8(text);
        script_->get_DialogNewRevision(text.out());
        dialogNewRevision_ = utf8(text);
    }
    return 1;
}

// Compares the opened script with the identified device and returns the compatibility. It starts
// from the catalog error, so a step that fails on the way never yields success. Message id,
// catalog revision and key numbers are left in members.
std::int32_t CUpdateEngine::ValidateScript(DeviceInfoList& deviceInfo, std::uint32_t validateStatus)
{
    validateStatus_ = validateStatus;
    errorText_ = "ERROR #1021: Catalog directory catalog validation error.";
    catalogRevision_ = "N/A";
    messageId_ = 144;
    std::int32_t compatibility = kvDeviceValidateErrCatalog;
    // Taken before the hardware revision is filled in below.
    const std::string lines = keyLine(deviceInfo, validateStatus);

    if ((validateStatus & kStatusIdentity) && device_ && script_) {
        // A device that reports no hardware revision is entered as 1.1 in the caller's list.
        if (!(validateStatus & kStatusHardwareRevision)) {
            deviceInfo.entries[kHardwareMajorEntry][0] = 1;
            deviceInfo.entries[kHardwareMinorEntry][0] = 1;
        }
        ComPtr<IDispatch> id, key;
        deviceId_.reset();
        if (SUCCEEDED(device_->get_DeviceId(id.put())) && id && SUCCEEDED(id.as(deviceId_)) &&
            SUCCEEDED(deviceId_->get_ElectronicKey(key.put()))) {
            DeviceValidateConstants result = kvDeviceValidateErrCatalog;
            if (SUCCEEDED(script_->Validate(key.get(), &result)))
                compatibility = result;
            Bstr revision;
            if (SUCCEEDED(script_->get_CatalogRevision(revision.out())))
                catalogRevision_ = revision.utf8();
            key_.reset();
            if (key && SUCCEEDED(key.as(key_))) {
                SHORT value = 0;
                // The key delivers signed 16-bit numbers. Without the cast an id of 0x8001 would
                // be read as -32767; with it the value is 32769.
                if (SUCCEEDED(key_->get_VendorID(&value)))
                    catalogEntry_.VendorId = static_cast<std::uint16_t>(value);
                if (SUCCEEDED(key_->get_ProductType(&value)))
                    catalogEntry_.ProductType = static_cast<std::uint16_t>(value);
                if (SUCCEEDED(key_->get_ProductCode(&value)))
                    catalogEntry_.ProductCode = static_cast<std::uint16_t>(value);
            }
        }
        const auto known = std::find_if(std::begin(kCompatibilityTexts), std::end(kCompatibilityTexts),
                                        [&](const Compatibility& c) { return c.value == compatibility; });
        if (known != std::end(kCompatibilityTexts)) {
            errorText_ = known->text;
            messageId_ = compatibility == 0 ? 0 : 134;
        } else {
            errorText_ = "Unknown error encountered in Validate";
        }
    }

    // Logs the outcome only if Attach has enabled it, the driver's mask lacks kvEventValidate and
    // the status has at least one bit set.
    if (validationEvent_ && !(eventMask_ & kvEventValidate) && validateStatus != 0) {
        if (compatibility == kvDeviceValidateSuccess) {
            host_.logEvent(kvEventValidate, kvEventStatusSuccess, lines);
        } else {
            if (!(validateStatus & kStatusIdentity))
                errorText_ = "\r\nERROR #1020: Driver reported catalog directory validation error.";
            // The identity lines become part of errorText_ itself, not only of the logged event.
            errorText_ += lines;
            host_.logEvent(kvEventValidate, kvEventStatusFailure, errorText_);
        }
    }
    return compatibility;
}

// Starts the current script under `handle`. No result is requested, so true means only that the
// call succeeded, not that the device was updated.
bool CUpdateEngine::RunMT(int handle)
{
    if (!script_)
        return false;
    IDispatch* script = script_.get();
    return SUCCEEDED(call(kDispidRunMT, DISPATCH_METHOD, {Variant(script), Variant(std::int32_t(handle))}, nullptr));
}

bool CUpdateEngine::Run(ProgressTarget progress)
{
    if (!script_)
        return false;
    // Stored before the call, so that progress reported while Run is still executing already finds
    // its target.
    progress_ = std::move(progress);
    IDispatch* script = script_.get();
    return SUCCEEDED(call(kDispidRun, DISPATCH_METHOD, {Variant(script)}, nullptr));
}

void CUpdateEngine::SetProgress(int percent, const std::string& text) const
{
    if (progress_)
        progress_(percent, text);
}

// Shows the refusal and changes nothing else: a running update goes on.
void CUpdateEngine::OnCancelRequest()
{
    host_.messageBox(std::string(kCancelRefused), kIconInformation);
}

}  // namespace kv::app
