// Script search: the scripts of a folder whose identities suit a device's electronic key.
#pragma once

#include "update_control/Device.h"
#include "update_control/ElectronicKeyValue.h"
#include "update_control/NVSScript.h"

#include "platform/com/ComPtr.h"

#include <span>
#include <string>
#include <vector>

namespace kv::control {

// Adds to `files` the entries of `directory` whose names match one of `patterns` ("*" and
// "?" wildcards, without case), names sorted without case; directories only when
// `takeDirectories`. Full paths when `fullPath`, else the names. Gives the number added.
int FindFiles(std::string directory, std::span<const std::string> patterns, bool takeDirectories, bool fullPath,
              std::vector<std::string>& files);

// Creates and opens one script of `build`; an open that fails has reported itself through
// `callback`. The single-threaded build's scripts are found without their update part read.
bool OpenScriptFile(const CLSID& errorSource, ControlBuild build, const std::string& path,
                    kv::com::ComPtr<NVSScript>& script, EventLogCallback callback, std::intptr_t context);

// The scripts of `directory` that validate to 0 against `device`, in file-list order.
std::vector<kv::com::ComPtr<NVSScript>> FindCompatibleScripts(const CLSID& errorSource, ControlBuild build,
                                                              const std::string& directory,
                                                              const ElectronicKeyValue& device,
                                                              EventLogCallback callback, std::intptr_t context);

// The control's two search methods. FindNVSFiles takes the key of `device` when it has a
// DeviceId, else the five numbers; a key object without IElectronicKey2 is E_INVALIDARG.
HRESULT FindNVSFiles2(const CLSID& errorSource, ControlBuild build, BSTR directory, IDispatch* pIElectronicKeyDisp,
                      EventLogCallback callback, std::intptr_t context, IDispatch** ppINVSScriptsDisp);
HRESULT FindNVSFiles(const CLSID& errorSource, ControlBuild build, Device* device, BSTR directory, SHORT deviceVendorID,
                     SHORT deviceProductType, SHORT deviceProductCode, SHORT deviceMajorRev, SHORT deviceMinorRev,
                     EventLogCallback callback, std::intptr_t context, IDispatch** ppINVSScriptsDisp);

}  // namespace kv::control
