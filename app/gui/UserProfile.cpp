/*
 * Stores and fetches settings under the current user's registry hive, building the key path from
 * kUserKey and the section. The getters and the delete use Key::open and treat failure as a
 * missing value; the writers use Key::create and report success as a bool. Each call works on its
 * own local Key, so no state is kept between calls.
 */
#include "app/gui/UserProfile.h"

#include "platform/registry/Registry.h"

namespace kv::app::gui {

namespace {

using namespace kv::registry;

std::string sectionKey(std::string_view section)
{
    return std::string(kUserKey) + "\\" + std::string(section);
}

}  // namespace

// A value that is stored as an empty string is returned as empty; the fallback stands in only when
// the key or the value can't be read.
std::string GetProfileString(std::string_view section, std::string_view entry, std::string_view fallback)
{
    Key key;
    std::string value;
    if (Key::open(Hive::CurrentUser, sectionKey(section), key) == ERROR_SUCCESS &&
        key.getString(entry, value) == ERROR_SUCCESS)
        return value;
    return std::string(fallback);
}

// The cast restores negative numbers: WriteProfileInt stores -1 as 0xFFFFFFFF, which comes back
// here as -1.
int GetProfileInt(std::string_view section, std::string_view entry, int fallback)
{
    Key key;
    std::uint32_t value = 0;
    if (Key::open(Hive::CurrentUser, sectionKey(section), key) == ERROR_SUCCESS &&
        key.getDword(entry, value) == ERROR_SUCCESS)
        return static_cast<int>(value);
    return fallback;
}

bool WriteProfileString(std::string_view section, std::string_view entry, std::string_view value)
{
    Key key;
    return Key::create(Hive::CurrentUser, sectionKey(section), key) == ERROR_SUCCESS &&
           key.setString(entry, value) == ERROR_SUCCESS;
}

bool WriteProfileInt(std::string_view section, std::string_view entry, int value)
{
    Key key;
    return Key::create(Hive::CurrentUser, sectionKey(section), key) == ERROR_SUCCESS &&
           key.setDword(entry, static_cast<std::uint32_t>(value)) == ERROR_SUCCESS;
}

void DeleteProfileEntry(std::string_view section, std::string_view entry)
{
    Key key;
    // Nothing is reported to the caller, whether the section or the value was missing or the
    // removal failed.
    if (Key::open(Hive::CurrentUser, sectionKey(section), key) == ERROR_SUCCESS)
        key.deleteValue(entry);
}

}  // namespace kv::app::gui
