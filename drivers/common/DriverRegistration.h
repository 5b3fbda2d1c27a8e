// Self-registration of the drivers that keep settings in the registry. Registration
// imports the driver's .reg file (shipped beside the driver library) with `kvreg import`,
// also found beside the library; unregistration removes the driver's key from every user
// hive under HKEY_USERS and from the machine.
#pragma once

#include "platform/registry/Registry.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kv::drivers {

struct DriverRegistration {
    std::string keyPath;           // "Software\\Tessmark\\TK_ZMT"
    std::string registrationFile;  // "TK_ZMT.reg"
    bool waitForImport = false;    // else the import runs on after the call returns
    bool onlyWhenFilePresent = false;
};

// Called with the system's text when the import cannot be started.
using StartFailure = std::function<void(const std::string& systemError)>;
// Called with the system's text when HKEY_USERS cannot be opened.
using UsersFailure = std::function<void(const std::string& systemError)>;

void registerDriver(const DriverRegistration& driver, const std::filesystem::path& driverFolder,
                    const StartFailure& failed);
void unregisterDriver(const DriverRegistration& driver, const UsersFailure& failed);

// The registry operations that the recursive deletion uses, replaceable in tests.
class RegistryTree {
public:
    virtual ~RegistryTree() = default;
    virtual bool exists(registry::Hive root, const std::string& path) = 0;
    virtual std::optional<std::string> firstSubKey(registry::Hive root, const std::string& path) = 0;
    virtual bool remove(registry::Hive root, const std::string& path) = 0;
};
RegistryTree& liveRegistry();

// Deletes the key bottom-up, always asking for the first subkey again. A subkey that
// cannot be deleted ends the deletion (the keys above it stay); false then.
bool DeleteRegKeyRecursive(registry::Hive root, const std::string& path, RegistryTree& tree = liveRegistry());

}  // namespace kv::drivers
