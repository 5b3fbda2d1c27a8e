// The command line of Kelvane: its switch grammar, the two error texts and the usage
// screen's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

inline constexpr std::string_view kInsufficientInputs = "Insufficient inputs.";
inline constexpr std::string_view kInvalidCombination = "Invalid combination of switches.";

// String 159, the usage screen (15 lines).
extern const std::string_view kUsageText;
// Rows that the usage screen takes on the console, its final line break included.
inline constexpr int kUsageRows = 16;

struct CommandLine {
    enum class Mode {
        Wizard,        // no arguments
        Usage,         // "-?" alone
        SingleDevice,  // -C, -P, -R, -K or -S seen
        ScriptFile,    // -F seen
        Invalid,       // kInvalidCombination
        Insufficient,  // kInsufficientInputs
    };
    Mode mode = Mode::Wizard;
    std::string catalog;
    std::string path;  // every collected argument followed by one blank
    std::string revision;
    std::string scriptFile;
    bool skipWhenCurrent = false;  // -K
    bool silent = false;           // -S; also set when seen before an error
};

// True when the whole argument is one of -S -K -C -R -P -T -? (any case). -F is not.
bool IsSwitch(std::string_view argument);

// `arguments` excludes the program name.
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

}  // namespace kv::app
