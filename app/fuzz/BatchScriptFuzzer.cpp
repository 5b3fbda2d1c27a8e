// libFuzzer target: arbitrary bytes as a batch script (INI): its options and devices, and
// the revision and path checks on its own values.
#include "app/BatchScript.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::filesystem::path file =
        std::filesystem::path(std::getenv("KELVANE_ROOT") ? std::getenv("KELVANE_ROOT") : "/tmp") / "batch.ini";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string route;
    kv::app::IsValidRevision(text);
    kv::app::ParseDevicePath(text, route);
    kv::app::BatchScript script;
    std::string message;
    int deviceNumber = 0;
    if (!kv::app::ReadScriptFile(file, script, message, deviceNumber) && message.empty())
        __builtin_trap();  // a refused script always says why
    return 0;
}
