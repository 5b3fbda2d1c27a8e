/*
 * Loads the named libraries one after another and calls the registration function that each
 * exports. The first failure ends the loop and becomes the returned text; libraries handled before
 * it stay registered.
 */
#include "platform/testing/ComponentLibraries.h"

#include "platform/com/ComTypes.h"
#include "platform/dynlib/Library.h"
#include "platform/testing/TempMachineRoot.h"

#include <cstdio>

namespace kv::testing {

std::string registerBuiltLibraries(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        kv::dynlib::Library library;
        if (!library.load(buildBinFolder() / name))
            return "cannot load " + std::string(name) + ": " + library.error();
        const auto registerServer = library.symbol<HRESULT (*)()>("DllRegisterServer");
        if (!registerServer)
            return std::string(name) + ": no DllRegisterServer";
        // The cast lets the negative HRESULT print as eight hex digits, such as 0x80004005.
        if (const HRESULT hr = registerServer(); FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            return std::string(name) + ": DllRegisterServer " + code;
        }
    }
    return {};
}

}  // namespace kv::testing
