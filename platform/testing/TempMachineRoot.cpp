#include "platform/testing/TempMachineRoot.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kv::testing {

TempMachineRoot::TempMachineRoot()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kvroot-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary machine root");
    path_ = pattern;
    if (const char* old = std::getenv("KELVANE_ROOT"))
        previous_ = old;
    setenv("KELVANE_ROOT", path_.c_str(), 1);
}

TempMachineRoot::~TempMachineRoot()
{
    if (previous_)
        setenv("KELVANE_ROOT", previous_->c_str(), 1);
    else
        unsetenv("KELVANE_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path buildBinFolder()
{
    if (const char* bin = std::getenv("KV_BUILD_BIN"); bin && *bin)
        return bin;
    return std::filesystem::current_path();
}

[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace kv::testing
