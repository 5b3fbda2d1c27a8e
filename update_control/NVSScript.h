// NVSScript: one opened update script with its identities and updates. The control
// creates it and opens it once; hosts see only scripts whose Open succeeded.
#pragma once

#include "update_control/ControlBuild.h"
#include "update_control/ElectronicKey.h"
#include "update_control/Identities.h"
#include "update_control/Identity.h"
#include "update_control/KelvaneInterfaces.h"
#include "update_control/ScriptFile.h"
#include "update_control/Update.h"
#include "update_control/Updates.h"

#include "platform/com/ComObject.h"
#include "platform/com/ErrorInfo.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kv::control {

// The host's event callback (context, event code, status, UTF-8 text); returns 0.
using EventLogCallback = DWORD (*)(std::intptr_t context, DWORD eventCode, DWORD status, const char* text);

// Creates the objects a script is read into.
class ScriptObjectFactory {
public:
    virtual ~ScriptObjectFactory() = default;
    virtual HRESULT createIdentities(kv::com::ComPtr<Identities>& out);
    virtual HRESULT createIdentity(kv::com::ComPtr<Identity>& out);
    virtual HRESULT createElectronicKey(kv::com::ComPtr<ElectronicKey>& out);
    virtual HRESULT createUpdates(kv::com::ComPtr<Updates>& out);
    virtual HRESULT createUpdate(kv::com::ComPtr<Update>& out);
};

class NVSScript
    : public kv::com::ComObject<NVSScript, kv::com::Entry<INVSScript3>, kv::com::Entry<INVSScript2, INVSScript3>,
                                kv::com::Entry<INVSScript, INVSScript3>, kv::com::Entry<IDispatch, INVSScript3>,
                                kv::com::Entry<ISupportErrorInfo>>,
      public kv::com::DispatchImpl<NVSScript, INVSScript3>,
      public kv::com::SupportErrorInfoImpl<INVSScript, INVSScript2, INVSScript3> {
public:
    // `errorSource` is the class of the control that owns the script: its errors carry it.
    // The single-threaded build's script holds its file open and reads the update part on
    // the first get of DriverShortName, ConnectionType, Updates or TotalDataFileSize.
    explicit NVSScript(const CLSID& errorSource, ControlBuild build = ControlBuild::multiThreaded,
                       std::shared_ptr<ScriptObjectFactory> factory = std::make_shared<ScriptObjectFactory>());

    static const kv::com::DispatchTable& dispatchTable();

    // Reads the script; every failure is reported (event and error information). In the
    // single-threaded build the same path again returns S_OK and reads nothing.
    HRESULT Open(const std::string& path, EventLogCallback callback, std::intptr_t context);
    // Reads the update part, again after a failure.
    HRESULT ReadUpdates();
    // The choice among the identities; the result is ANDed with ValidateMask.
    HRESULT ValidateKey(const ElectronicKeyValue& key, DeviceValidateConstants& result);
    // Reports the failure and gives its HRESULT, 0x80040000 OR the code.
    HRESULT ReportError(const ScriptError& error);

    HRESULT get_ScriptFilePathName(BSTR* pVal) override;
    HRESULT get_ScriptFilePath(BSTR* pVal) override;
    HRESULT get_ScriptFileName(BSTR* pVal) override;
    HRESULT get_Description(BSTR* pVal) override;
    HRESULT get_DriverShortName(BSTR* pVal) override;
    HRESULT get_NewRevision(BSTR* pVal) override;
    HRESULT get_ConnectionType(INT* pVal) override;
    HRESULT get_Identities(IDispatch** pVal) override;
    HRESULT get_Updates(IDispatch** pVal) override;
    HRESULT get_TotalDataFileSize(LONG* pVal) override;
    HRESULT Validate(IDispatch* pIElectronicKey, DeviceValidateConstants* pCompatibility) override;
    HRESULT get_DialogNewRevision(BSTR* pVal) override;
    HRESULT get_CatalogRevision(BSTR* pVal) override;
    HRESULT get_DisableSubminor(LONG* pVal) override;

    std::int32_t validateMask() const { return validateMask_; }
    std::int32_t numberOfUpdates() const { return numberOfUpdates_; }
    bool updatePartRead() const { return updatePartRead_; }

private:
    std::optional<ScriptError> readDevicePart(const ScriptFile& file);
    std::optional<ScriptError> readIdentity(const ScriptFile& file, int n);
    std::optional<ScriptError> readUpdatePart(const ScriptFile& file);
    std::optional<ScriptError> readUpdate(const ScriptFile& file, int n, Update& update);
    HRESULT ensureUpdatePart();

    const CLSID errorSource_;
    const ControlBuild build_;
    HeldFile held_;  // the single-threaded build's open script
    const std::shared_ptr<ScriptObjectFactory> factory_;

    std::string path_;
    std::u16string description_;
    std::u16string newRevision_;
    std::u16string dialogNewRevision_;
    std::u16string driverShortName_;
    std::u16string catalogRevision_;
    ConnectionTypeConstants connectionType_ = kvConnectionTypeConnected;
    kv::com::ComPtr<Identities> identities_;
    kv::com::ComPtr<Updates> updates_;
    std::uint32_t totalDataFileSize_ = 0;
    std::int32_t numberOfUpdates_ = 0;
    std::int32_t validateMask_ = 0;
    EventLogCallback callback_ = nullptr;
    std::intptr_t context_ = 0;
    std::int32_t disableSubminor_ = 0;
    bool updatePartRead_ = false;
};

}  // namespace kv::control
