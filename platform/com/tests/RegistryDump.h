// Test helper: everything below HKEY_CLASSES_ROOT as one map, so that a test can compare
// the registry before and after. Keys map to "", values ("key [name]") to their text.
#pragma once

#include "platform/registry/Registry.h"

#include <map>
#include <string>

namespace kv::com::testing {

using RegistryDump = std::map<std::string, std::string>;

inline void dumpKey(const registry::Key& key, const std::string& path, RegistryDump& out)
{
    if (!path.empty())
        out[path] = "";
    for (const auto& name : key.valueNames()) {
        std::string text;
        registry::Value value;
        if (key.getString(name, text) == registry::ERROR_SUCCESS)
            out[path + " [" + name + "]"] = text;
        else if (key.getValue(name, value) == registry::ERROR_SUCCESS)
            out[path + " [" + name + "]"] = "type " + std::to_string(value.type);
    }
    for (const auto& sub : key.subKeyNames()) {
        registry::Key child;
        if (key.openSubKey(sub, child) == registry::ERROR_SUCCESS)
            dumpKey(child, path.empty() ? sub : path + "\\" + sub, out);
    }
}

inline RegistryDump dumpClassesRoot()
{
    RegistryDump out;
    registry::Key root;
    if (registry::Key::open(registry::Hive::ClassesRoot, "", root) == registry::ERROR_SUCCESS)
        dumpKey(root, "", out);
    return out;
}

}  // namespace kv::com::testing
