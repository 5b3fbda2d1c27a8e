/*
 * Builds the program's directory path, creating the folder when absent and returning the path even
 * if that fails; also supplies the version.
 */
#include "app/Product.h"

#include "platform/fs/Fs.h"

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

}  // namespace kv::app
