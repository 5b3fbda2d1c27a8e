// Where the diagnostics keep their settings, and where each adaptor registers itself:
// HKEY_LOCAL_MACHINE\<kDiagnosticsKey>\<kAdaptorsSubKey>\<adaptor name>.
#pragma once

#include <string_view>

namespace kv::diagnostics {

inline constexpr std::string_view kDiagnosticsKey = "SOFTWARE\\Halvern Software\\Orbisyn Diagnostics";
inline constexpr std::string_view kAdaptorsSubKey = "Adaptors";

}  // namespace kv::diagnostics
