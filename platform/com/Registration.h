// The registration script of a component library: the keys its DllRegisterServer writes
// below HKEY_CLASSES_ROOT and its DllUnregisterServer removes again.
//
// Registering writes every key with its values; a ForceRemove key is deleted first, so
// it is replaced as a whole. Unregistering removes exactly what registering wrote: a
// NoRemove key (such as `CLSID`) is never removed, only its scripted subkeys are; a
// ForceRemove key goes with everything below it; any other key goes when no subkey is
// left in it, and otherwise only loses the values the script gave it.
//
// Every name and value may hold placeholders "%NAME%" that are replaced before use, for
// example "%MODULE%" for the path of the library.
#pragma once

#include "platform/com/ComTypes.h"
#include "platform/dynlib/Library.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::com {

struct RegistryEntry {
    enum class Removal { Normal, ForceRemove, NoRemove };

    explicit RegistryEntry(std::string keyName, std::optional<std::string> defaultText = std::nullopt)
        : name(std::move(keyName)), defaultValue(std::move(defaultText))
    {
    }
    RegistryEntry& value(std::string valueName, std::string text)
    {
        values[std::move(valueName)] = std::move(text);
        return *this;
    }
    RegistryEntry& subKey(RegistryEntry entry)
    {
        subKeys.push_back(std::move(entry));
        return *this;
    }
    RegistryEntry& forceRemove()
    {
        removal = Removal::ForceRemove;
        return *this;
    }
    RegistryEntry& noRemove()
    {
        removal = Removal::NoRemove;
        return *this;
    }

    std::string name;  // one key name below the parent (or below HKEY_CLASSES_ROOT)
    std::optional<std::string> defaultValue;
    std::map<std::string, std::string> values;  // named REG_SZ values
    std::vector<RegistryEntry> subKeys;
    Removal removal = Removal::Normal;
};

using RegistrationScript = std::vector<RegistryEntry>;
using Placeholders = std::map<std::string, std::string>;

// Both return S_OK, or the HRESULT of the first registry failure.
HRESULT registerScript(const RegistrationScript& script, const Placeholders& placeholders);
HRESULT unregisterScript(const RegistrationScript& script, const Placeholders& placeholders);

// One creatable class: its two ProgID keys and its CLSID\{...} key (replaced as a whole)
// with ProgID, VersionIndependentProgID and InprocServer32 = "%MODULE%" with its
// ThreadingModel, plus `classSubKeys` (Programmable, Control, MiscStatus, TypeLib, ...).
// The `CLSID` key itself is NoRemove. An empty ProgID leaves out its key and subkey.
struct ClassRegistration {
    CLSID clsid{};
    std::string description;
    std::string progId;                    // "Library.Class.1"
    std::string versionIndependentProgId;  // "Library.Class", CurVer = progId
    std::string threadingModel = "Apartment";
    std::vector<RegistryEntry> classSubKeys;
};

RegistrationScript classScript(const std::vector<ClassRegistration>& classes);

// The path of the library that this header is compiled into: each library gets its own
// hidden copy of this function, so its address lies in the caller's own module.
__attribute__((visibility("hidden"))) inline std::optional<std::filesystem::path> thisModulePath()
{
    return kv::dynlib::modulePathOf(reinterpret_cast<const void*>(&thisModulePath));
}

// The bodies of a library's DllRegisterServer / DllUnregisterServer: the script with
// %MODULE% = the path of the calling library.
__attribute__((visibility("hidden"))) inline HRESULT registerServer(const RegistrationScript& script)
{
    const auto module = thisModulePath();
    return module ? registerScript(script, {{"MODULE", module->string()}}) : E_UNEXPECTED;
}
__attribute__((visibility("hidden"))) inline HRESULT unregisterServer(const RegistrationScript& script)
{
    const auto module = thisModulePath();
    return module ? unregisterScript(script, {{"MODULE", module->string()}}) : E_UNEXPECTED;
}

}  // namespace kv::com
