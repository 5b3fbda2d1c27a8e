// libFuzzer target: arbitrary bytes read as a profile (INI) file: every section, key and
// value is read, then a value is set and must read back from the saved text.
#include "platform/profile/ProfileFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kv::profile::ProfileFile file(std::string(reinterpret_cast<const char*>(data), size));
    for (const std::string& section : file.sectionNames())
        if (const auto keys = file.keyNames(section))
            for (const std::string& key : *keys)
                file.value(section, key);
    if (file.setValue("Fuzz Section", "FuzzKey", "value")) {
        const kv::profile::ProfileFile again(file.text());
        if (again.value("Fuzz Section", "FuzzKey") != "value")
            __builtin_trap();
    }
    return 0;
}
