// The program's per-user settings: values of the current user's key Software\Kelvane, one
// subkey per section ("Settings", "Recent Script Files", a driver's recent paths).
#pragma once

#include <string>
#include <string_view>

namespace kv::app::gui {

inline constexpr std::string_view kUserKey = "Software\\Kelvane";

std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view fallback = {});
int GetProfileInt(std::string_view section, std::string_view entry, int fallback);
bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value);
bool WriteProfileInt(std::string_view section, std::string_view entry, int value);
// Removes the value; missing values are no error.
void DeleteProfileEntry(std::string_view section, std::string_view entry);

}  // namespace kv::app::gui
