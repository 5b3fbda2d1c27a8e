// libFuzzer target: arbitrary bytes imported as a .reg file into the registry under
// KELVANE_ROOT. A file that is refused must say why.
#include "platform/registry/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::path(std::getenv("KELVANE_ROOT") ? std::getenv("KELVANE_ROOT") : "/tmp") / "input.reg";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    std::string error;
    if (kv::registry::importRegFile(file, &error) != kv::registry::ERROR_SUCCESS && error.empty())
        __builtin_trap();
    return 0;
}
