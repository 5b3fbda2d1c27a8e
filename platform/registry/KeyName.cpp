/*
 * Splits a full key name into its root and the path below, and gives the long name of a root, both
 * from one table.
 */
#include "platform/registry/Registry.h"

#include "platform/text/NoCase.h"

#include <array>

namespace kv::registry {

namespace {

struct RootName {
    std::string_view full;
    std::string_view abbreviation;
    Hive hive;
};

constexpr std::array<RootName, 4> kRoots{{
    {"HKEY_CLASSES_ROOT", "HKCR", Hive::ClassesRoot},
    {"HKEY_CURRENT_USER", "HKCU", Hive::CurrentUser},
    {"HKEY_LOCAL_MACHINE", "HKLM", Hive::LocalMachine},
    {"HKEY_USERS", "HKU", Hive::Users},
}};

}  // namespace

bool parseKeyName(std::string_view fullName, Hive& hive, std::string& path)
{
    const auto cut = fullName.find('\\');
    const std::string_view root = fullName.substr(0, cut);
    for (const RootName& r : kRoots) {
        if (text::equalsNoCase(root, r.full) || text::equalsNoCase(root, r.abbreviation)) {
            hive = r.hive;
            // "hklm\Software\Vendor" gives LocalMachine and "Software\Vendor", and "HKLM" alone an
            // empty path. The rest is not checked here. For an unknown root neither output is
            // touched.
            path = cut == std::string_view::npos ? std::string() : std::string(fullName.substr(cut + 1));
            return true;
        }
    }
    return false;
}

std::string_view hiveName(Hive hive)
{
    for (const RootName& r : kRoots) {
        if (r.hive == hive)
            return r.full;
    }
    // An empty view stands for a hive that the table lacks.
    return {};
}

}  // namespace kv::registry
