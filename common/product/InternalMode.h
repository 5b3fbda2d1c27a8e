// The engineering mode of the whole system: HKEY_LOCAL_MACHINE
// "Software\Kelvane Pellora\Kelvane\CurrentVersion", value InternalMode. The application
// and the drivers both ask it.
#pragma once

#include <string_view>

namespace kv::product {

inline constexpr std::string_view kCurrentVersionKey = "Software\\Kelvane Pellora\\Kelvane\\CurrentVersion";

// True when InternalMode reads as the text "1" (at most 260 bytes).
bool IsInternalMode();

}  // namespace kv::product
