#include "platform/testing/CaseSandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kv::testing {

namespace {

// Each variable and the folder it gets, relative to the sandbox.
const std::vector<std::pair<std::string, std::string>>& layout()
{
    static const std::vector<std::pair<std::string, std::string>> folders = {
        {"KELVANE_ROOT", "root"},
        {"HOME", "home"},
        {"XDG_CONFIG_HOME", "home/.config"},
        {"XDG_CACHE_HOME", "home/.cache"},
        {"XDG_DATA_HOME", "home/.local/share"},
        {"XDG_STATE_HOME", "home/.local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
        {"TMPDIR", "tmp"},  // a fixed temporary file name must not be shared by parallel cases
    };
    return folders;
}

}  // namespace

const std::vector<std::string>& CaseSandbox::variables()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> list;
        for (const auto& [name, folder] : layout())
            list.push_back(name);
        return list;
    }();
    return names;
}

CaseSandbox::CaseSandbox(AtEnd atEnd) : atEnd_(atEnd)
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kvcase-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder for a test case");
    path_ = pattern;
    for (const auto& [name, folder] : layout()) {
        const std::filesystem::path place = path_ / folder;
        std::filesystem::create_directories(place);
        const char* old = std::getenv(name.c_str());
        previous_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), place.c_str(), 1);
    }
    // The runtime folder must be private to the user, or Qt and others refuse it.
    ::chmod((path_ / "runtime").c_str(), 0700);
}

CaseSandbox::~CaseSandbox()
{
    for (const auto& [name, old] : previous_) {
        if (atEnd_ == AtEnd::KeepVariables)
            break;
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace kv::testing
