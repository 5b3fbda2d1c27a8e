/*
 * Locates the update control through its InprocServer32 registration and reads the version block
 * of a library in a given folder. The empty path that controlDirectory returns on failure makes
 * libraryVersion answer nullopt, so the two can be chained without a check between them.
 */
#include "app/gui/VersionInfo.h"

#include "platform/com/Guid.h"
#include "platform/dynlib/Library.h"
#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"
#include "update_control/KelvaneGuids.h"

namespace kv::app::gui {

std::filesystem::path controlDirectory()
{
    using namespace kv::registry;
    Key key;
    std::string file;
    // A registered path of 260 characters or more is treated like a missing registration.
    if (Key::open(Hive::ClassesRoot,
                  "CLSID\\" + kv::com::toRegistryForm(kv::control::CLSID_Kelvane) + "\\InprocServer32",
                  key) != ERROR_SUCCESS ||
        key.getString("", file) != ERROR_SUCCESS || file.size() >= 260)
        return {};
    return std::filesystem::path(file).parent_path();
}

std::optional<kv::dynlib::VersionBlock> libraryVersion(const std::filesystem::path& folder, const std::string& name)
{
    // The name is checked before it becomes part of a file name to search for.
    if (folder.empty() || !kv::dynlib::isSafeLibraryName(name))
        return std::nullopt;
    const auto file = kv::fs::findFileNoCase(folder, kv::dynlib::soFileName(name + ".DLL"));
    if (!file)
        return std::nullopt;
    return kv::dynlib::readVersionBlock(*file);
}

}  // namespace kv::app::gui
