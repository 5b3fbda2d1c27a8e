/*
 * Writes a tree of registry keys below HKEY_CLASSES_ROOT and takes it back again. classScript
 * turns class descriptions into such a tree; registerScript and unregisterScript open the root and
 * hand it to apply, which runs write or remove on the top entries in order, and these recurse into
 * the subkeys. Names and texts pass through expand just before they reach the registry, so both
 * directions need the same placeholders to find the same keys. The first error stops the run, and
 * changes made before it stay.
 */
#include "platform/com/Registration.h"

#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"

namespace kv::com {

namespace {

using kv::registry::Key;
using Removal = RegistryEntry::Removal;

// Wraps a Win32 code as a failure HRESULT: 5 becomes 0x80070005.
HRESULT fromRegistry(long error)
{
    return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(error));
}

// "%NAME%" with NAME in the table becomes its text; any other '%' stands as it is.
std::string expand(const std::string& text, const Placeholders& placeholders)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('%', pos);
        if (open == std::string::npos)
            break;
        const std::size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, pos, open - pos);
        // The name is looked up without its two '%' and must match exactly, case included. The
        // replacement is not scanned again, so a path that itself contains '%' comes through
        // unchanged.
        const auto found = placeholders.find(text.substr(open + 1, close - open - 1));
        if (found != placeholders.end()) {
            out += found->second;
            pos = close + 1;
        } else {
            // Only the opening '%' is consumed, because the closing one may open a real
            // placeholder: in "100% of %MODULE%" the text " of " is unknown, and the search goes
            // on behind the first '%' and still finds MODULE.
            out += '%';
            pos = open + 1;
        }
    }
    out.append(text, pos);
    return out;
}

long write(const Key& parent, const RegistryEntry& entry, const Placeholders& placeholders)
{
    const std::string name = expand(entry.name, placeholders);
    // Deleting must come before createSubKey, or stale values and subkeys would survive. A key
    // that does not exist yet is the normal case at a first registration.
    if (entry.removal == Removal::ForceRemove) {
        const long error = parent.deleteTree(name);
        if (error != registry::ERROR_SUCCESS && error != registry::ERROR_FILE_NOT_FOUND)
            return error;
    }
    Key key;
    if (long error = parent.createSubKey(name, key))
        return error;
    if (entry.defaultValue)
        if (long error = key.setString("", expand(*entry.defaultValue, placeholders)))
            return error;
    for (const auto& [valueName, text] : entry.values)
        if (long error = key.setString(expand(valueName, placeholders), expand(text, placeholders)))
            return error;
    for (const auto& sub : entry.subKeys)
        if (long error = write(key, sub, placeholders))
            return error;
    return registry::ERROR_SUCCESS;
}

long deleteValueIfPresent(const Key& key, const std::string& name)
{
    const long error = key.deleteValue(name);
    return error == registry::ERROR_FILE_NOT_FOUND ? registry::ERROR_SUCCESS : error;
}

long remove(const Key& parent, const RegistryEntry& entry, const Placeholders& placeholders)
{
    const std::string name = expand(entry.name, placeholders);
    Key key;
    // A missing key counts as removed together with its whole branch, so unregistering twice
    // succeeds. This also covers ForceRemove keys, which are opened before they are deleted.
    if (long error = parent.openSubKey(name, key))
        return error == registry::ERROR_FILE_NOT_FOUND ? registry::ERROR_SUCCESS : error;
    if (entry.removal == Removal::ForceRemove)
        return parent.deleteTree(name);
    // Subkeys go first, since their removal is what can leave this key empty for the test below.
    for (const auto& sub : entry.subKeys)
        if (long error = remove(key, sub, placeholders))
            return error;
    // Tested before the emptiness check, so the key stays even with nothing left in it; its values
    // stay too.
    if (entry.removal == Removal::NoRemove)
        return registry::ERROR_SUCCESS;
    if (key.subKeyNames().empty())
        return parent.deleteTree(name);
    // Someone else's subkeys keep the key: take back only our values.
    if (entry.defaultValue)
        if (long error = deleteValueIfPresent(key, ""))
            return error;
    for (const auto& [valueName, text] : entry.values)
        if (long error = deleteValueIfPresent(key, expand(valueName, placeholders)))
            return error;
    return registry::ERROR_SUCCESS;
}

template <class Step>
HRESULT apply(const RegistrationScript& script, const Placeholders& placeholders, Step step, Key root)
{
    for (const auto& entry : script)
        if (long error = step(root, entry, placeholders))
            return fromRegistry(error);
    return S_OK;
}

}  // namespace

HRESULT registerScript(const RegistrationScript& script, const Placeholders& placeholders)
{
    Key root;
    if (long error = Key::create(registry::Hive::ClassesRoot, "", root))
        return fromRegistry(error);
    return apply(script, placeholders, write, root);
}

HRESULT unregisterScript(const RegistrationScript& script, const Placeholders& placeholders)
{
    Key root;
    // Without the root there is nothing to take back, which is success.
    if (long error = Key::open(registry::Hive::ClassesRoot, "", root))
        return error == registry::ERROR_FILE_NOT_FOUND ? S_OK : fromRegistry(error);
    return apply(script, placeholders, remove, root);
}

// Two classes with both ProgIDs give five top entries: two per class, then a single CLSID entry
// holding both class keys.
RegistrationScript classScript(const std::vector<ClassRegistration>& classes)
{
    RegistrationScript script;
    RegistryEntry clsidKey("CLSID");
    clsidKey.noRemove();
    for (const auto& c : classes) {
        const std::string clsid = toRegistryForm(c.clsid);
        if (!c.progId.empty())
            script.push_back(RegistryEntry(c.progId, c.description).subKey(RegistryEntry("CLSID", clsid)));
        if (!c.versionIndependentProgId.empty()) {
            RegistryEntry entry(c.versionIndependentProgId, c.description);
            entry.subKey(RegistryEntry("CLSID", clsid));
            if (!c.progId.empty())
                entry.subKey(RegistryEntry("CurVer", c.progId));
            script.push_back(std::move(entry));
        }

        RegistryEntry classKey(clsid, c.description);
        classKey.forceRemove();
        if (!c.progId.empty())
            classKey.subKey(RegistryEntry("ProgID", c.progId));
        if (!c.versionIndependentProgId.empty())
            classKey.subKey(RegistryEntry("VersionIndependentProgID", c.versionIndependentProgId));
        classKey.subKey(RegistryEntry("InprocServer32", "%MODULE%").value("ThreadingModel", c.threadingModel));
        for (const auto& sub : c.classSubKeys)
            classKey.subKey(sub);
        clsidKey.subKey(std::move(classKey));
    }
    // Added once after the loop, so that all classes share one CLSID entry.
    script.push_back(std::move(clsidKey));
    return script;
}

}  // namespace kv::com
