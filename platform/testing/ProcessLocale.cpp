/*
 * Builds a locale with localedef, points LOCPATH at its folder and then switches the process to
 * it; a failure of either step is kept in error_.
 */
#include "platform/testing/ProcessLocale.h"

#include <clocale>
#include <cstdlib>

namespace kv::testing {

ProcessLocale::ProcessLocale(const std::filesystem::path& folder, const std::string& name, const std::string& charmap)
{
    const std::string locale = name + "." + charmap;
    std::filesystem::create_directories(folder);
    const std::string command = "localedef -i " + name + " -f " + charmap + " '" + (folder / locale).string()
        + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        error_ = "localedef cannot build " + locale + " (Debian package 'locales')";
        return;
    }
    // Must come before setlocale, which looks there for the new locale.
    setenv("LOCPATH", folder.c_str(), 1);
    if (!std::setlocale(LC_ALL, locale.c_str()))
        error_ = "setlocale refuses " + locale;
}

ProcessLocale::~ProcessLocale()
{
    // Goes back to "C", whatever locale was set before.
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
}

}  // namespace kv::testing
