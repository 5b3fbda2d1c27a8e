// Test support: component libraries of the build registered in the current machine root.
#pragma once

#include <initializer_list>
#include <string>

namespace kv::testing {

// Loads each library from the build folder and calls its DllRegisterServer. Empty when all
// succeeded, otherwise what failed first ("cannot load X: why", "X: DllRegisterServer 0x...").
std::string registerBuiltLibraries(std::initializer_list<const char*> names);

}  // namespace kv::testing
