#include "app/Product.h"

#include "platform/fs/Fs.h"
#include "platform/registry/Registry.h"

namespace kv::app {

std::filesystem::path programDirectory()
{
    auto folder = kv::fs::knownFolder(kv::fs::KnownFolder::ProgramFiles) / "Kelvane Pellora" / "Kelvane";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return folder;
}

std::string productVersion()
{
    return KV_PRODUCT_VERSION;
}

bool IsInternalMode()
{
    using namespace kv::registry;
    Key key;
    if (Key::open(Hive::LocalMachine, kCurrentVersionKey, key) != ERROR_SUCCESS)
        return false;
    std::string value;
    // A value that does not fit the 260-byte buffer cannot be read.
    return key.getString("InternalMode", value) == ERROR_SUCCESS && value.size() < 260 && value == "1";
}

}  // namespace kv::app
