/*
 * Lists the script files of a folder, opens each one as an NVSScript and gathers those that
 * validate against a device's electronic key into a collection object. FindNVSFiles turns a device
 * or five numbers into a key object and passes it to FindNVSFiles2, which reads it into a plain
 * value and calls FindCompatibleScripts. That takes its paths from FindFiles and opens them
 * through OpenScriptFile. A file that cannot be opened or does not suit the device is left out and
 * does not fail the search. The order FindFiles gives carries through to the collection's indices.
 */
#include "update_control/ScriptSearch.h"

#include "update_control/ElectronicKey.h"
#include "update_control/NVSScripts.h"

#include "platform/text/NoCase.h"
#include "platform/text/Utf.h"

#include <algorithm>
#include <filesystem>
#include <fnmatch.h>
#include <new>
#include <system_error>

namespace kv::control {

// Each pattern scans the directory anew: results are grouped by pattern and sorted only within a
// group, and a name that suits two patterns is added and counted twice. `files` is appended to,
// not cleared.
int FindFiles(std::string directory, std::span<const std::string> patterns, bool takeDirectories,
              bool fullPath, std::vector<std::string>& files)
{
    // The full path below adds its own "/", so "/data/" becomes "/data". A lone "/" becomes empty,
    // which the iterator reads as the root again.
    if (!directory.empty() && (directory.back() == '\\' || directory.back() == '/'))
        directory.pop_back();
    int count = 0;
    for (const std::string& pattern : patterns) {
        std::vector<std::filesystem::directory_entry> matches;
        std::error_code ec;
        // With the error code overloads a folder that cannot be read gives no matches instead of
        // an exception, and an error midway ends the scan with the names found so far.
        for (std::filesystem::directory_iterator it(directory.empty() ? "/" : directory, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
                matches.push_back(*it);
        }
        // The platform's search order is arbitrary: names sorted without case keep the
        // collection's indices stable.
        std::sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
            const std::string x = a.path().filename().string(), y = b.path().filename().string();
            const int order = kv::text::compareNoCase(x, y);
            // Names equal without case, such as "A.nvs" and "a.nvs", fall back to a byte
            // comparison so that their order is fixed too.
            return order != 0 ? order < 0 : x < y;
        });
        for (const auto& entry : matches) {
            std::error_code typeError;
            // An entry whose type cannot be read counts as no directory here and stays in the
            // list.
            if (entry.is_directory(typeError) && !takeDirectories)
                continue;
            std::string name = entry.path().filename().string();
            files.push_back(fullPath ? directory + "/" + name : name);
            ++count;
        }
    }
    return count;
}

bool OpenScriptFile(const CLSID& errorSource, ControlBuild build, const std::string& path,
                    kv::com::ComPtr<NVSScript>& script, EventLogCallback callback, std::intptr_t context)
{
    kv::com::ComPtr<NVSScript> created;
    if (FAILED(kv::com::tryMake(created, errorSource, build)) || FAILED(created->Open(path, callback, context)))
        return false;
    // The caller's pointer changes only after both creation and opening have succeeded.
    script = created;
    return true;
}

std::vector<kv::com::ComPtr<NVSScript>> FindCompatibleScripts(const CLSID& errorSource, ControlBuild build,
                                                              const std::string& directory,
                                                              const ElectronicKeyValue& device,
                                                              EventLogCallback callback, std::intptr_t context)
{
    const std::string patterns[] = {"*.NVS"};
    std::vector<std::string> files;
    FindFiles(directory, patterns, false, true, files);
    std::vector<kv::com::ComPtr<NVSScript>> found;
    for (const std::string& path : files) {
        kv::com::ComPtr<NVSScript> script;
        if (!OpenScriptFile(errorSource, build, path, script, callback, context))
            continue;
        DeviceValidateConstants result = kvDeviceValidateSuccess;
        // The call and its verdict must both succeed: `result` starts as success, so a failing
        // call could otherwise let a script through.
        if (SUCCEEDED(script->ValidateKey(device, result)) && result == kvDeviceValidateSuccess)
            found.push_back(script);
    }
    return found;
}

HRESULT FindNVSFiles2(const CLSID& errorSource, ControlBuild build, BSTR directory, IDispatch* pIElectronicKeyDisp,
                      EventLogCallback callback, std::intptr_t context, IDispatch** ppINVSScriptsDisp)
{
    if (ppINVSScriptsDisp == nullptr)
        return E_POINTER;
    *ppINVSScriptsDisp = nullptr;
    ElectronicKeyValue key;
    if (!readElectronicKey(pIElectronicKeyDisp, key))
        return E_INVALIDARG;
    // The BSTR's own length is used, and a null directory becomes the empty text.
    std::string folder = directory ? kv::text::utf16ToUtf8(std::u16string_view(directory, SysStringLen(directory)))
                                   : std::string();
    auto found = FindCompatibleScripts(errorSource, build, folder, key, callback, context);
    kv::com::ComPtr<NVSScripts> scripts;
    if (const HRESULT hr = kv::com::tryMake(scripts); FAILED(hr))
        return hr;
    // Collection indices start at 1, so three scripts get 1, 2 and 3; no match gives an empty
    // collection, not an error.
    INT index = 1;
    for (auto& script : found)
        scripts->Add(index++, script.get());
    // The caller receives its own reference, which outlives the local pointer.
    return scripts.queryInterface(IID_IDispatch, reinterpret_cast<void**>(ppINVSScriptsDisp));
}

HRESULT FindNVSFiles(const CLSID& errorSource, ControlBuild build, Device* device, BSTR directory, SHORT deviceVendorID,
                     SHORT deviceProductType, SHORT deviceProductCode, SHORT deviceMajorRev, SHORT deviceMinorRev,
                     EventLogCallback callback, std::intptr_t context, IDispatch** ppINVSScriptsDisp)
{
    if (ppINVSScriptsDisp == nullptr)
        return E_POINTER;
    *ppINVSScriptsDisp = nullptr;
    kv::com::ComPtr<IDispatch> key;
    // A device with a DeviceId takes precedence, and the five numbers are then ignored.
    if (device != nullptr && device->deviceId() != nullptr) {
        device->deviceId()->get_ElectronicKey(key.put());
    } else {
        auto own = kv::com::make<ElectronicKey>();
        own->put_VendorID(deviceVendorID);
        own->put_ProductType(deviceProductType);
        own->put_ProductCode(deviceProductCode);
        own->put_MajorRevision(static_cast<BYTE>(deviceMajorRev));
        own->put_MinorRevision(static_cast<BYTE>(deviceMinorRev));
        own.queryInterface(IID_IDispatch, key.putVoid());
    }
    return FindNVSFiles2(errorSource, build, directory, key.get(), callback, context, ppINVSScriptsDisp);
}

}  // namespace kv::control
