// CUpdateEngine: drives one update control through one update at a time: binds to the
// control and registers the message-box callback, loads the protocol driver, hands the
// control the device route, identifies the device, opens the update script, validates it
// against the device's electronic key and starts the run. It keeps what the console jobs
// show and log of each answer.
//
// The control is reached by DISPID through IDispatch; the device, script and key objects
// through their interfaces. A call that the control refuses makes the step fail (returns
// 0); no step throws.
#pragma once

#include "app/Catalog.h"
#include "app/MessageBoxCallback.h"

#include "platform/com/ComPtr.h"
#include "update_control/DriverInterfaces.h"
#include "update_control/KelvaneInterfaces.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// DISPIDs of the control's automation members used here.
inline constexpr DISPID kDispidDevice = 2;
inline constexpr DISPID kDispidLoadDevice = 3;
inline constexpr DISPID kDispidOpenNVSScript = 4;
inline constexpr DISPID kDispidRun = 5;
inline constexpr DISPID kDispidMessageBoxAdvise = 6;
inline constexpr DISPID kDispidRunMT = 12;

// The buffers the device's lists are read into.
inline constexpr int kInfoEntryBytes = 50;
struct DeviceInfoList {
    std::array<std::array<std::uint8_t, kInfoEntryBytes>, 159> entries{};
    int count = 159;
};
struct MoreInfoList {
    std::array<std::array<char, kInfoEntryBytes>, 50> entries{};
    int count = 50;
    // Entry i up to its terminator, never past its 50 bytes.
    std::string line(int i) const;
};
struct AddressPathList {
    std::vector<std::array<char, 500>> entries = std::vector<std::array<char, 500>>(1024);
    int count = 0;
};

// The device-info entries that ValidateScript and the run's end read.
inline constexpr int kMajorFaultEntry = 156;
inline constexpr int kHardwareMajorEntry = 157;
inline constexpr int kHardwareMinorEntry = 158;

// Bits of ValidateStatusReg.
inline constexpr std::uint32_t kStatusIdentity = 0x01;
inline constexpr std::uint32_t kStatusKey = 0x02;
inline constexpr std::uint32_t kStatusRevision = 0x04;
inline constexpr std::uint32_t kStatusMajorFault = 0x10;
inline constexpr std::uint32_t kStatusHardwareRevision = 0x20;

// The installation text shown when the control or one of its objects is missing.
extern const std::string kInstallationError;

// Where the engine's console lines and log lines go: the console and the application log
// of the job it serves (its name and current device number).
class EngineHost {
public:
    virtual ~EngineHost() = default;
    // A red line at the next console row.
    virtual void consoleError(const std::string& text) = 0;
    // A console event line of the application log.
    virtual void logEvent(std::uint32_t eventCode, int status, const std::string& text) = 0;
    // A box of the control (GUI mode); console hosts show nothing.
    virtual std::optional<LONG> controlBox(const BoxCall& call)
    {
        (void)call;
        return std::nullopt;
    }
    // A message box (GUI mode); console hosts show nothing and answer 0.
    virtual int messageBox(const std::string& text, unsigned style)
    {
        (void)text;
        (void)style;
        return 0;
    }
};

// Message-box icons used with EngineHost::messageBox and the prompt service.
inline constexpr unsigned kIconError = 0x10, kIconQuestion = 0x20, kIconWarning = 0x30, kIconInformation = 0x40;

inline constexpr std::string_view kCancelRefused = "The Cancel request CANNOT abort the current update.";

class CUpdateEngine {
public:
    explicit CUpdateEngine(EngineHost& host);
    ~CUpdateEngine();
    CUpdateEngine(const CUpdateEngine&) = delete;
    CUpdateEngine& operator=(const CUpdateEngine&) = delete;

    // Binds the engine to its own control and registers the message-box callback. False
    // (with the installation text on the console) when there is no control.
    bool Attach(kv::com::ComPtr<IDispatch> control);
    // 1 when the driver is loaded; a control failure's description becomes the error text.
    int LoadDevice(const std::string& driverShortName, int networkLatency);
    // Uninitialises and unloads the device's driver without events, so that another control
    // can take a driver that serves one host at a time; the next LoadDevice loads it again.
    void UnloadDriver();
    // Console mode: hands the device the latency, the address paths its driver wants and
    // the route.
    int PrepareDevice(AddressPathList& paths);
    // GUI mode: the same up to the route; then the driver chooses or offers the routes for
    // `catalogNumber` (LoadRoute). Without manual path entry, the driver's route becomes
    // path 0. 1 on success.
    int PrepareDevice(AddressPathList& paths, bool& showManualPaths, const std::string& catalogNumber);
    int IdentifyDevice(const std::string& route, DeviceInfoList& deviceInfo, MoreInfoList& moreInfo,
                       std::uint32_t& validateStatus);
    // The catalog's DisableSubminor for the identifies before a script is open, so that the
    // device's revision reads the same way as once its script is (after PrepareDevice).
    void SetDisableSubminor(std::uint32_t disable);
    int OpenScript(const std::string& path, bool skipRevisions);
    // The compatibility (0 compatible); sets the error text and message id.
    std::int32_t ValidateScript(DeviceInfoList& deviceInfo, std::uint32_t validateStatus);
    // False when the control refuses the run: no completion will come.
    bool RunMT(int handle);
    // GUI mode: runs the open script on the control of the form; progress reports go to
    // `progress` until the next run. False when the control refuses the run.
    using ProgressTarget = std::function<void(int percent, const std::string& text)>;
    bool Run(ProgressTarget progress);
    // Relays a progress report of the control to the current run's target.
    void SetProgress(int percent, const std::string& text) const;
    // The progress dialog's Cancel: an update cannot be stopped, the user is told so.
    void OnCancelRequest();
    // The open script (null when none).
    INVSScript2* GetScript() const { return script_.get(); }

    std::string GetDriverName() const { return driverName_; }
    std::string GetRoute() const { return route_; }
    std::string GetCurrentRevision() const { return currentRevision_; }
    std::string GetSerialNumber() const { return serialNumber_; }
    std::string GetNewRevision() const { return newRevision_; }
    std::string GetDialogNewRevision() const { return dialogNewRevision_; }
    std::string GetScriptFileName() const { return scriptFileName_; }
    std::string GetScriptFilePath() const { return scriptFilePath_; }
    std::string GetCatalogNumber() const { return catalogNumber_; }
    std::string GetCatalogRevision() const { return catalogRevision_; }
    std::string GetErrorText() const { return errorText_; }
    int GetMessageId() const { return messageId_; }
    std::uint32_t GetEventMask() const { return eventMask_; }
    bool IsDriverLoaded() const { return driverLoaded_; }

    void SetRoute(const std::string& route) { route_ = route; }
    void SetCurrentRevision(const std::string& text) { currentRevision_ = text; }
    void SetSerialNumber(const std::string& text) { serialNumber_ = text; }
    void SetEventMask(std::uint32_t mask) { eventMask_ = mask; }
    void SetCatalogNumber(const std::string& number) { catalogNumber_ = number; }
    void ClearDriverLoaded() { driverLoaded_ = false; }
    void SetValidationEvent(bool on) { validationEvent_ = on; }

    // The catalog of the current device; ValidateScript overwrites its key values with
    // the device's.
    CatalogEntry& catalogEntry() { return catalogEntry_; }

private:
    HRESULT call(DISPID id, WORD flags, std::vector<kv::com::Variant> args, VARIANT* result,
                 std::string* errorText = nullptr);
    bool queryDevice();
    // The steps both modes share before the route: false when there is no device.
    bool prepareCommon(AddressPathList& paths);

    EngineHost& host_;
    std::string driverName_;
    int networkLatency_ = 0;
    std::string route_;
    std::string currentRevision_;
    std::string serialNumber_;
    std::uint32_t eventMask_ = 0;
    std::string scriptFileName_, scriptFilePath_;
    std::string newRevision_, dialogNewRevision_;
    std::string errorText_;
    std::uint32_t validateStatus_ = 0;
    std::string catalogRevision_ = "N/A";
    int messageId_ = 0;
    std::string catalogNumber_;
    bool driverLoaded_ = false;
    bool validationEvent_ = false;
    ProgressTarget progress_;
    // Declared before the control so that it outlives the control's hold on it.
    CMessageBoxCallback messageBox_;
    kv::com::ComPtr<IDispatch> control_;
    kv::com::ComPtr<IDevice2> device_;
    kv::com::ComPtr<IDeviceId> deviceId_;
    kv::com::ComPtr<INVSScript2> script_;
    kv::com::ComPtr<IElectronicKey2> key_;
    kv::com::ComPtr<IDriverInterface2> driver_;
    CatalogEntry catalogEntry_;
};

}  // namespace kv::app
