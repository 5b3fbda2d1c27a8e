// libFuzzer target: arbitrary bytes as an update script (.nvs), read the way the control
// reads one: counts, identity and mask lines, numbers, data file names.
#include "update_control/ScriptFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// Writes the input to one file, which the next call overwrites, and reads it back through
// ScriptFile and the line parsers with their results dropped. The number parser gets the raw bytes
// first, so it also runs when the script can't be opened. The two counts read from the script
// decide how many identities and update sections are visited.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using kv::control::ScriptFile;
    static const std::string path =
        (std::filesystem::path(std::getenv("KELVANE_ROOT") ? std::getenv("KELVANE_ROOT") : "/tmp") / "input.nvs")
            .string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before ScriptFile opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                   static_cast<std::streamsize>(size));
    kv::control::parseScriptNumber(std::string_view(reinterpret_cast<const char*>(data), size));
    const ScriptFile script(path);
    if (script.testOpen())
        return 0;
    std::int32_t identities = 0;
    // A zero result means the count was read. The input chooses the count, so at most 16 entries
    // are visited; zero or a negative count visits none.
    if (!script.count("Device", "NumberIdentities", identities))
        for (std::int32_t i = 1; i <= std::min(identities, 16); ++i) {
            kv::control::parseIdentityLine(script.text("Device", "Identity" + std::to_string(i)));
            kv::control::parseMaskLine(script.text("Device", "Mask" + std::to_string(i)));
        }
    std::int32_t updates = 0;
    if (!script.count("Device", "NumberUpdates", updates))
        for (std::int32_t i = 1; i <= std::min(updates, 16); ++i) {
            const std::string section = "Update" + std::to_string(i);
            std::uint32_t instance = 0, fileSize = 0;
            script.number(section, "NVSInstance", false, 0, instance);
            script.number(section, "MaxTimeoutSeconds", true, 30, instance);
            if (!script.number(section, "FileSize", false, 0, fileSize)) {
                std::string dataPath;
                script.checkDataFile(section, script.text(section, "DataFileName"), fileSize, dataPath);
            }
        }
    script.profileInt("Device", "MaxPowerUpSeconds", 60);
    return 0;
}
