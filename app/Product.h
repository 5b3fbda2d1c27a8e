// Where the application finds its machine-wide settings and files.
#pragma once

#include "common/product/InternalMode.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kv::app {

inline constexpr std::string_view kProductKey = "Software\\Kelvane Pellora\\Kelvane";
using kv::product::kCurrentVersionKey;
inline constexpr std::string_view kCatalogKey = "Software\\Kelvane Pellora\\Kelvane\\Catalog";
inline constexpr std::string_view kDriverKey = "Software\\Kelvane Pellora\\Kelvane\\Driver";

// The program's directory: the catalog tree, Kelvane.log, help and license files. A
// folder under the machine root's program files that the set-up step fills; never the
// current directory.
std::filesystem::path programDirectory();

// The program's version (the build's project version), for the console's title and banner
// and the About box.
std::string productVersion();

// The engineering mode, shared with the drivers.
using kv::product::IsInternalMode;

}  // namespace kv::app
