#include "platform/fs/Fs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace kv::fs {

namespace {

std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return std::filesystem::temp_directory_path();
}

}  // namespace

std::filesystem::path machineRoot()
{
    std::filesystem::path root;
    if (const char* env = std::getenv("KELVANE_ROOT"); env && *env)
        root = env;
    else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        root = std::filesystem::path(xdg) / "kelvane";
    else
        root = homeFolder() / ".local" / "share" / "kelvane";
    std::filesystem::create_directories(root);
    return root;
}

}  // namespace kv::fs
